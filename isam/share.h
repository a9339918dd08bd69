// Shared access: network kinds, lock state and change notification of tables
// opened Shared.
//
// Kind 0 (single user) keeps the lock flags only: nothing else can change a
// table behind this station.  Kind 2 takes region locks on the side file
// through the platform layer: the gate byte (opening a table, holding the write
// lock), the station area (the write lock) and one slot per station (its read
// lock); each slot also holds the station's change bitmap.  Kind 1 (NetWare
// physical record locks) has no host service and fails start-up.
#pragma once

#include <cstdint>

#include "isam/engine.h"

namespace isam {

// Start-up preparation of a network kind (sets IsamMaxStation; kind 0 also
// sets IsamStation to 0).  False for kind 1, for unknown kinds and for kind 2
// without a station number of 1..250.
bool NetworkPrepare(uint8_t kind);
// The network exit step of the current kind.
bool NetworkExit();

// Entry check step: clears the temporary-read-lock flag and, with read, takes
// the temporary read lock when no lock is held (10399 when refused).
bool ShareEntry(IsamFile* table, bool read);
// Exit check step: maps 10140 to 10397 and releases a temporary read lock
// (10341 when that fails).
void ShareExit(IsamFile* table);

// Allocates the share state of an open (10356 when memory is short).
bool ShareCreate(IsamFile* table, bool no_locking);
void ShareDestroy(IsamFile* table);
// Open: lock and unlock the gate byte (one attempt each); write the network
// layout over a plain side file.
bool ShareLockGate(IsamFile* table);
bool ShareUnlockGate(IsamFile* table);
bool ShareWriteLayout(IsamFile* table);
// Open of a side file holding a journal: waits, by locking the station area
// with retries and releasing it again, until no other station holds a lock.
bool ShareWaitForArea(IsamFile* table);
// A lock is held (a close releases it first).
bool ShareHoldsLock(const IsamFile* table);
bool HoldsWriteLock(const IsamFile* table);

// The locks of IsamLockRead, IsamLockWrite and IsamUnlock, after their entry
// checks.
void ShareLockRead(IsamFile* table);
void ShareLockWrite(IsamFile* table);
void ShareUnlock(IsamFile* table);
bool ShareHasWriteLock(const IsamFile* table);
bool ShareHasReadLock(const IsamFile* table);

// Lock retries of the station area.
inline constexpr int kAreaLockAttempts = 21;
inline constexpr uint32_t kAreaLockWaitMs = 30;

}  // namespace isam
