// Shared access: network kinds, lock state and change notification of tables
// opened Shared.  The single-user engine keeps the lock flags only.
#pragma once

#include <cstdint>

#include "isam/engine.h"

namespace isam {

// Start-up preparation of a network kind (sets IsamMaxStation and IsamStation).
bool NetworkPrepare(uint8_t kind);
// The network exit step of the current kind.
bool NetworkExit();

// Entry check step: clears the temporary-read-lock flag and, with read, takes
// the temporary read lock when no lock is held.
bool ShareEntry(IsamFile* table, bool read);
// Exit check step: maps 10140 to 10397 and releases a temporary read lock.
void ShareExit(IsamFile* table);

// Allocates the share state of an open (10356 when memory is short).
bool ShareCreate(IsamFile* table, bool no_locking);
void ShareDestroy(IsamFile* table);
// Open: lock and unlock the gate byte; write the network layout over a plain
// side file.
bool ShareLockGate(IsamFile* table);
bool ShareUnlockGate(IsamFile* table);
bool ShareWriteLayout(IsamFile* table);
// Close: releases a held lock.
bool ShareReleaseAtClose(IsamFile* table);
bool HoldsWriteLock(const IsamFile* table);

}  // namespace isam
