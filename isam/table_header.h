// Table file headers into and out of the descriptors, begin-update, and the
// write-back of a table's pages and headers.
#pragma once

#include <cstdint>

#include "isam/engine.h"
#include "isam/maintenance.h"

namespace isam {

// Header of file f (0 data, k index k) into/from its descriptor.  The data
// header's update flag is returned through update_flag.  Impossible values give
// 10503 (header) or the codes of open (10060, 10120, 10121).
bool ReadHeader(IsamFile* table, int f, uint8_t* update_flag);
bool WriteHeader(IsamFile* table, int f, uint8_t update_flag);
// A header's chains and counts into a descriptor (its sizes are the caller's
// to check).
void SetCounts(FileDesc* d, const DataHeader& header);
void SetCounts(FileDesc* d, const IndexHeader& header);
// The data header as the descriptor holds it.
DataHeader DataHeaderOf(const IsamFile* table, uint8_t update_flag);
// The 26-byte header image of file f as the descriptor holds it.
void HeaderImage(const IsamFile* table, int f, uint8_t update_flag, uint8_t* image);
// Checks a header image against the limits the engine relies on.
bool ValidateDescriptor(const IsamFile* table, int f);

// First step of every record or key update.
bool BeginUpdate(IsamFile* table);
// Writes every dirty page and every dirty index header of the table.
bool WriteBackTable(IsamFile* table, bool drop);

}  // namespace isam
