// Save-mode journal: before-images of index pages and file headers, appended to
// the side file after its gate byte.
//
// Write-ahead: a page whose before-image is in the journal reaches the index
// file only after the journal was committed (pagebuf.cpp asks for it), so a
// crash at any moment leaves either an empty journal or the before-images of
// the one interrupted update, which the replay writes back.  A partial last
// entry (a crash while appending), an entry torn by a power cut (its last
// sectors, which hold the page number or the chain value, never written) or
// a hole of zeros where an append did not reach the disk before the power
// went ends the journal: it was not committed, so its page was not changed
// yet.
#include "isam/journal.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "isam/dosfile.h"
#include "isam/records.h"
#include "isam/table_header.h"

namespace isam {
namespace {

using namespace layout;

// Appends bytes at the end of the side file.  After a replay failed, the
// journal still holds that update's before-images; entries of a later update
// behind them would be replayed over them, so no update may start.
bool Append(IsamFile* table, const uint8_t* bytes, uint32_t count) {
  if (table->damaged) {
    Fail(kIsamReplayFailed);
    return false;
  }
  // The end of a journal this table wrote itself is known; only an unknown
  // one is asked of the file.
  if (table->journal_end > 0) {
    if (!DosSeek(table->side, table->journal_end)) return false;
  } else {
    uint32_t size = 0;
    if (!DosFileSize(table->side, &size)) return false;
  }
  if (!DosWriteExact(table->side, bytes, count)) {
    table->journal_end = 0;
    return false;
  }
  if (table->journal_end > 0) table->journal_end += count;
  return true;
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
    restored.free_head = GetI32(image + kDataFirstFree);
    restored.free_count = GetI32(image + kDataDeletedCount);
    restored.used = GetI32(image + kDataUsed);
    if (GetI32(image + kDataRecordLength) != d.slot_length ||
        image[kDataIndexCount] != table->index_count)
      return false;
  } else {
    restored.free_head = GetI32(image + kIxFreeHead);
    restored.free_count = GetI32(image + kIxFreeCount);
    restored.used = GetI32(image + kIxUsed);
    restored.root = GetI32(image + kIxRoot);
    restored.duplicates = image[kIxDuplicates] != 0;
    restored.entry_count = GetI32(image + kIxEntryCount);
    if (GetI32(image + kIxPageSize) != d.slot_length) return false;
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
    uint8_t link[4];
    PutI32(link, chain);
    bool placed = slot >= 1 &&
                  (f == 0 ? RecordPosition(table, slot, &position)
                          : PagePosition(table, f, slot, &position)) &&
                  DosWriteBlock(f == 0 ? table->data : table->index, position, 4, link);
    if (!placed) return false;
  }
  return WriteHeader(table, f, 0);
}

}  // namespace

bool JournalAvailable() { return true; }

bool JournalPage(IsamFile* table, Buffer* b) {
  const FileDesc& d = table->desc[b->index];
  const int count = b->image.count;
  if (count < 1 || count > kPageCapacity) {
    Fail(kIsamDamagedPage);
    return false;
  }
  uint8_t raw[kMaxPageSize];
  PackPage(b->image, d.key_length, raw);
  size_t items = static_cast<size_t>(count) * ItemSize(d.key_length);
  std::vector<uint8_t> entry(JPageEntrySize(count, d.key_length));
  PutU16(entry.data() + kJPageCount, static_cast<uint16_t>(count));
  PutU16(entry.data() + kJPageIndex, b->index);
  PutU16(entry.data() + kJPageChildHigh, static_cast<uint16_t>(static_cast<uint32_t>(b->image.left) >> 16));
  std::memcpy(entry.data() + kJPageItems, raw + kPageItems, items);
  PutI32(entry.data() + JPageNumberOffset(count, d.key_length), b->page);
  PutI32(entry.data() + JPageNumberOffset(count, d.key_length) + 4, b->image.left);
  if (!Append(table, entry.data(), static_cast<uint32_t>(entry.size()))) return false;
  b->journalled = true;
  return true;
}

