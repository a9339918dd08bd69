// Table files: entry and exit checks, close.
#include "isam/table.h"

#include "isam/dosfile.h"
#include "isam/journal.h"
#include "isam/pagebuf.h"
#include "isam/share.h"
#include "isam/table_setup.h"
#include "platform/process.h"

namespace isam {

bool ValidHandle(const IsamFile* table) {
  // Only tables of the open list are looked at, so a stale handle is never read.
  return IsInOpenList(table) && table->validity == layout::kValidityMark;
}

bool EntryCheckGlobal() {
  // Each public call starts from a clean status, so the status afterwards reflects only that call.
  ResetStatus();
  if (!EngineStarted()) {
    Fail(kIsamNotStarted);
    return false;
  }
  return true;
}

bool EntryCheck(IsamFile* table, unsigned options, int key_nr) {
  if (!EntryCheckGlobal()) return false;
  if (!ValidHandle(table)) {
    Fail(kIsamBadHandle);
    return false;
  }
  // An update on a shared table needs the write lock; this is checked before the key number is
  // checked.
  if ((options & kOptUpdate) && table->share != nullptr && !HoldsWriteLock(table)) {
    Fail(kIsamNoWriteLock);
    return false;
  }
  if ((options & kOptIndex) && (key_nr < 1 || key_nr > table->index_count)) {
    Fail(kIsamBadKeyNumber);
    return false;
  }
  if (table->share != nullptr) return ShareEntry(table, (options & kOptRead) != 0);
  return true;
}

void ExitCheck(IsamFile* table) {
  if (!EngineStarted() || !ValidHandle(table)) return;
  // A DOS failure on a read-only table is reported under the shared-failure code instead.
  if (!Ok() && IsamStatus.IsamError == kIsamDosFailure && table->read_only) {
    Fail(kIsamSharedDosFailure);
  }
  if (table->share != nullptr) ShareExit(table);
}

void UnlockTable(IsamFile* table) {
  if (!EntryCheck(table, 0)) return;
  ShareUnlock(table);
  ExitCheck(table);
}

bool WriteCleanState(IsamFile* table, bool drop) {
  // Network-shared, save-mode and read-only tables get no clean-state write here; they report
  // success.
  if ((table->share != nullptr && IsamNetKind != 0) || table->save_mode || table->read_only) {
    return true;
  }
  // Pages, index headers, then the data header with flag 0.
  if (!WriteBackTable(table, drop) || !WriteHeader(table, 0, table->damaged ? 1 : 0)) return false;
  // updating is cleared only after every write has succeeded.
  table->updating = false;
  return true;
}

void CloseTable(IsamFile** handle) {
  IsamFile* table = *handle;
  int16_t first_error = 0;
  // Only the first failure is kept; a non-zero fallback replaces the current error code.
  auto keep = [&](int16_t fallback) {
    if (!Ok() && first_error == 0) first_error = fallback != 0 ? fallback : IsamStatus.IsamError;
  };
  // A unit never committed is undone, as if the process had died.
  if (table->unit.open && !JournalReplay(table)) keep(0);
  // The share lock is released before the clean state is written and the share state is destroyed.
  if (table->share != nullptr && ShareHoldsLock(table)) {
    UnlockTable(table);
    if (!Ok()) keep(kIsamCloseUnlockFailed);
  }
  if (!WriteCleanState(table, true)) keep(0);
  ShareDestroy(table);
  // Each open file is closed even if an earlier close failed; any close failure is reported only
  // when nothing failed before it.
  bool close_failed = false;
  if (table->side.IsOpen() && !DosCloseFile(table->side)) close_failed = true;
  DropTablePages(table);
  if (table->index.IsOpen() && !DosCloseFile(table->index)) close_failed = true;
  if (table->data.IsOpen() && !DosCloseFile(table->data)) close_failed = true;
  GiveFileDescs(table);
  // Removing the table from the open list and zeroing validity make ValidHandle reject the freed
  // handle.
  RemoveFromOpenList(table);
  table->validity = 0;
  delete table;
  platform::HeapGive(kTableDescCost);
  *handle = nullptr;
  if (close_failed && first_error == 0) first_error = kIsamCloseFailed;
  if (first_error != 0) {
    Fail(first_error);
  } else {
    // Status of the last step is success.
    IsamStatus.IsamOK = true;
    IsamStatus.IsamError = 0;
  }
}

}  // namespace isam

using namespace isam;

void IsamCloseTable(IsamFile** table) {
  // A null handle pointer reports kIsamBadHandle, or the not-started error if the engine is down.
  if (table == nullptr) {
    EntryCheckGlobal();
    if (Ok()) Fail(kIsamBadHandle);
    return;
  }
  if (!EntryCheck(*table, 0)) return;
  CloseTable(table);
}

void IsamFlushTable(IsamFile* table) {
  if (!EntryCheck(table, 0)) return;
  WriteCleanState(table, false);
  ExitCheck(table);
}

bool IsamTableIsOpen(IsamFile* table) {
  if (!EntryCheckGlobal()) return false;
  if (!ValidHandle(table)) {
    Fail(kIsamBadHandle);
    return false;
  }
  return true;
}

bool IsamIsShared(IsamFile* table) {
  if (!EntryCheck(table, 0)) return false;
  bool shared = table->share != nullptr;
  ExitCheck(table);
  return shared;
}

int32_t IsamKeyCount(IsamFile* table, int key_nr) {
  int32_t count = 0;
  if (EntryCheck(table, kOptIndex | kOptRead, key_nr)) {
    count = table->desc[static_cast<size_t>(key_nr)].entry_count;
  }
  ExitCheck(table);
  // Any failure, including one raised by ExitCheck, returns 0 instead of the count read.
  return Ok() ? count : 0;
}
