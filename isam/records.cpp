#include "isam/records.h"

#include <cstring>

#include "isam/dosfile.h"
#include "isam/journal.h"
#include "isam/pagebuf.h"
#include "isam/table.h"

namespace isam {
namespace {

using namespace layout;

// Position of slot n of file f: a record, or page n of index f.
bool SlotPosition(const IsamFile* table, int f, int32_t n, uint32_t* position) {
  if (f == 0) return RecordPosition(table, n, position);
  return PagePosition(table, f, n, position);
}

FileBlock& FileOf(IsamFile* table, int f) { return f == 0 ? table->data : table->index; }

// Save mode: the data header reaches the disk with the update (committed, unless
// the table is shared on a network, where the unlock commits).
void WriteDataHeaderInSaveMode(IsamFile* table) {
  if (table->unit.open) return;  // the unit's commit writes it
  bool committed = false;
  if (WriteHeader(table, 0, 0) && !table->SharedOnNetwork()) {
    DosCommitFile(table->data, false, &committed);
  }
}

}  // namespace

bool RecordPosition(const IsamFile* table, int32_t n, uint32_t* position) {
  return CheckedPosition(static_cast<int64_t>(n) * table->RecordLength(), position);
}

bool AllocateSlot(IsamFile* table, int f, int32_t* slot) {
  FileDesc& d = table->desc[f];
  d.header_dirty = true;
  if (d.free_head == kNoLink || table->unit.HeaderJournalled(f)) {
    if (d.used == INT32_MAX) {
      Fail(kIsamDamagedHeader);
      return false;
    }
    d.used += 1;
    d.reused = false;
    if (f >= 1 && d.used > table->slots_allocated) {
      uint32_t position = 0;
      int64_t pos = static_cast<int64_t>(table->slots_allocated + 1) * table->slot_size;
      if (!CheckedPosition(pos, &position) ||
          !DosWriteZeros(table->index, position, static_cast<uint32_t>(table->slot_size))) {
        d.used -= 1;
        return false;
      }
      table->slots_allocated += 1;
    }
    *slot = d.used;
    return true;
  }
  // The head of the chain must be a slot of the file; its link likewise.
  int32_t head = d.free_head;
  if (head < 1 || head > d.used || d.free_count <= 0) {
    Fail(kIsamBadPointer);
    return false;
  }
  uint32_t position = 0;
  if (!SlotPosition(table, f, head, &position)) return false;
  uint8_t link[4];
  if (!DosReadBlock(FileOf(table, f), position, 4, link)) return false;
  int32_t next = GetI32(link);
  if (next != kNoLink && (next < 1 || next > d.used)) {
    Fail(kIsamBadPointer);
    return false;
  }
  d.free_head = next;
  d.reused = true;
  d.free_count -= 1;
  *slot = head;
  return true;
}

bool ReleaseSlot(IsamFile* table, int32_t n, int f) {
  FileDesc& d = table->desc[f];
  d.header_dirty = true;
  uint32_t position = 0;
  if (!SlotPosition(table, f, n, &position)) return false;
  uint8_t link[4];
  PutI32(link, d.free_head);
  if (!DosWriteBlock(FileOf(table, f), position, 4, link)) return false;
  d.free_head = n;
  d.free_count += 1;
  return true;
}

}  // namespace isam

using namespace isam;

