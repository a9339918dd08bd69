// Shared access: region locks on the side file, the station slots with their
// change bitmaps, refresh of stale caches and publication of changes.
//
// Regions (d bytes per station slot, A = (IsamMaxStation + 1) * d):
//   gate byte      offset 0, length 1   opening a table; held with the write lock
//   station area   offset 3, length A   the write lock
//   own slot       3 + station * d      this station's read lock
// A writer holds gate and area, so it excludes every reader (each holds its slot
// inside the area) and every other writer; readers do not block each other.
#include "isam/share.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "isam/dosfile.h"
#include "isam/journal.h"
#include "isam/maintenance.h"
#include "isam/pagebuf.h"
#include "isam/table_header.h"
#include "platform/env.h"
#include "platform/process.h"

namespace isam {
namespace {

using namespace layout;

constexpr uint16_t kFnLockRegion = 0x5C00;
constexpr uint16_t kFnUnlockRegion = 0x5C01;
constexpr uint16_t kDosLockMaxStation = 250;

bool NoLocks(const IsamFile* table) {
  return table == nullptr || table->share == nullptr || table->share->no_locking;
}

using Bitmap = std::vector<uint8_t>;

void SetBit(Bitmap& bits, int i) {
  bits[static_cast<size_t>(i / 8)] |= static_cast<uint8_t>(1 << (i % 8));
}
bool TestBit(const Bitmap& bits, int i) {
  return (bits[static_cast<size_t>(i / 8)] >> (i % 8)) & 1;
}

// Change bitmap with bits 0..index count + 1 set.
Bitmap AllBits(const IsamFile* table) {
  Bitmap bits(table->share->slot_size, 0);
  for (int i = 0; i <= table->index_count + 1; ++i) SetBit(bits, i);
  return bits;
}

int SummaryBit(const IsamFile* table) { return table->index_count + 1; }

// ---- region lock steps ---------------------------------------------------------
// One lock or unlock call on the side file; on the single-user engine it always
// succeeds.  A refusal records the DOS result; the caller gives the engine code.
bool Region(IsamFile* table, uint32_t offset, uint32_t length, bool lock) {
  if (SingleUser()) return true;
  // Other stations read the files once they are released: journal entries
  // and appends held in memory go out first.
  if (!lock && !table->journal_held.empty() && !JournalWriteHeld(table)) return false;
  if (!lock && !DosWriteBehind(table->data)) return false;
  if (IsamStatus.IsamDosError == 0)
    IsamStatus.IsamDosFunction = lock ? kFnLockRegion : kFnUnlockRegion;
  platform::Env& env = platform::CurrentEnv();
  int result = lock ? env.LockRegion(table->side.handle, offset, length)
                    : env.UnlockRegion(table->side.handle, offset, length);
  if (result == platform::kDosOk) return true;
  if (IsamStatus.IsamDosError == 0) IsamStatus.IsamDosError = static_cast<int16_t>(result);
  return false;
}

uint32_t AreaLength(const IsamFile* table) {
  return static_cast<uint32_t>(table->share->area_size);
}
uint32_t OwnSlotOffset(const IsamFile* table) {
  return static_cast<uint32_t>(kStationArea + IsamStation * table->share->slot_size);
}

bool LockGate(IsamFile* table) { return Region(table, kSideGate, 1, true); }
bool UnlockGate(IsamFile* table) { return Region(table, kSideGate, 1, false); }
bool UnlockArea(IsamFile* table) { return Region(table, kStationArea, AreaLength(table), false); }
bool LockOwnSlot(IsamFile* table) {
  return Region(table, OwnSlotOffset(table), table->share->slot_size, true);
}
bool UnlockOwnSlot(IsamFile* table) {
  return Region(table, OwnSlotOffset(table), table->share->slot_size, false);
}

// Up to 21 attempts, 30 ms apart.  Refused attempts that end in success leave
// no trace in the status.
bool LockAreaWithRetries(IsamFile* table) {
  IsamStatusRecord before = IsamStatus;
  for (int attempt = 0; attempt < kAreaLockAttempts; ++attempt) {
    if (Region(table, kStationArea, AreaLength(table), true)) {
      IsamStatus = before;
      return true;
    }
    if (!SingleUser()) platform::CurrentEnv().SleepMs(kAreaLockWaitMs);
  }
  return false;
}

// Gate, then the area with retries; the gate is given back when the area is
// not obtained.  Failure: 10330.
bool LockGateAndArea(IsamFile* table) {
  if (LockGate(table)) {
    if (LockAreaWithRetries(table)) return true;
    UnlockGate(table);
  }
  Fail(kIsamWriteLockRefused);
  return false;
}

// Both unlocks are made.  Failure of either: 10340.
bool UnlockAreaAndGate(IsamFile* table) {
  bool area = UnlockArea(table);
  bool gate = UnlockGate(table);
  if (area && gate) return true;
  Fail(kIsamUnlockFailed);
  return false;
}

// ---- the side file's network layout ----------------------------------------------
// Reads the mark and this station's slot.  False when the side file has no
// network layout (short, no mark) or the read failed (status set then).
bool ReadOwnSlot(IsamFile* table, Bitmap* slot) {
  uint8_t head[kStationArea];
  if (!DosReadBlock(table->side, 0, kStationArea, head)) return false;
  if (GetU16(head + kSideMark) != kNetworkMark) return false;
  slot->assign(table->share->slot_size, 0);
  return DosReadBlock(table->side, OwnSlotOffset(table), table->share->slot_size, slot->data());
}

// Writes the network mark and ORs change into every other station's slot;
// this station's slot becomes zero.  With everything the slots are not read:
// they simply receive the change set.
bool Publish(IsamFile* table, const Bitmap& change, bool everything) {
  uint8_t mark[2];
  PutU16(mark, kNetworkMark);
  table->journal_end = 0;  // the side file is no journal of ours now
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

// Reloads what other stations changed: the headers named in the bitmap are
// read again and the cached pages of those indexes dropped; every index
// position is invalidated.  A failure sets the refill flag, so that the next
// acquisition reloads everything.
bool Refresh(IsamFile* table, const Bitmap& slot) {
  if (!TestBit(slot, SummaryBit(table))) return true;
  bool ok = true;
  if (!table->read_only) {
    static const uint8_t kZeros[16] = {};
    table->journal_end = 0;  // the side file is no journal of ours now
    ok = DosWriteBlock(table->side, OwnSlotOffset(table), table->share->slot_size, kZeros);
  }
  for (int i = 0; ok && i <= table->index_count; ++i) {
    if (!TestBit(slot, i)) continue;
    if (i > 0) DropIndexPages(table, i);
    ok = ReadHeader(table, i, nullptr);
  }
  for (int k = 1; k <= table->index_count; ++k) {
    FileDesc& d = table->desc[static_cast<size_t>(k)];
    d.position_valid = false;
    if (ok && d.used > table->slots_allocated) table->slots_allocated = d.used;
  }
  if (!ok) table->share->refill = true;
  return ok;
}

// The slot read again after it was locked, and refreshed when a writer marked
// it meanwhile.
bool RereadAndRefresh(IsamFile* table) {
  Bitmap slot;
  if (!ReadOwnSlot(table, &slot)) {
    if (Ok()) Fail(kIsamDosFailure);
    return false;
  }
  return Refresh(table, slot);
}

// Makes this station's cached view current when it takes a lock.  For writing
// the caller already holds gate and area; otherwise this takes the own slot
// (10140 when refused) and keeps it on success.
bool Acquire(IsamFile* table, bool for_writing) {
  ShareState& s = *table->share;
  if (SingleUser()) return true;
  Bitmap slot;
  bool layout = false;
  if (for_writing) {
    layout = ReadOwnSlot(table, &slot);
  } else {
    if (!LockOwnSlot(table)) {
      Fail(kIsamDosFailure);
      return false;
    }
    layout = ReadOwnSlot(table, &slot);
    if (!layout) UnlockOwnSlot(table);
  }
  if (!Ok() && IsamStatus.IsamError == kIsamDosFailure) return false;
  if (layout) {
    if (s.refill) {
      slot = AllBits(table);
      s.refill = false;
    }
    if (Refresh(table, slot)) return true;
    if (!for_writing) {
      IsamStatusRecord keep = IsamStatus;
      UnlockOwnSlot(table);
      IsamStatus = keep;
    }
    return false;
  }
  // No network layout: the side file is plain or holds a journal left by a
  // save-mode writer.  Under gate and area the journal is replayed and every
  // station told that everything changed.
  ResetStatus();
  if (!for_writing && !LockGateAndArea(table)) return false;
  Bitmap all = AllBits(table);
  bool ok = JournalReplay(table) && Refresh(table, all);
  if (ok) {
    if (for_writing && table->save_mode) {
      s.publish_everything = true;  // the side file is about to become a journal
    } else {
      ok = Publish(table, all, true);
    }
  }
  if (for_writing) return ok;
  if (!ok) {
    IsamStatusRecord keep = IsamStatus;
    UnlockAreaAndGate(table);
    IsamStatus = keep;
    return false;
  }
  if (!UnlockAreaAndGate(table)) return false;
  if (!LockOwnSlot(table)) {
    Fail(kIsamDosFailure);
    return false;
  }
  // Between the release of the area and the slot lock a writer may have come
  // and gone; its change set is in the slot.
  if (!RereadAndRefresh(table)) {
    IsamStatusRecord keep = IsamStatus;
    UnlockOwnSlot(table);
    IsamStatus = keep;
    return false;
  }
  return true;
}

// Before the write lock is released or converted: pages and headers to disk,
// the update flag cleared, and the change set published.
bool WriteBackAndPublish(IsamFile* table) {
  FileDesc& data = table->desc[0];
  if (table->save_mode) {
    // A unit never committed is undone, as if the process had died.
    if (table->unit.open && !JournalReplay(table)) return false;
    table->share->publish_everything = false;
    data.header_dirty = false;
    return Publish(table, AllBits(table), true);
  }
  if (!table->updating) return true;
  Bitmap change(table->share->slot_size, 0);
  bool everything = false;
  if (table->share->publish_everything) {
    table->share->publish_everything = false;
    change = AllBits(table);
    everything = true;
  } else {
    SetBit(change, SummaryBit(table));
    for (int i = 0; i <= table->index_count; ++i) {
      const FileDesc& d = table->desc[static_cast<size_t>(i)];
      if (d.header_dirty || d.changed) SetBit(change, i);
    }
  }
  if (!WriteBackTable(table, false)) return false;
  if (table->damaged) {
    // The flag stays set: the indexes need a rebuild.
    if (!WriteHeader(table, 0, 1)) return false;
    return Publish(table, change, everything);
  }
  if (!data.header_dirty && !data.changed) {
    DosFileAccess data_file(table->data);
    if (!WriteUpdateFlag(data_file, 0)) return false;
  } else if (!WriteHeader(table, 0, 0)) {
    return false;
  }
  // The flag on disk is 0 now: the next update must set it again.
  table->updating = false;
  return Publish(table, change, everything);
}

}  // namespace

bool NetworkPrepare(uint8_t kind) {
  switch (kind) {
    case 0:
      IsamStation = 0;
      IsamMaxStation = 0;
      return true;
    case 2:
      if (IsamStation < 1 || IsamStation > kDosLockMaxStation) return false;
      IsamMaxStation = kDosLockMaxStation;
      return true;
    default:
      // Kind 1 needs NetWare's physical record locks, which this host lacks.
      return false;
  }
}

bool NetworkExit() { return true; }

bool HoldsWriteLock(const IsamFile* table) {
  return table->share != nullptr && table->share->write_locked;
}

bool ShareEntry(IsamFile* table, bool read) {
  ShareState& s = *table->share;
  s.temporary_read_lock = false;
  if (read && !s.write_locked && !s.read_locked && !s.no_locking) {
    if (!Acquire(table, false)) {
      if (IsamStatus.IsamError == kIsamDosFailure) Fail(kIsamAutoReadLockRefused);
      return false;
    }
    s.temporary_read_lock = true;
  }
  return true;
}

void ShareExit(IsamFile* table) {
  ShareState& s = *table->share;
  if (!Ok() && IsamStatus.IsamError == kIsamDosFailure) Fail(kIsamSharedDosFailure);
  if (s.temporary_read_lock) {
    s.temporary_read_lock = false;
    if (!UnlockOwnSlot(table)) Fail(kIsamTempUnlockFailed);
  }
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

bool ShareLockGate(IsamFile* table) { return Region(table, kSideGate, 1, true); }
bool ShareUnlockGate(IsamFile* table) { return Region(table, kSideGate, 1, false); }

bool ShareWaitForArea(IsamFile* table) {
  if (!LockAreaWithRetries(table)) {
    Fail(kIsamDosFailure);
    return false;
  }
  if (!UnlockArea(table)) {
    Fail(kIsamDosFailure);
    return false;
  }
  return true;
}

bool ShareWriteLayout(IsamFile* table) { return Publish(table, AllBits(table), true); }

bool ShareHoldsLock(const IsamFile* table) {
  return !NoLocks(table) && (table->share->write_locked || table->share->read_locked);
}

void ShareLockRead(IsamFile* table) {
  if (!NoLocks(table) && !table->share->read_locked) {
    ShareState& s = *table->share;
    if (s.write_locked) {
      // Conversion: publish, give up the area, hold the own slot, then the gate.
      if (table->read_only || WriteBackAndPublish(table)) {
        if (!UnlockArea(table)) {
          Fail(kIsamUnlockFailed);
        } else if (LockOwnSlot(table)) {
          s.write_locked = false;
          if (!UnlockGate(table)) Fail(kIsamUnlockFailed);
          s.read_locked = true;
          if (IsamNetKind != 0) table->updating = false;
        } else {
          // Back to the write lock as it was.
          if (LockAreaWithRetries(table)) {
            Fail(kIsamDosFailure);
          } else {
            UnlockGate(table);
            s.write_locked = false;
            Fail(kIsamUnlockFailed);
          }
        }
      }
    } else if (Acquire(table, false)) {
      s.read_locked = true;
    }
    if (!Ok() && IsamStatus.IsamError == kIsamDosFailure) Fail(kIsamReadLockRefused);
  }
}

void ShareLockWrite(IsamFile* table) {
  if (!NoLocks(table) && !table->share->write_locked) {
    ShareState& s = *table->share;
    bool locked = false;
    if (s.read_locked) {
      // Conversion: nobody changed the table while the read lock was held.
      if (!LockGate(table)) {
        Fail(kIsamWriteLockRefused);
      } else if (!UnlockOwnSlot(table)) {
        UnlockGate(table);
        Fail(kIsamUnlockFailed);
      } else if (LockAreaWithRetries(table)) {
        s.read_locked = false;
        locked = true;
      } else if (LockOwnSlot(table)) {
        UnlockGate(table);
        Fail(kIsamWriteLockRefused);
      } else {
        // Neither lock is held any more.
        UnlockGate(table);
        s.read_locked = false;
        Fail(kIsamUnlockFailed);
      }
    } else if (LockGateAndArea(table)) {
      if (Acquire(table, true)) {
        locked = true;
      } else {
        IsamStatusRecord keep = IsamStatus;
        UnlockAreaAndGate(table);
        IsamStatus = keep;
      }
    }
    if (locked && table->save_mode && !JournalReset(table)) {
      IsamStatusRecord keep = IsamStatus;
      UnlockAreaAndGate(table);
      IsamStatus = keep;
      locked = false;
    }
    if (locked) {
      s.write_locked = true;
      for (FileDesc& d : table->desc) d.changed = false;
    }
  }
}

void ShareUnlock(IsamFile* table) {
  if (!NoLocks(table)) {
    ShareState& s = *table->share;
    if (s.write_locked) {
      if (table->read_only || WriteBackAndPublish(table)) {
        s.write_locked = false;
        if (IsamNetKind != 0) table->updating = false;
        UnlockAreaAndGate(table);
      }
    } else if (s.read_locked) {
      s.read_locked = false;
      if (!UnlockOwnSlot(table)) Fail(kIsamUnlockFailed);
    }
  }
}

bool ShareHasWriteLock(const IsamFile* table) {
  return !NoLocks(table) && table->share->write_locked;
}

bool ShareHasReadLock(const IsamFile* table) {
  return !NoLocks(table) && table->share->read_locked;
}

}  // namespace isam
