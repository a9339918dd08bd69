// Update journal of tables opened in save mode: before-images in the side file.
#pragma once

#include <cstdint>

#include "isam/engine.h"
#include "isam/pagebuf.h"

namespace isam {

// True when this build keeps journals (save-mode opens are refused otherwise).
bool JournalAvailable();
// Appends the page entry of a buffer's unchanged image; marks it journalled.
bool JournalPage(IsamFile* table, Buffer* b);
// Appends a header entry (26-byte image, chain value or -2).
bool JournalHeader(IsamFile* table, int f, const uint8_t* image, int32_t chain);
// Commits the side file before a journalled page is written (not on a network)
// and clears every buffer's journalled flag.
bool JournalCommitBeforeWrite(IsamFile* table);
// Empties the journal (side file back to one byte).
bool JournalReset(IsamFile* table);
// Writes back every before-image of the journal.
bool JournalReplay(IsamFile* table);

}  // namespace isam