void IsamAddRecord(IsamFile* table, int32_t* record, std::span<const uint8_t> buffer) {
  if (!EntryCheck(table, kOptUpdate)) {
    ExitCheck(table);
    return;
  }
  FileDesc& d = table->desc[0];
  int32_t length = d.slot_length;
  if (buffer.size() < static_cast<size_t>(length)) {
    Fail(kIsamBufferTooSmall);
    ExitCheck(table);
    return;
  }
  if (BeginUpdate(table)) {
    uint8_t image[kIndexHeaderSize];
    HeaderImage(table, 0, 0, image);
    int32_t old_head = d.free_head;
    int32_t old_free = d.free_count;
    int32_t old_used = d.used;
    bool old_dirty = d.header_dirty;
    int32_t n = 0;
    if (AllocateSlot(table, 0, &n)) {
      bool ok = true;
      if (table->save_mode) {
        // Write-ahead: the record write overwrites a reused slot's chain link,
        // and the header follows; the journal that restores both must be on
        // the disk first.
        ok = JournalHeaderInUnit(table, 0, image, d.reused ? d.free_head : kJNoChainChange) &&
             (table->SharedOnNetwork() || JournalCommitBeforeWrite(table));
      }
      uint32_t position = 0;
      if (ok) ok = RecordPosition(table, n, &position) &&
                   DosWriteBlock(table->data, position, static_cast<uint32_t>(length), buffer.data());
      if (!ok) {
        // The chain and the used count are as before the call.
        d.free_head = old_head;
        d.free_count = old_free;
        d.used = old_used;
        d.header_dirty = old_dirty;
      } else {
        *record = n;
        if (table->save_mode && d.header_dirty) WriteDataHeaderInSaveMode(table);
      }
      if (table->save_mode) JournalEndUpdate(table, Ok(), kIsamAddRecordUndone);
    }
  }
  ExitCheck(table);
}

void IsamDeleteRecord(IsamFile* table, int32_t record) {
  if (!EntryCheck(table, kOptUpdate)) {
    ExitCheck(table);
    return;
  }
  if (table->unit.open) {
    // The link a deletion writes into the record has no before-image.
    Fail(kIsamUnitMisuse);
  } else if (record == 0) {
    Fail(kIsamDeleteRecordZero);
  } else if (record < 0 || record > table->desc[0].used) {
    // Outside the file's records: pushing it on the chain would damage the table.
    Fail(kIsamBadRecordNumber);
  } else if (record == table->desc[0].free_head) {
    // Already deleted and the chain's head: it would link to itself.
    Fail(kIsamBadRecordNumber);
  } else if (BeginUpdate(table)) {
    FileDesc& d = table->desc[0];
    bool ok = true;
    if (table->save_mode) {
      uint8_t image[kIndexHeaderSize];
      HeaderImage(table, 0, 0, image);
      ok = JournalHeader(table, 0, image, kJNoChainChange) &&
           (table->SharedOnNetwork() || JournalCommitBeforeWrite(table));
    }
    if (ok && ReleaseSlot(table, record, 0) && table->save_mode && d.header_dirty) {
      WriteDataHeaderInSaveMode(table);
    }
    if (table->save_mode) JournalEndUpdate(table, Ok(), kIsamDeleteRecordUndone);
  }
  ExitCheck(table);
}

void IsamReadRecord(IsamFile* table, int32_t record, std::span<uint8_t> buffer, bool no_lock) {
  if (!EntryCheck(table, no_lock ? 0u : kOptRead)) {
    ExitCheck(table);
    return;
  }
  int32_t length = table->RecordLength();
  uint32_t position = 0;
  if (buffer.size() < static_cast<size_t>(length)) {
    Fail(kIsamBufferTooSmall);
  } else if (RecordPosition(table, record, &position)) {
    DosReadBlock(table->data, position, static_cast<uint32_t>(length), buffer.data());
  }
  ExitCheck(table);
}

void IsamWriteRecord(IsamFile* table, int32_t record, std::span<const uint8_t> buffer,
                     bool no_lock) {
  if (!EntryCheck(table, no_lock ? 0u : kOptUpdate)) {
    ExitCheck(table);
    return;
  }
  int32_t length = table->RecordLength();
  uint32_t position = 0;
  if (record == 0) {
    Fail(kIsamWriteRecordZero);
  } else if (buffer.size() < static_cast<size_t>(length)) {
    Fail(kIsamBufferTooSmall);
  } else if (RecordPosition(table, record, &position) &&
             DosWriteBlock(table->data, position, static_cast<uint32_t>(length), buffer.data())) {
    if (table->save_mode && !table->SharedOnNetwork()) {
      bool committed = false;
      DosCommitFile(table->data, false, &committed);
    }
  }
  ExitCheck(table);
}
