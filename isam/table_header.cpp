// Table file headers: reading and writing them through the descriptors, the
// update flag of begin-update, and writing back a table's dirty pages and
// headers.  The journal and the share layer work through these; the entry
// gate and open and close (table.h) build on them.
#include "isam/table_header.h"

#include <cstring>

#include "isam/dosfile.h"
#include "isam/pagebuf.h"

namespace isam {

using namespace layout;

void HeaderImage(const IsamFile* table, int f, uint8_t update_flag, uint8_t* image) {
  const FileDesc& d = table->desc[f];
  std::memset(image, 0, kIndexHeaderSize);
  if (f == 0) {
    PutI32(image + kDataFirstFree, d.free_head);
    PutI32(image + kDataDeletedCount, d.free_count);
    PutI32(image + kDataUsed, d.used);
    PutI32(image + kDataRecordLength, d.slot_length);
    PutI32(image + kDataIndexCount, table->index_count);
    image[kDataUpdateFlag] = update_flag;
  } else {
    PutI32(image + kIxFreeHead, d.free_head);
    PutI32(image + kIxFreeCount, d.free_count);
    PutI32(image + kIxUsed, d.used);
    PutI32(image + kIxPageSize, d.slot_length);
    PutI32(image + kIxRoot, d.root);
    image[kIxDuplicates] = d.duplicates ? 1 : 0;
    image[kIxReserved] = 0;
    PutI32(image + kIxEntryCount, d.entry_count);
  }
}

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

bool ReadHeader(IsamFile* table, int f, uint8_t* update_flag) {
  FileDesc& d = table->desc[f];
  uint8_t image[kIndexHeaderSize];
  if (f == 0) {
    if (!DosReadBlock(table->data, 0, kDataHeaderSize, image)) return false;
    d.free_head = GetI32(image + kDataFirstFree);
    d.free_count = GetI32(image + kDataDeletedCount);
    d.used = GetI32(image + kDataUsed);
    d.slot_length = GetI32(image + kDataRecordLength);
    uint8_t count = image[kDataIndexCount];
    if (count > kMaxIndexes) {
      Fail(kIsamHeaderTooManyIndexes);
      return false;
    }
    // A refresh may find a different count only if the table was rebuilt;
    // the descriptors are sized at open.
    if (!table->desc.empty() && table->desc.size() != static_cast<size_t>(count) + 1 &&
        table->desc.size() != 1) {
      Fail(kIsamDamagedHeader);
      return false;
    }
    table->index_count = count;
    if (update_flag != nullptr) *update_flag = image[kDataUpdateFlag];
  } else {
    uint32_t position = static_cast<uint32_t>(d.base_offset);
    if (!DosReadBlock(table->index, position, kIndexHeaderSize, image)) return false;
    d.free_head = GetI32(image + kIxFreeHead);
    d.free_count = GetI32(image + kIxFreeCount);
    d.used = GetI32(image + kIxUsed);
    int32_t page_size = GetI32(image + kIxPageSize);
    d.root = GetI32(image + kIxRoot);
    d.duplicates = image[kIxDuplicates] != 0;
    d.entry_count = GetI32(image + kIxEntryCount);
    if (!PageSizeIsWhole(page_size)) {
      Fail(kIsamPageSizeNotWhole);
      return false;
    }
    int32_t k = KeyLengthOfPageSize(page_size);
    if (k < kMinKeyLength || k > kMaxKeyLength) {
      Fail(kIsamPageSizeKeyRange);
      return false;
    }
    d.slot_length = page_size;
    d.key_length = static_cast<uint8_t>(k);
  }
  return ValidateDescriptor(table, f);
}

bool WriteHeader(IsamFile* table, int f, uint8_t update_flag) {
  FileDesc& d = table->desc[f];
  uint8_t image[kIndexHeaderSize];
  HeaderImage(table, f, update_flag, image);
  bool ok = f == 0 ? DosWriteBlock(table->data, 0, kDataHeaderSize, image)
                   : DosWriteBlock(table->index, static_cast<uint32_t>(d.base_offset),
                                   kIndexHeaderSize, image);
  if (ok) {
    d.header_dirty = false;
    d.changed = true;
  }
  return ok;
}

bool BeginUpdate(IsamFile* table) {
  if (table->updating) return true;
  if (!table->save_mode) {
    static const uint8_t kOne = 1;
    if (!DosWriteBlock(table->data, kDataUpdateFlag, 1, &kOne)) return false;
  }
  table->updating = true;
  return true;
}

bool WriteBackTable(IsamFile* table, bool drop) {
  if (!WriteBackPages(table, drop)) return false;
  for (int k = 1; k <= table->index_count; ++k) {
    if (table->desc[k].header_dirty && !WriteHeader(table, k, 0)) return false;
  }
  return true;
}

}  // namespace isam
