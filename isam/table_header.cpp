// Table file headers: reading and writing them through the descriptors, the
// update flag of begin-update, and writing back a table's dirty pages and
// headers.  The journal and the share layer work through these; the entry
// gate and open and close (table.h) build on them.
#include "isam/table_header.h"

#include <cstring>

#include "isam/dosfile.h"
#include "isam/maintenance.h"
#include "isam/pagebuf.h"

namespace isam {

using namespace layout;

namespace {

// Reverse of SetCounts for index k, plus the layout fields: slot_length is written as the page
// size and base_offset as the base. The duplicates flag is stored as exactly 0 or 1, and the
// reserved field is zeroed.
IndexHeader IndexHeaderOf(const IsamFile* table, int k) {
  const FileDesc& d = table->desc[k];
  IndexHeader h;
  h.free_head = d.free_head;
  h.free_count = d.free_count;
  h.used = d.used;
  h.page_size = d.slot_length;
  h.root = d.root;
  h.duplicates = d.duplicates ? 1 : 0;
  h.reserved = 0;
  h.entry_count = d.entry_count;
  h.base = d.base_offset;
  return h;
}

}  // namespace

// Copies only the free chain and counts. ReadHeader sets the record length and index count itself
// and checks them.
void SetCounts(FileDesc* d, const DataHeader& header) {
  d->free_head = header.first_free;
  d->free_count = header.deleted_count;
  d->used = header.used;
}

// Besides the free chain, takes the root, the duplicates flag and the entry count. ReadHeader sets
// the page size and key length after CheckPageSize.
void SetCounts(FileDesc* d, const IndexHeader& header) {
  d->free_head = header.free_head;
  d->free_count = header.free_count;
  d->used = header.used;
  d->root = header.root;
  d->duplicates = header.duplicates != 0;
  d->entry_count = header.entry_count;
}

// The descriptor's index count fills both header count fields. The update flag is not held in the
// descriptor, so the caller supplies it.
DataHeader DataHeaderOf(const IsamFile* table, uint8_t update_flag) {
  const FileDesc& d = table->desc[0];
  DataHeader h;
  h.first_free = d.free_head;
  h.deleted_count = d.free_count;
  h.used = d.used;
  h.record_length = d.slot_length;
  h.index_count_field = table->index_count;
  h.index_count = table->index_count;
  h.update_flag = update_flag;
  return h;
}

// The buffer is zeroed to kIndexHeaderSize first, so bytes a data header does not encode stay
// zero. The image must hold at least that many bytes.
void HeaderImage(const IsamFile* table, int f, uint8_t update_flag, uint8_t* image) {
  std::memset(image, 0, kIndexHeaderSize);
  if (f == 0) {
    EncodeDataHeader(DataHeaderOf(table, update_flag), image);
  } else {
    EncodeIndexHeader(IndexHeaderOf(table, f), image);
  }
}

// Example: used 5, free_count 2, free_head 3 passes. Either free_head 6 or free_count 6 fails with
// kIsamDamagedHeader. A root of 0 passes, which is what create writes for an empty index.
bool ValidateDescriptor(const IsamFile* table, int f) {
  const FileDesc& d = table->desc[f];
  bool ok = d.used >= 0 && d.free_count >= 0 && d.free_count <= d.used &&
            (d.free_head == kNoLink || (d.free_head >= 1 && d.free_head <= d.used));
  if (f == 0) {
    ok = ok && d.slot_length >= kMinRecordLength;
  } else {
    ok = ok && d.root >= 0 && d.root <= d.used && d.entry_count >= 0;
  }
  if (!ok) Fail(kIsamDamagedHeader);
  return ok;
}

// The counts go into the descriptor before any check, so after a failure it holds partly read
// values.
bool ReadHeader(IsamFile* table, int f, uint8_t* update_flag) {
  FileDesc& d = table->desc[f];
  if (f == 0) {
    DosFileAccess data(table->data);
    DataHeader h;
    if (!ReadDataHeader(data, &h)) return false;
    SetCounts(&d, h);
    d.slot_length = h.record_length;
    // This check comes after the counts are copied and before index_count is narrowed to uint8_t.
    if (h.index_count > kMaxIndexes) {
      Fail(kIsamHeaderTooManyIndexes);
      return false;
    }
    // A refresh may find a different count only if the table was rebuilt;
    // the descriptors are sized at open.
    if (!table->desc.empty() && table->desc.size() != static_cast<size_t>(h.index_count) + 1 &&
        table->desc.size() != 1) {
      Fail(kIsamDamagedHeader);
      return false;
    }
    table->index_count = static_cast<uint8_t>(h.index_count);
    if (update_flag != nullptr) *update_flag = h.update_flag;
  } else {
    DosFileAccess index(table->index);
    IndexHeader h;
    // d.base_offset must be set before this call; open sets it from the running slot size of the
    // indexes before k.
    if (!ReadIndexHeader(index, d.base_offset, &h)) return false;
    SetCounts(&d, h);
    // CheckPageSize returns the failing error code, or 0 when the page size is acceptable.
    if (int code = CheckPageSize(&h); code != 0) {
      Fail(static_cast<int16_t>(code));
      return false;
    }
    d.slot_length = h.page_size;
    d.key_length = static_cast<uint8_t>(h.key_length);
  }
  return ValidateDescriptor(table, f);
}

// Only a successful write clears header_dirty and sets changed. After a failed write the header
// stays dirty and will be written again.
bool WriteHeader(IsamFile* table, int f, uint8_t update_flag) {
  FileDesc& d = table->desc[f];
  bool ok = false;
  if (f == 0) {
    DosFileAccess data(table->data);
    ok = WriteDataHeader(data, DataHeaderOf(table, update_flag));
  } else {
    DosFileAccess index(table->index);
    ok = WriteIndexHeader(index, IndexHeaderOf(table, f));
  }
  if (ok) {
    d.header_dirty = false;
    d.changed = true;
  }
  return ok;
}

// Once updating is set, later calls return at once, so the flag is written only at the first
// update. In save mode no flag is written, but updating is still set.
bool BeginUpdate(IsamFile* table) {
  if (table->updating) return true;
  if (!table->save_mode) {
    DosFileAccess data(table->data);
    if (!WriteUpdateFlag(data, 1)) return false;
  }
  table->updating = true;
  return true;
}

// Pages are written first, then the dirty index headers with flag 0. The data header is not
// written here. The first failure stops the write-back and is returned.
bool WriteBackTable(IsamFile* table, bool drop) {
  if (!WriteBackPages(table, drop)) return false;
  for (int k = 1; k <= table->index_count; ++k) {
    if (table->desc[k].header_dirty && !WriteHeader(table, k, 0)) return false;
  }
  return true;
}

}  // namespace isam
