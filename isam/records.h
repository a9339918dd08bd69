// Fixed-length records and the free chains of records and pages.
#pragma once

#include <cstdint>

#include "isam/engine.h"

namespace isam {

// Takes the head of file f's free chain, or extends its used count (an index
// file grows by one zero slot when the new page lies beyond it).
bool AllocateSlot(IsamFile* table, int f, int32_t* slot);
// Pushes slot n on file f's free chain (its link is written first).
bool ReleaseSlot(IsamFile* table, int32_t n, int f);
// File position of record n of the data file.
bool RecordPosition(const IsamFile* table, int32_t n, uint32_t* position);

}  // namespace isam
