// Table files: entry and exit checks of every operation, close.
#pragma once

#include <cstdint>

#include "isam/engine.h"
#include "isam/table_header.h"

namespace isam {

// Entry check of a public operation on a table: resets the status, checks the
// engine, the handle, the write lock (kOptUpdate), the index number (kOptIndex)
// and takes the automatic read lock of a shared table (kOptRead).
bool EntryCheck(IsamFile* table, unsigned options, int key_nr = 0);
// Entry check of create, open and close-all: resets the status, checks the engine.
bool EntryCheckGlobal();
// Exit check after the work of an operation (nothing when the engine is not
// started or the handle is not an open table).
void ExitCheck(IsamFile* table);
// The handle names a table of the open list (the validity mark is right).
bool ValidHandle(const IsamFile* table);

// IsamUnlock: the share layer's unlock between the entry and exit checks.
void UnlockTable(IsamFile* table);

// What a clean close writes (nothing for a table shared on a network, in
// save mode or read-only); drop: the pages leave the buffer ring.
bool WriteCleanState(IsamFile* table, bool drop);
// Close as IsamCloseTable without its entry and exit checks (close-all).
void CloseTable(IsamFile** table);

}  // namespace isam
