// The free chains of records and pages.
#pragma once

#include <cstdint>

#include "isam/engine.h"
#include "isam/pagebuf.h"

namespace isam {

// Takes the head of file f's free chain, or extends its used count (an index
// file grows by one zero slot when the new page lies beyond it).
bool AllocateSlot(IsamFile* table, int f, int32_t* slot);
// Pushes slot n on file f's free chain (its link is written first).
bool ReleaseSlot(IsamFile* table, int32_t n, int f);

// Allocates a page of index k (free chain or appended) and hands out a buffer
// for it, unread, count 0.  nullptr on failure.
Buffer* NewPage(IsamFile* table, int k);
// Releases the buffer's page to the index's free chain; the buffer becomes free.
bool FreePage(Buffer* b);

}  // namespace isam
