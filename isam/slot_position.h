// Where a record or an index page lies in its file.
#pragma once

#include <cstdint>

#include "isam/engine.h"

namespace isam {

// File position of record n of the data file (10505 beyond 32-bit positions).
bool RecordPosition(const IsamFile* table, int32_t n, uint32_t* position);
// File position of page n of index k (10501 beyond 32-bit positions).
bool PagePosition(const IsamFile* table, int k, int32_t n, uint32_t* position);
// Slot n of file f: a record of the data file (f 0), or page n of index f.
bool SlotPosition(const IsamFile* table, int f, int32_t n, uint32_t* position);
FileBlock& FileOfSlot(IsamFile* table, int f);

}  // namespace isam
