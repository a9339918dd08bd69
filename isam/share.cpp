// Shared access.  This build supports the single-user engine: a table opened
// Shared keeps its lock flags and its side file in the network layout, and the
// write-lock release is the point where its pages and headers reach the disk.
// Network kinds (region locks between stations) are refused at start-up.
#include "isam/share.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "isam/dosfile.h"
#include "isam/journal.h"
#include "isam/pagebuf.h"
#include "isam/table.h"
#include "platform/process.h"

namespace isam {
namespace {

using namespace layout;

bool NoLocks(const IsamFile* table) {
  return table == nullptr || table->share == nullptr || table->share->no_locking;
}

// Change bitmap with bits 0..index count + 1 set.
std::vector<uint8_t> AllBits(const IsamFile* table) {
  std::vector<uint8_t> bits(table->share->slot_size, 0);
  for (int i = 0; i <= table->index_count + 1; ++i) bits[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
  return bits;
}

// Writes the network mark and ORs change into every other station's slot; this
// station's slot becomes zero.
bool Publish(IsamFile* table, const std::vector<uint8_t>& change, bool everything) {
  uint8_t mark[2];
  PutU16(mark, kNetworkMark);
  if (!DosWriteBlock(table->side, kSideMark, 2, mark)) return false;
  const int d = table->share->slot_size;
  const int slots = IsamMaxStation + 1;
  const int chunk = std::max(1, 501 / d);
  std::vector<uint8_t> buf(static_cast<size_t>(chunk) * d);
  for (int first = 0; first < slots; first += chunk) {
    int n = std::min(chunk, slots - first);
    uint32_t position = static_cast<uint32_t>(kStationArea + first * d);
    uint32_t bytes = static_cast<uint32_t>(n * d);
    if (!everything && !DosReadBlock(table->side, position, bytes, buf.data())) return false;
    for (int s = first; s < first + n; ++s) {
      uint8_t* slot = buf.data() + static_cast<size_t>(s - first) * d;
      if (s == IsamStation) {
        std::memset(slot, 0, static_cast<size_t>(d));
      } else if (everything) {
        std::memcpy(slot, change.data(), static_cast<size_t>(d));
      } else if (s != 0) {
        for (int i = 0; i < d; ++i) slot[i] |= change[static_cast<size_t>(i)];
      }
    }
    if (!DosWriteBlock(table->side, position, bytes, buf.data())) return false;
  }
  return true;
}

// Before the write lock is released or converted: pages and headers to disk,
// the update flag cleared, and the change set published.
bool WriteBackAndPublish(IsamFile* table) {
  FileDesc& data = table->desc[0];
  if (table->save_mode) {
    data.header_dirty = false;
    return Publish(table, AllBits(table), true);
  }
  if (!table->updating) return true;
  std::vector<uint8_t> change(table->share->slot_size, 0);
  bool everything = false;
  if (table->share->publish_everything) {
    table->share->publish_everything = false;
    change = AllBits(table);
    everything = true;
  } else {
    int summary = table->index_count + 1;
    change[static_cast<size_t>(summary / 8)] |= static_cast<uint8_t>(1 << (summary % 8));
    for (int i = 0; i <= table->index_count; ++i) {
      const FileDesc& d = table->desc[static_cast<size_t>(i)];
      if (d.header_dirty || d.changed) change[static_cast<size_t>(i / 8)] |= static_cast<uint8_t>(1 << (i % 8));
    }
  }
  if (!WriteBackTable(table, false)) return false;
  if (table->damaged) {
    // The flag stays set: the indexes need a rebuild.
    if (!WriteHeader(table, 0, 1)) return false;
    return Publish(table, change, everything);
  }
  if (!data.header_dirty && !data.changed) {
    static const uint8_t kZero = 0;
    if (!DosWriteBlock(table->data, kDataUpdateFlag, 1, &kZero)) return false;
  } else if (!WriteHeader(table, 0, 0)) {
    return false;
  }
  // The flag on disk is 0 now: the next update must set it again.
  table->updating = false;
  return Publish(table, change, everything);
}

}  // namespace

bool NetworkPrepare(uint8_t kind) {
  if (kind != 0) return false;  // region locks between stations: not in this build
  IsamStation = 0;
  IsamMaxStation = 0;
  return true;
}

bool NetworkExit() { return true; }

bool HoldsWriteLock(const IsamFile* table) {
  return table->share != nullptr && table->share->write_locked;
}

bool ShareEntry(IsamFile* table, bool read) {
  ShareState& s = *table->share;
  s.temporary_read_lock = false;
  if (read && !s.write_locked && !s.read_locked && !s.no_locking) {
    // Single user: nothing can have changed the table behind this station.
    s.temporary_read_lock = true;
  }
  return true;
}

void ShareExit(IsamFile* table) {
  ShareState& s = *table->share;
  if (!Ok() && IsamStatus.IsamError == kIsamDosFailure) Fail(kIsamSharedDosFailure);
  s.temporary_read_lock = false;
}

bool ShareCreate(IsamFile* table, bool no_locking) {
  if (!platform::HeapTake(kShareStateCost)) {
    Fail(kIsamNoMemoryShare);
    return false;
  }
  table->share = std::make_unique<ShareState>();
  table->share->no_locking = no_locking;
  int d = StationSlotSize(table->index_count);
  table->share->slot_size = static_cast<uint16_t>(d);
  table->share->area_size = NetworkLayoutSize(table->index_count, IsamMaxStation) - 3;
  return true;
}

void ShareDestroy(IsamFile* table) {
  if (table->share == nullptr) return;
  table->share.reset();
  platform::HeapGive(kShareStateCost);
}

bool ShareLockGate(IsamFile*) { return true; }
bool ShareUnlockGate(IsamFile*) { return true; }

bool ShareWriteLayout(IsamFile* table) { return Publish(table, AllBits(table), true); }

bool ShareReleaseAtClose(IsamFile* table) {
  if (NoLocks(table)) return true;
  if (!table->share->write_locked && !table->share->read_locked) return true;
  IsamUnlock(table);
  return Ok();
}

}  // namespace isam

using namespace isam;

void IsamLockRead(IsamFile* table) {
  if (!EntryCheck(table, 0)) return;
  if (!NoLocks(table) && !table->share->read_locked) {
    ShareState& s = *table->share;
    if (s.write_locked) {
      if (!table->read_only && !WriteBackAndPublish(table)) {
        ExitCheck(table);
        return;
      }
      s.write_locked = false;
    }
    s.read_locked = true;
  }
  ExitCheck(table);
}

void IsamLockWrite(IsamFile* table) {
  if (!EntryCheck(table, 0)) return;
  if (!NoLocks(table) && !table->share->write_locked) {
    ShareState& s = *table->share;
    if (!table->save_mode || JournalReset(table)) {
      s.read_locked = false;
      s.write_locked = true;
      for (FileDesc& d : table->desc) d.changed = false;
    }
  }
  ExitCheck(table);
}

void IsamUnlock(IsamFile* table) {
  if (!EntryCheck(table, 0)) return;
  if (!NoLocks(table)) {
    ShareState& s = *table->share;
    if (s.write_locked) {
      if (table->read_only || WriteBackAndPublish(table)) s.write_locked = false;
    } else if (s.read_locked) {
      s.read_locked = false;
    }
  }
  ExitCheck(table);
}

bool IsamHasWriteLock(IsamFile* table) {
  if (!EntryCheck(table, 0)) return false;
  bool held = !NoLocks(table) && table->share->write_locked;
  ExitCheck(table);
  return held;
}

bool IsamHasReadLock(IsamFile* table) {
  if (!EntryCheck(table, 0)) return false;
  bool held = !NoLocks(table) && table->share->read_locked;
  ExitCheck(table);
  return held;
}
