// Save-mode journal: before-images of index pages and file headers, appended to
// the side file after its gate byte.
//
// Write-ahead: a page whose before-image is in the journal reaches the index
// file only after the journal was committed (pagebuf.cpp asks for it), and a
// record or page link is overwritten only after the entry that restores it was
// committed, so a crash at any moment leaves either an empty journal or the
// before-images of the one interrupted update or unit of work, which the
// replay writes back.  Entries are replayed in the order written, and every
// entry stays in the board's own format, so any engine that replays it so
// undoes the update: a header entry with a chain value c other than -2 writes c
// into the first four bytes of the slot its image names as first free, then
// sets the file's descriptor from the image.
//
// A unit journals each file's header once, at its first change of the file,
// as (before-unit image I0, -2): the first header entry of a file is always
// its before image.  Every later header entry of the file is a restore pair,
// appended in one write: (an image whose first free is slot s, the four bytes
// s must get back) followed by (I0, -2).  The pair gives back the link of a
// slot the unit took from the free chain (s was free when the unit began and
// the unit takes it once) or the first bytes of a record the unit deleted (s
// was live when the unit began); the closing (I0, -2) leaves the descriptor as
// before the unit, so the last header entry of every file is always I0.  A
// slot the unit freed is never taken again in it, and one it took or appended
// gets no pair when deleted, so no slot has two restores.
//
// Entries are held in memory and written in one piece, behind those written
// before, when anything they cover is about to be written (every write of the
// table's data or index file writes them first, dosfile.cpp), when the side
// file is used for anything else (commit, replay, reset, network layout) and
// before its locks are released.  The side file after each of those writes is
// what writing every entry as it was appended would have left, and a process
// that dies with entries held has written nothing they cover.  A restore pair
// is held whole, so it is never split between two writes.
//
// Power cuts: only entries appended after the last commit can be damaged, and
// nothing they cover was changed yet, so the replay may stop at any of them.
// A partial last entry (the file ends inside it), a hole of zeros where an
// append did not reach the disk while a later one did, and an entry torn at a
// sector boundary (its later sectors lost, read as zeros) end the journal.
// Torn is recognised by what no complete entry holds, where a sector boundary
// allows it: the first byte of a header entry's code alone; a page entry
// whose index number or page number is 0; a file's first header entry whose
// chain value is 0, names no slot of the file, or is the start of -2 cut at a
// sector boundary; a restore pair whose closing entry is not exactly (I0, -2),
// including a pair whose chain value is 0 (a deleted record may begin with
// four zero bytes): a pair is one write, and a tear keeps its beginning only.
#include "isam/journal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "isam/dosfile.h"
#include "isam/maintenance.h"
#include "isam/slot_position.h"
#include "isam/table_header.h"

