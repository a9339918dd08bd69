// Fixed-length records: add, delete, read and write.
#include <cstring>

#include "isam/dosfile.h"
#include "isam/free_chain.h"
#include "isam/journal.h"
#include "isam/maintenance.h"
#include "isam/pagebuf.h"
#include "isam/slot_position.h"
#include "isam/table.h"

namespace isam {
namespace {

using namespace layout;

// Save mode: the data header reaches the disk with the update (committed, unless
// the table is shared on a network, where the unlock commits).
void WriteDataHeaderInSaveMode(IsamFile* table) {
  if (table->unit.open) return;  // the unit's commit writes it
  bool committed = false;
  if (WriteHeader(table, 0, 0) && !table->SharedOnNetwork()) {
    DosCommitFile(table->data, false, &committed);
  }
}

enum class Journalled { kDone, kRefused, kFailed };

// In a unit, what deleting record r needs in the journal before its first four
// bytes become a chain link: nothing for a record the unit took or appended
// (undoing the unit gives it back to the chain or beyond the used count), else
// the restore pair of those bytes, committed.  Four bytes holding -2 cannot be
// journalled (the value means "no chain change"): the deletion is refused.
Journalled JournalDeletionInUnit(IsamFile* table, int32_t r) {
  if (table->unit.Allocated(0, r)) return Journalled::kDone;
  uint32_t position = 0;
  int32_t first = 0;
  DosFileAccess data(table->data);
  if (!RecordPosition(table, r, &position) || !ReadFreeLink(data, position, &first))
    return Journalled::kFailed;
  if (first == kJNoChainChange) return Journalled::kRefused;
  // The header as the deletion leaves it: r heads the chain.
  DataHeader header = DataHeaderOf(table, 0);
  header.first_free = r;
  header.deleted_count = table->desc[0].free_count + 1;
  uint8_t image[kIndexHeaderSize] = {};
  EncodeDataHeader(header, image);
  bool ok = JournalUnitRestore(table, 0, image, first) &&
            (table->SharedOnNetwork() || JournalCommitBeforeWrite(table));
  return ok ? Journalled::kDone : Journalled::kFailed;
}

}  // namespace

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
    if (!AllocateSlot(table, 0, &n)) {
      // In a unit the allocation may have journalled; the unit is undone.
      if (table->unit.open) JournalEndUpdate(table, false, kIsamAddRecordUndone);
    } else {
      bool ok = true;
      if (table->save_mode) {
        // Write-ahead: the record write overwrites a reused slot's chain link,
        // and the header follows; the journal that restores both must be on
        // the disk first.
        // In a unit an appended record overwrites nothing the journal
        // restores (undone, it lies beyond the used count): the unit's
        // commit puts its journal on the disk first, once.
        ok = JournalHeaderInUnit(table, 0, image, d.reused ? d.free_head : kJNoChainChange) &&
             (table->SharedOnNetwork() || (table->unit.open && !d.reused) ||
              JournalCommitBeforeWrite(table));
      }
      uint32_t position = 0;
      if (ok)
        ok = RecordPosition(table, n, &position) &&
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
  const UnitOfWork& unit = table->unit;
  if (record == 0) {
    Fail(kIsamDeleteRecordZero);
  } else if (record < 0 || record > table->desc[0].used) {
    // Outside the file's records: pushing it on the chain would damage the table.
    Fail(kIsamBadRecordNumber);
  } else if (record == table->desc[0].free_head || (unit.open && unit.Freed(0, record))) {
    // Already deleted (the chain's head would link to itself).
    Fail(kIsamBadRecordNumber);
  } else if (BeginUpdate(table)) {
    FileDesc& d = table->desc[0];
    Journalled journalled = Journalled::kDone;
    if (unit.open) {
      journalled = JournalDeletionInUnit(table, record);
    } else if (table->save_mode) {
      uint8_t image[kIndexHeaderSize];
      HeaderImage(table, 0, 0, image);
      bool ok = JournalHeader(table, 0, image, kJNoChainChange) &&
                (table->SharedOnNetwork() || JournalCommitBeforeWrite(table));
      if (!ok) journalled = Journalled::kFailed;
    }
    if (journalled == Journalled::kRefused) {
      // Nothing changed: the unit goes on.
      Fail(kIsamUnitMisuse);
    } else {
      if (journalled == Journalled::kDone && ReleaseSlot(table, record, 0) && table->save_mode &&
          d.header_dirty) {
        WriteDataHeaderInSaveMode(table);
      }
      if (table->save_mode) JournalEndUpdate(table, Ok(), kIsamDeleteRecordUndone);
    }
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

namespace {

void WriteRecord(IsamFile* table, int32_t record, std::span<const uint8_t> buffer, bool no_lock,
                 bool synced) {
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
    // In a unit the unit's commit syncs the data file: the record is written
    // to be true whether the unit is undone or not, so it needs no sync of
    // its own before the unit's.
    if (synced && table->save_mode && !table->SharedOnNetwork() && !table->unit.open) {
      bool committed = false;
      DosCommitFile(table->data, false, &committed);
    }
  }
  ExitCheck(table);
}

}  // namespace

void IsamWriteRecord(IsamFile* table, int32_t record, std::span<const uint8_t> buffer,
                     bool no_lock) {
  WriteRecord(table, record, buffer, no_lock, true);
}

void IsamWriteRecordUnsynced(IsamFile* table, int32_t record, std::span<const uint8_t> buffer) {
  WriteRecord(table, record, buffer, false, false);
}
