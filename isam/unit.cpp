// Units of work: several updates of a save-mode table under one journal.
#include "isam/journal.h"
#include "isam/table.h"

using namespace isam;

// Opens a unit only on a save-mode table with none already open; otherwise fails with
// kIsamUnitMisuse and leaves the current unit as it is.
void IsamBeginUnit(IsamFile* table) {
  if (!EntryCheck(table, kOptUpdate)) {
    ExitCheck(table);
    return;
  }
  if (!table->save_mode || table->unit.open) {
    Fail(kIsamUnitMisuse);
  } else {
    table->unit = UnitOfWork{};
    table->unit.open = true;
  }
  ExitCheck(table);
}

void IsamCommitUnit(IsamFile* table) {
  if (!EntryCheck(table, kOptUpdate)) {
    ExitCheck(table);
    return;
  }
  // With no unit open, a commit does nothing beyond the entry and exit checks.
  if (table->unit.open) JournalCommitUnit(table);
  ExitCheck(table);
}

int32_t IsamReplayCount(IsamFile* table) {
  int32_t count = 0;
  // When the entry check fails, the result stays 0.
  if (EntryCheck(table, 0)) count = table->replays;
  ExitCheck(table);
  return count;
}