bool JournalHeader(IsamFile* table, int f, const uint8_t* image, int32_t chain) {
  uint8_t entry[kJHeaderEntrySize] = {};
  PutU16(entry + kJHeaderCodeOff, kJHeaderCode);
  PutU16(entry + kJHeaderFile, static_cast<uint16_t>(f));
  std::memcpy(entry + kJHeaderImage, image, kIndexHeaderSize);
  PutI32(entry + kJHeaderChain, chain);
  return Append(table, entry, kJHeaderEntrySize);
}

bool JournalHeaderInUnit(IsamFile* table, int f, const uint8_t* image, int32_t chain) {
  UnitOfWork& unit = table->unit;
  if (unit.HeaderJournalled(f)) return true;
  if (!JournalHeader(table, f, image, chain)) return false;
  if (unit.open) unit.headers = static_cast<uint16_t>(unit.headers | (1u << f));
  return true;
}

bool JournalCommitBeforeWrite(IsamFile* table) {
  bool committed = false;
  if (!DosCommitFile(table->side, false, &committed)) return false;
  ClearJournalled();
  return true;
}

bool JournalReset(IsamFile* table) {
  table->journal_end = 0;
  if (!DosSeek(table->side, 1) || !DosWriteExact(table->side, nullptr, 0)) return false;
  table->journal_end = 1;
  if (!table->SharedOnNetwork()) {
    bool committed = false;
    if (!DosCommitFile(table->side, false, &committed)) return false;
  }
  ClearJournalled();
  return true;
}

bool JournalReplay(IsamFile* table) {
  if (table->read_only) {
    Fail(kIsamReplayReadOnly);
    return false;
  }
  // A replay after a failed update keeps that failure's status when it succeeds.
  const IsamStatusRecord on_entry = IsamStatus;
  table->unit = UnitOfWork{};
  DropTablePages(table);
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
  for (;;) {
    uint8_t code_bytes[2];
    Got got = ReadAt(table, position, 2, code_bytes);
    if (got == Got::kError) return failed();
    if (got == Got::kEnd) break;
    uint16_t code = GetU16(code_bytes);
    // Never written: a later append reached the disk before this one (power
    // lost before the commit).  Nothing after it was committed, so no page
    // it covers was written yet.
    if (code == 0) break;
    if (code >= 1 && code <= kPageCapacity) {
      uint8_t head[kJPageItems];
      got = ReadAt(table, position, kJPageItems, head);
      if (got == Got::kError) return failed();
      if (got == Got::kEnd) break;
      int k = GetU16(head + kJPageIndex);
      if (k < 1 || k > table->index_count) return failed();
      size_t size = JPageEntrySize(code, table->desc[static_cast<size_t>(k)].key_length);
      entry.resize(size);
      got = ReadAt(table, position, static_cast<uint32_t>(size), entry.data());
      if (got == Got::kError) return failed();
      if (got == Got::kEnd) break;
      // Torn by the power cut: the part holding the page number never
      // reached the disk (no page is number 0).
      if (GetI32(entry.data() + JPageNumberOffset(code, table->desc[static_cast<size_t>(k)].key_length)) == 0) {
        break;
      }
      if (!ReplayPage(table, k, entry.data(), code)) return failed();
      position += static_cast<uint32_t>(size);
    } else if (code == kJHeaderCode) {
      entry.resize(kJHeaderEntrySize);
      got = ReadAt(table, position, kJHeaderEntrySize, entry.data());
      if (got == Got::kError) return failed();
      if (got == Got::kEnd) break;
      // Torn likewise: no chain value is 0.
      if (GetI32(entry.data() + kJHeaderChain) == 0) break;
      int f = GetU16(entry.data() + kJHeaderFile);
      if (f > table->index_count) return failed();
      int32_t chain = GetI32(entry.data() + kJHeaderChain);
      if (!ReplayHeader(table, f, entry.data() + kJHeaderImage, chain)) return failed();
      position += kJHeaderEntrySize;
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
    if (JournalReset(table)) IsamStatus = keep;
  } else if (JournalReplay(table)) {
    Fail(undone_code);
  }
}

bool JournalCommitUnit(IsamFile* table) {
  bool ok = WriteBackTable(table, false) &&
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
  table->unit = UnitOfWork{};
  const IsamStatusRecord keep = IsamStatus;
  if (!JournalReset(table)) return false;
  IsamStatus = keep;
  return true;
}

}  // namespace isam
