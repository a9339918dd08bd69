// Engine internals shared by the modules of isam/: the table descriptor, the
// per-file descriptors, the status helpers and the engine-wide state.
// Not for use outside isam/: maintenance programs have isam/maintenance.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "isam/isam.h"
#include "isam/layout.h"
#include "isam/slot_set.h"

namespace isam {

// One DOS file of a table.
struct FileBlock {
  int handle = -1;  // -1 when closed
  std::string name;
  // The table whose journal entries held back in memory must reach its side
  // file before this file is written, or (the side file) used at all, and
  // the journal's function that writes them (set by the table's open, so
  // that the file layer below the journal need not know it).
  IsamFile* journal_owner = nullptr;
  bool (*write_held)(IsamFile* table) = nullptr;
  // Appended bytes held back in memory (DosAppendBehind), for the file's
  // bytes from behind_at on.
  std::vector<uint8_t> behind;
  uint32_t behind_at = 0;
  void SetName(std::string_view n) {
    name.assign(n);
    handle = -1;
  }
  bool IsOpen() const { return handle >= 0; }
};

struct PathLevel {
  int32_t page = 0;
  uint8_t item = 0;  // 0 = before item 1 of the page
};

// Descriptor of one file of a table: element 0 the data file, element k index k.
struct FileDesc {
  int32_t entry_count = 0;  // index only
  int32_t free_head = layout::kNoLink;
  int32_t free_count = 0;
  int32_t used = 0;
  int32_t slot_length = 0;  // record length or page size
  int32_t root = 0;         // index only
  bool duplicates = false;  // index only
  bool header_dirty = false;
  bool changed = false;  // header written since the write lock was taken
  bool reused = false;   // last allocation took a free slot
  bool refind_allowed = true;
  bool position_valid = false;
  uint8_t key_length = 0;                     // index only
  int32_t base_offset = 0;                    // index only: B(k)
  PathLevel path[layout::kMaxTreeDepth + 1];  // levels 1..8
  uint8_t depth = 0;
};

// State of a table opened Shared (locks and change notification).
struct ShareState {
  bool write_locked = false;
  bool read_locked = false;
  bool temporary_read_lock = false;
  bool no_locking = false;
  bool refill = false;
  bool publish_everything = false;
  int32_t area_size = 0;
  uint16_t slot_size = 0;
};

// A unit of work of a save-mode table: the updates between its begin and its
// commit share one journal, so a crash or a failed update leaves the table as
// before the unit.  Each page's before-image is journalled once per unit; each
// file's header once, at the unit's first change of that file (its image is
// kept for the restores below).  A slot taken from a file's free chain, and a
// record deleted, that the replay must give back its first four bytes are
// journalled as a restore pair (journal.h).  Slots freed in the unit are not
// taken again in it: when one heads the chain, the file is extended instead.
struct UnitOfWork {
  bool open = false;
  SlotSet pages;         // (index, page) journalled, or new in the unit
  SlotSet allocated;     // (file, slot) the unit took or appended
  SlotSet freed;         // (file, slot) the unit released
  uint16_t headers = 0;  // bit f: header of file f journalled
  std::array<std::array<uint8_t, layout::kIndexHeaderSize>, layout::kMaxIndexes + 1> before{};
  bool HeaderJournalled(int f) const { return open && (headers >> f) & 1u; }
  bool Allocated(int f, int32_t n) const { return allocated.Contains(static_cast<uint16_t>(f), n); }
  bool Freed(int f, int32_t n) const { return freed.Contains(static_cast<uint16_t>(f), n); }
};

// Notional heap costs of the engine's descriptors.
inline constexpr int32_t kTableDescCost = 224;
inline constexpr int32_t kFileDescCost = 77;
inline constexpr int32_t kListNodeCost = 8;
inline constexpr int32_t kShareStateCost = 14;

// Entry check options.
inline constexpr unsigned kOptRead = 0x1;    // take the automatic read lock
inline constexpr unsigned kOptUpdate = 0x2;  // needs the write lock
inline constexpr unsigned kOptIndex = 0x4;   // check the index number

// ---- status helpers ------------------------------------------------------------
void ResetStatus();
// Fails the current operation with code (IsamDosError is left alone).
void Fail(int16_t code);
inline bool Ok() { return IsamStatus.IsamOK; }
// The internal "not found" outcome of a search: IsamOK false with code 0.
inline void FailNotFound() {
  IsamStatus.IsamOK = false;
  IsamStatus.IsamError = 0;
}

// ---- engine state ----------------------------------------------------------------
bool EngineStarted();
bool SingleUser();
void SetEngineStarted(bool started);
void SetSingleUser(bool single_user);
// Open-table list.
bool IsInOpenList(const IsamFile* table);
bool AddToOpenList(IsamFile* table);  // false when the node's memory is short
void RemoveFromOpenList(const IsamFile* table);
std::vector<IsamFile*> OpenTables();
void ClearOpenList();  // at start-up: no table is open yet

}  // namespace isam

// The descriptor of an open table.  The caller holds a pointer to it.
struct IsamFile {
  uint32_t validity = 0;  // kValidityMark while open
  isam::FileBlock data;
  isam::FileBlock index;
  isam::FileBlock side;
  uint8_t index_count = 0;
  int32_t slot_size = 0;             // S
  int32_t slots_allocated = 0;       // index slots in the file after slot 0
  std::vector<isam::FileDesc> desc;  // index_count + 1 entries
  bool updating = false;
  bool read_only = false;
  bool save_mode = false;
  // A key update failed part-way outside save mode: the index pages may be
  // partly changed, so the update flag on disk stays set (the next open asks
  // for a rebuild) instead of being cleared at close.  In save mode: a replay
  // failed, or an update's journal could not be emptied, and the journal still
  // waits for a replay; no update may add to it.
  bool damaged = false;
  std::unique_ptr<isam::ShareState> share;
  isam::UnitOfWork unit;
  // Size of the side file while it holds this table's journal (0: unknown).
  uint32_t journal_end = 0;
  // Entries appended to the journal but still in memory; they are written in
  // one piece before anything they cover (journal.cpp).  A failed write of
  // them lost them: until a replay nothing may write to the table's files.
  std::vector<uint8_t> journal_held;
  bool journal_lost = false;
  // Journals this station replayed on the table since it was opened.
  int32_t replays = 0;

  // Shared on a network: has a share state and the engine is not single-user.
  bool SharedOnNetwork() const;
  int32_t RecordLength() const { return desc[0].slot_length; }
};
