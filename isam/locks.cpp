// The lock operations of the engine's interface: the entry and exit checks
// around the share layer's locks.
#include "isam/share.h"
#include "isam/table.h"

using namespace isam;

void IsamLockRead(IsamFile* table) {
  if (!EntryCheck(table, 0)) return;
  ShareLockRead(table);
  ExitCheck(table);
}

void IsamLockWrite(IsamFile* table) {
  if (!EntryCheck(table, 0)) return;
  ShareLockWrite(table);
  ExitCheck(table);
}

void IsamUnlock(IsamFile* table) { UnlockTable(table); }

bool IsamHasWriteLock(IsamFile* table) {
  if (!EntryCheck(table, 0)) return false;
  const bool held = ShareHasWriteLock(table);
  ExitCheck(table);
  return held;
}

bool IsamHasReadLock(IsamFile* table) {
  if (!EntryCheck(table, 0)) return false;
  const bool held = ShareHasReadLock(table);
  ExitCheck(table);
  return held;
}