namespace isam {
namespace {

using namespace layout;

// Entries held in memory up to this many bytes; the held ones are written
// before more are added beyond it, and an entry (or restore pair) is never
// split between two writes.
size_t g_hold_limit = kJournalHoldLimit;

// Appends bytes to the journal.  They are held in memory and written to the
// side file at the end of the journal in one piece with the entries held
// before them, when anything they cover is about to be written (dosfile.cpp
// sees to it), or when the side file is used otherwise.  After a replay
// failed, the journal still holds that update's before-images; entries of a
// later update behind them would be replayed over them, so no update may start.
bool Append(IsamFile* table, const uint8_t* bytes, uint32_t count) {
  if (table->damaged || table->journal_lost) {
    Fail(kIsamReplayFailed);
    return false;
  }
  std::vector<uint8_t>& held = table->journal_held;
  if (!held.empty() && held.size() + count > g_hold_limit && !JournalWriteHeld(table)) return false;
  if (held.capacity() < g_hold_limit) held.reserve(g_hold_limit);
  held.insert(held.end(), bytes, bytes + count);
  return held.size() < g_hold_limit || JournalWriteHeld(table);
}

enum class Got { kAll, kEnd, kError };

// count bytes at position; kEnd when the file ends first.
Got ReadAt(IsamFile* table, uint32_t position, uint32_t count, uint8_t* out) {
  if (!DosSeek(table->side, position)) return Got::kError;
  uint32_t done = 0;
  if (!DosRead(table->side, out, count, &done)) return Got::kError;
  return done == count ? Got::kAll : Got::kEnd;
}

// Writes a page's before-image back to the index file.
bool ReplayPage(IsamFile* table, int k, const uint8_t* entry, int count) {
  const FileDesc& d = table->desc[static_cast<size_t>(k)];
  const int key_length = d.key_length;
  size_t items = static_cast<size_t>(count) * ItemSize(key_length);
  int32_t n = GetI32(entry + JPageNumberOffset(count, key_length));
  int32_t left = GetI32(entry + JPageNumberOffset(count, key_length) + 4);
  int32_t limit = std::max(d.used, table->slots_allocated);
  if (n < 1 || n > limit) return false;
  uint8_t raw[kMaxPageSize];
  PutU16(raw + kPageCount, static_cast<uint16_t>(count));
  PutI32(raw + kPageLeftChild, left);
  std::memcpy(raw + kPageItems, entry + kJPageItems, items);
  Buffer* b = TakeBufferFor(table, k, n);
  if (b == nullptr) return false;
  bool ok = UnpackPage(raw, key_length, &b->image) && WriteBuffer(b);
  ReleaseBuffer(b);
  return ok;
}

// Restores a file header from its before-image; a slot taken from the free
// chain goes back on it with its link restored.
bool ReplayHeader(IsamFile* table, int f, const uint8_t* image, int32_t chain) {
  FileDesc& d = table->desc[static_cast<size_t>(f)];
  FileDesc restored = d;
  if (f == 0) {
    const DataHeader h = DecodeDataHeader(image);
    SetCounts(&restored, h);
    if (h.record_length != d.slot_length || h.index_count != table->index_count) return false;
  } else {
    const IndexHeader h = DecodeIndexHeader(image);
    SetCounts(&restored, h);
    if (h.page_size != d.slot_length) return false;
  }
  FileDesc current = d;
  d = restored;
  if (!ValidateDescriptor(table, f)) {
    d = current;
    return false;
  }
  if (chain != kJNoChainChange) {
    // The slot the update took: its link was the chain value.
    int32_t slot = restored.free_head;
    uint32_t position = 0;
    DosFileAccess file(FileOfSlot(table, f));
    bool placed = slot >= 1 && SlotPosition(table, f, slot, &position) &&
                  WriteFreeLink(file, position, chain);
    if (!placed) return false;
  }
  return WriteHeader(table, f, 0);
}

// A header entry (file f, header image, chain value) as written.
void BuildHeaderEntry(int f, const uint8_t* image, int32_t chain, uint8_t* entry) {
  std::memset(entry, 0, kJHeaderEntrySize);
  PutU16(entry + kJHeaderCodeOff, kJHeaderCode);
  PutU16(entry + kJHeaderFile, static_cast<uint16_t>(f));
  std::memcpy(entry + kJHeaderImage, image, kIndexHeaderSize);
  PutI32(entry + kJHeaderChain, chain);
}

// Sectors of the disk: a power cut tears a write at one of their boundaries.
constexpr uint32_t kSectorSize = 512;

// A sector boundary lies inside the first bytes of an entry at position.
bool CutWithin(uint32_t position, uint32_t bytes) {
  return position / kSectorSize != (position + bytes - 1) / kSectorSize;
}

// A header entry at position whose chain value was cut by a sector boundary:
// the first bytes of -2 reached the disk, the rest of the sector did not.
bool ChainCutAtSector(uint32_t position, const uint8_t* entry) {
  uint8_t whole[4];
  PutI32(whole, kJNoChainChange);
  const uint8_t* chain = entry + kJHeaderChain;
  for (uint32_t kept = 1; kept < 4; ++kept) {
    if ((position + kJHeaderChain + kept) % kSectorSize != 0) continue;
    bool lost = std::all_of(chain + kept, chain + 4, [](uint8_t b) { return b == 0; });
    if (lost && std::memcmp(chain, whole, kept) == 0) return true;
  }
  return false;
}

// A chain value a first header entry can hold: none, or the free head after
// the update took a slot, -1 or a slot of the file the image describes.
bool ChainPossible(int f, const uint8_t* image, int32_t chain) {
  const int32_t used = f == 0 ? DecodeDataHeader(image).used : DecodeIndexHeader(image).used;
  return chain == kJNoChainChange || chain == kNoLink || (chain >= 1 && chain <= used);
}

// What the replay knows of each file: the image of its first header entry,
// which is the header before the update or the unit.
struct BeforeImages {
  std::array<bool, kMaxIndexes + 1> seen{};
  std::array<std::array<uint8_t, kIndexHeaderSize>, kMaxIndexes + 1> image{};
  // entry is exactly (f, the first image of f, -2).
  bool Closes(const uint8_t* entry, int f) const {
    uint8_t expected[kJHeaderEntrySize];
    BuildHeaderEntry(f, image[static_cast<size_t>(f)].data(), kJNoChainChange, expected);
    return std::memcmp(entry, expected, kJHeaderEntrySize) == 0;
  }
};

}  // namespace

bool JournalAvailable() { return true; }

void SetJournalHoldLimit(size_t bytes) { g_hold_limit = bytes; }

bool JournalWriteHeld(IsamFile* table) {
  if (table->journal_lost) {
    Fail(kIsamReplayFailed);
    return false;
  }
  // Taken out first: the side file's primitives below write held entries.
  std::vector<uint8_t> held;
  held.swap(table->journal_held);
  if (held.empty()) return true;
  const uint32_t count = static_cast<uint32_t>(held.size());
  // The end of a journal this table wrote itself is known; only an unknown
  // one is asked of the file.
  bool ok = false;
  if (table->journal_end > 0) {
    ok = DosSeek(table->side, table->journal_end);
  } else {
    uint32_t size = 0;
    ok = DosFileSize(table->side, &size);
  }
  if (ok && !DosWriteExact(table->side, held.data(), count)) {
    table->journal_end = 0;
    ok = false;
  }
  if (!ok) {
    // What reached the side file is all a replay will find; nothing the
    // lost entries cover may be written before it.
    table->journal_lost = true;
    return false;
  }
  if (table->journal_end > 0) table->journal_end += count;
  held.clear();
  table->journal_held.swap(held);
  return true;
}

bool JournalPage(IsamFile* table, Buffer* b) {
  const FileDesc& d = table->desc[b->index];
  const int count = b->image.count;
  if (count < 1 || count > kPageCapacity) {
    Fail(kIsamDamagedPage);
    return false;
  }
  // The entry's items are the packed page's items at the same offset; the
  // page's own count and left child are written over by the entry's fields.
  static_assert(kJPageItems == kPageItems);
  uint8_t entry[JPageEntrySize(kPageCapacity, kMaxKeyLength)];
  PackPage(b->image, d.key_length, entry);
  PutU16(entry + kJPageCount, static_cast<uint16_t>(count));
  PutU16(entry + kJPageIndex, b->index);
  PutU16(entry + kJPageChildHigh,
         static_cast<uint16_t>(static_cast<uint32_t>(b->image.left) >> 16));
  PutI32(entry + JPageNumberOffset(count, d.key_length), b->page);
  PutI32(entry + JPageNumberOffset(count, d.key_length) + 4, b->image.left);
  if (!Append(table, entry, static_cast<uint32_t>(JPageEntrySize(count, d.key_length))))
    return false;
  b->journalled = true;
  return true;
}

bool JournalHeader(IsamFile* table, int f, const uint8_t* image, int32_t chain) {
  uint8_t entry[kJHeaderEntrySize];
  BuildHeaderEntry(f, image, chain, entry);
  return Append(table, entry, kJHeaderEntrySize);
}

bool JournalHeaderInUnit(IsamFile* table, int f, const uint8_t* image, int32_t chain) {
  UnitOfWork& unit = table->unit;
  if (!unit.open) return JournalHeader(table, f, image, chain);
  if (unit.HeaderJournalled(f)) return true;
  // In a unit a chain link is given back by a restore pair, never here.
  if (!JournalHeader(table, f, image, kJNoChainChange)) return false;
  unit.headers = static_cast<uint16_t>(unit.headers | (1u << f));
  std::memcpy(unit.before[static_cast<size_t>(f)].data(), image, kIndexHeaderSize);
  return true;
}

bool JournalUnitRestore(IsamFile* table, int f, const uint8_t* image, int32_t link) {
  UnitOfWork& unit = table->unit;
  const bool first = !unit.HeaderJournalled(f);
  uint8_t before[kIndexHeaderSize];
  if (first) {
    HeaderImage(table, f, 0, before);
  } else {
    std::memcpy(before, unit.before[static_cast<size_t>(f)].data(), kIndexHeaderSize);
  }
  uint8_t entries[3 * kJHeaderEntrySize];
  uint8_t* at = entries;
  if (first) {
    BuildHeaderEntry(f, before, kJNoChainChange, at);
    at += kJHeaderEntrySize;
  }
  BuildHeaderEntry(f, image, link, at);
  BuildHeaderEntry(f, before, kJNoChainChange, at + kJHeaderEntrySize);
  at += 2 * kJHeaderEntrySize;
  if (!Append(table, entries, static_cast<uint32_t>(at - entries))) return false;
  if (first) {
    unit.headers = static_cast<uint16_t>(unit.headers | (1u << f));
    std::memcpy(unit.before[static_cast<size_t>(f)].data(), before, kIndexHeaderSize);
  }
  return true;
}

bool JournalReset(IsamFile* table) {
  const bool written = JournalWriteHeld(table);
  table->journal_end = 0;
  if (!written || !DosSeek(table->side, 1) || !DosWriteExact(table->side, nullptr, 0)) return false;
  table->journal_end = 1;
  if (!table->SharedOnNetwork()) {
    bool committed = false;
    if (!DosCommitFile(table->side, false, &committed)) return false;
  }
  ClearJournalled(table);
  return true;
}

bool JournalReplay(IsamFile* table) {
  if (table->read_only) {
    Fail(kIsamReplayReadOnly);
    return false;
  }
  // A replay after a failed update keeps that failure's status when it succeeds.
  const IsamStatusRecord on_entry = IsamStatus;
  // Counted when the side file holds entries, and for a unit that was open,
  // undone even when it had journalled nothing yet.
  bool counted = table->unit.open;
  if (counted) table->replays += 1;
  table->unit = UnitOfWork{};
  DropTablePages(table);
  // Appends held back belong to what the replay undoes.
  DosDropBehind(table->data);
  // Entries whose write failed are gone with the pages they covered.
  if (table->journal_lost) {
    table->journal_held.clear();
    table->journal_lost = false;
  }
  auto failed = [table] {
    Fail(kIsamReplayFailed);
    if (table->save_mode) table->damaged = true;
    return false;
  };
  static const uint8_t kGate = 0;
  if (!DosWriteBlock(table->side, kSideGate, 1, &kGate)) return failed();
  uint32_t position = 1;
  bool complete = false;
  std::vector<uint8_t> entry;
  BeforeImages before;
  for (;;) {
    uint8_t code_bytes[2];
    Got got = ReadAt(table, position, 2, code_bytes);
    if (got == Got::kError) return failed();
    if (got == Got::kEnd) break;
    if (!counted) {
      counted = true;
      table->replays += 1;
    }
    uint16_t code = GetU16(code_bytes);
    // Never written: a later append reached the disk before this one (power
    // lost before the commit).  Nothing after it was committed, so no page
    // it covers was written yet.
    if (code == 0) break;
    // Torn inside the code of a header entry: its first byte alone.
    if (code == (kJHeaderCode & 0xFF) && CutWithin(position, 2)) break;
    if (code >= 1 && code <= kPageCapacity) {
      uint8_t head[kJPageItems];
      got = ReadAt(table, position, kJPageItems, head);
      if (got == Got::kError) return failed();
      if (got == Got::kEnd) break;
      int k = GetU16(head + kJPageIndex);
      // Torn before the index number was complete (no index is number 0).
      if (k == 0 && CutWithin(position, kJPageIndex + 2)) break;
      if (k < 1 || k > table->index_count) return failed();
      size_t size = JPageEntrySize(code, table->desc[static_cast<size_t>(k)].key_length);
      entry.resize(size);
      got = ReadAt(table, position, static_cast<uint32_t>(size), entry.data());
      if (got == Got::kError) return failed();
      if (got == Got::kEnd) break;
      // Torn by the power cut: the part holding the page number never
      // reached the disk (no page is number 0).
      if (GetI32(entry.data() +
                 JPageNumberOffset(code, table->desc[static_cast<size_t>(k)].key_length)) == 0) {
        break;
      }
      if (!ReplayPage(table, k, entry.data(), code)) return failed();
      position += static_cast<uint32_t>(size);
    } else if (code == kJHeaderCode) {
      entry.resize(2 * kJHeaderEntrySize);
      got = ReadAt(table, position, kJHeaderEntrySize, entry.data());
      if (got == Got::kError) return failed();
      if (got == Got::kEnd) break;
      const int f = GetU16(entry.data() + kJHeaderFile);
      const int32_t chain = GetI32(entry.data() + kJHeaderChain);
      const uint8_t* image = entry.data() + kJHeaderImage;
      if (f > table->index_count || !before.seen[static_cast<size_t>(f)]) {
        // The file's first header entry: its before image.  Torn when its
        // chain value is none a complete entry holds.
        if (chain == 0 || ChainCutAtSector(position, entry.data()) ||
            (f <= table->index_count && !ChainPossible(f, image, chain)))
          break;
        if (f > table->index_count) return failed();
        before.seen[static_cast<size_t>(f)] = true;
        std::memcpy(before.image[static_cast<size_t>(f)].data(), image, kIndexHeaderSize);
        if (!ReplayHeader(table, f, image, chain)) return failed();
        position += kJHeaderEntrySize;
      } else if (before.Closes(entry.data(), f)) {
        if (!ReplayHeader(table, f, image, chain)) return failed();
        position += kJHeaderEntrySize;
      } else {
        // A restore pair counts only with its closing entry, written with it.
        uint8_t* closing = entry.data() + kJHeaderEntrySize;
        got = ReadAt(table, position + kJHeaderEntrySize, kJHeaderEntrySize, closing);
        if (got == Got::kError) return failed();
        if (got == Got::kEnd || !before.Closes(closing, f)) break;  // torn
        if (!ReplayHeader(table, f, image, chain) ||
            !ReplayHeader(table, f, closing + kJHeaderImage, kJNoChainChange))
          return failed();
        position += 2 * kJHeaderEntrySize;
      }
    } else if (code == kNetworkMark) {
      complete = true;
      break;
    } else {
      return failed();
    }
  }
  if (complete && !table->SharedOnNetwork() && (!table->save_mode || table->desc[0].header_dirty)) {
    if (!WriteHeader(table, 0, 0)) return failed();
  }
  // The restored pages and headers reach the disk before the journal that
  // could restore them again is emptied.
  if (!table->SharedOnNetwork()) {
    bool committed = false;
    if (!DosCommitFile(table->data, false, &committed)) return failed();
    if (table->index.IsOpen() && !DosCommitFile(table->index, false, &committed)) return failed();
  }
  ResetStatus();
  // Headers the journal did not hold are as the update found them on disk; an
  // update that failed before it journalled a header may have changed the
  // descriptor in memory only.
  for (int f = 0; f <= table->index_count; ++f) {
    if (!ReadHeader(table, f, nullptr)) return failed();
    FileDesc& d = table->desc[static_cast<size_t>(f)];
    d.header_dirty = false;
    d.position_valid = false;
    if (f > 0 && d.used > table->slots_allocated) table->slots_allocated = d.used;
  }
  if (!JournalReset(table)) return failed();
  if (table->save_mode) table->damaged = false;
  IsamStatus = on_entry;
  return true;
}

void JournalEndUpdate(IsamFile* table, bool completed, int16_t undone_code) {
  if (completed && table->unit.open) return;
  if (completed) {
    const IsamStatusRecord keep = IsamStatus;
    if (JournalReset(table)) {
      IsamStatus = keep;
    } else {
      // The journal still holds this update, reported as failed: entries of
      // a later one behind it would be misread, so the next update is
      // refused and replays it first.
      table->damaged = true;
    }
  } else if (JournalReplay(table)) {
    Fail(undone_code);
  }
}

bool JournalCommitUnit(IsamFile* table) {
  // Write-ahead for everything the unit changed that no earlier commit of
  // the journal covered (appended records, headers).
  bool ok = (table->SharedOnNetwork() || JournalCommitBeforeWrite(table)) &&
            WriteBackTable(table, false) &&
            (!table->desc[0].header_dirty || WriteHeader(table, 0, 0));
  if (ok && !table->SharedOnNetwork()) {
    bool committed = false;
    ok = DosCommitFile(table->data, false, &committed) &&
         (!table->index.IsOpen() || DosCommitFile(table->index, false, &committed));
  }
  if (!ok) {
    const IsamStatusRecord failure = IsamStatus;
    if (JournalReplay(table)) IsamStatus = failure;
    return false;
  }
  const IsamStatusRecord keep = IsamStatus;
  if (!JournalReset(table)) {
    // The journal still holds the unit, which failed: it is undone now.
    const IsamStatusRecord failure = IsamStatus;
    if (JournalReplay(table)) IsamStatus = failure;
    return false;
  }
  table->unit = UnitOfWork{};
  IsamStatus = keep;
  return true;
}

}  // namespace isam
