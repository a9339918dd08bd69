// Update journal of tables opened in save mode: before-images in the side file.
//
// Before a page or a file header is changed, its before-image is appended to the
// side file; a successful update empties the journal, a failed one (or a later
// open or lock that finds a journal) writes the before-images back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "isam/engine.h"
#include "isam/pagebuf.h"

namespace isam {

// True when this build keeps journals.
bool JournalAvailable();
// Entries are appended in memory; this writes those held to the side file in
// one write.  A failure loses them (10180 on every later call) until a replay.
bool JournalWriteHeld(IsamFile* table);
// The most bytes of entries held before they are written; 0 writes each entry
// as it is appended (tests compare the two).
inline constexpr size_t kJournalHoldLimit = 128 * 1024;
void SetJournalHoldLimit(size_t bytes);
// Appends the page entry of a buffer's unchanged image; marks it journalled.
bool JournalPage(IsamFile* table, Buffer* b);
// Appends a header entry (26-byte image, chain value or -2).
bool JournalHeader(IsamFile* table, int f, const uint8_t* image, int32_t chain);
// A header entry, unless the open unit of work already holds one for file f.
// In a unit it is the unit's first change of f: image is the header before
// the unit, journalled with -2 whatever chain says (chain links come back
// through restore pairs) and kept for them.
bool JournalHeaderInUnit(IsamFile* table, int f, const uint8_t* image, int32_t chain);
// In a unit: appends in one write the restore pair of a slot, (image, link)
// then (before-unit header of f, -2), preceded by the before-unit header entry
// when this is the unit's first change of f (the descriptor is then still as
// before the unit).  image names the slot as first free; the replay writes
// link into the slot's first four bytes.  The caller commits the journal (not
// on a network) before the slot is written.
bool JournalUnitRestore(IsamFile* table, int f, const uint8_t* image, int32_t link);
// Empties the journal (side file back to one byte) and, unless the table is
// shared on a network, commits the side file.
bool JournalReset(IsamFile* table);
// Writes back every before-image of the journal, then empties it.  10430 on a
// read-only table, 10180 for a bad entry or a file error.  An open unit of
// work ends with it.  Counts the replay in the table's replays when the side
// file held entries or a unit was open.
bool JournalReplay(IsamFile* table);
// Ends a save-mode update: a completed one empties the journal (keeping the
// operation's status unless the reset fails); a failed one is undone from the
// journal and reported with undone_code.
// Inside a unit of work a completed update leaves the journal to the unit's
// commit, and a failed one undoes the whole unit.
void JournalEndUpdate(IsamFile* table, bool completed, int16_t undone_code);
// Ends the open unit of work: pages and headers written, the journal emptied;
// when a write fails the unit is undone and the failure reported.
bool JournalCommitUnit(IsamFile* table);

}  // namespace isam
