// Table files: headers, entry and exit checks, begin-update, close.
#pragma once

#include <cstdint>

#include "isam/engine.h"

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

// Header of file f (0 data, k index k) into/from its descriptor.  The data
// header's update flag is returned through update_flag.  Impossible values give
// 10503 (header) or the codes of open (10060, 10120, 10121).
bool ReadHeader(IsamFile* table, int f, uint8_t* update_flag);
bool WriteHeader(IsamFile* table, int f, uint8_t update_flag);
// The 26-byte header image of file f as the descriptor holds it.
void HeaderImage(const IsamFile* table, int f, uint8_t update_flag, uint8_t* image);
// Checks a header image against the limits the engine relies on.
bool ValidateDescriptor(const IsamFile* table, int f);

// First step of every record or key update.
bool BeginUpdate(IsamFile* table);
// Writes every dirty page and every dirty index header of the table.
bool WriteBackTable(IsamFile* table, bool drop);

// Close as IsamCloseTable without its entry and exit checks (close-all).
void CloseTable(IsamFile** table);

}  // namespace isam
