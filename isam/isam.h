// The keyed-file engine: fixed-length record tables with up to ten B-tree indexes,
// variable-length records kept as chains of records, shared access and journalling.
//
// Every operation resets IsamStatus on entry and leaves its outcome there; callers
// test IsamStatus.IsamOK after each call and read IsamStatus.IsamError when it is
// false.  The engine never throws and never prints.  All file I/O goes through
// platform::CurrentEnv(); page buffers and descriptors are taken from the notional
// heap (platform::HeapTake).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// ---- status -------------------------------------------------------------------
struct IsamStatusRecord {
  bool IsamOK = true;
  int16_t IsamError = 0;         // code of the last failure, 0 on success
  int16_t IsamDosError = 0;      // first DOS result since the last reset
  uint16_t IsamDosFunction = 0;  // DOS function (AH<<8 | AL) of the last call
};
extern IsamStatusRecord IsamStatus;

// Error codes.
enum IsamErrorCode : int16_t {
  kIsamCreatePathNotFound = 9900,
  kIsamTooManyOpenFiles = 9901,
  kIsamFileNotFound = 9903,
  kIsamInvalidHandle = 9904,
  kIsamInvalidAccess = 9908,
  kIsamTooFewBuffers = 10000,
  kIsamAddRecordUndone = 10001,
  kIsamDeleteRecordUndone = 10002,
  kIsamAddKeyUndone = 10003,
  kIsamDeleteKeyUndone = 10004,
  kIsamNeedsRebuild = 10010,  // index file unusable or update flag set
  kIsamRecordTooShort = 10020,
  kIsamNoMemoryFileDescs = 10030,
  kIsamTooManyIndexes = 10050,
  kIsamBadKeyLength = 10055,
  kIsamHeaderTooManyIndexes = 10060,
  kIsamShortRead = 10070,
  kIsamShortWrite = 10075,
  kIsamCloseNotOpen = 10080,
  kIsamNoMemoryCreate = 10090,
  kIsamNoMemoryOpen = 10100,
  kIsamDriveNotReady = 10110,
  kIsamPageSizeKeyRange = 10120,
  kIsamPageSizeNotWhole = 10121,
  kIsamKeyTooLong = 10125,
  kIsamWriteRecordZero = 10130,
  kIsamDeleteRecordZero = 10135,
  kIsamDosFailure = 10140,
  kIsamCommitNoDuplicate = 10150,
  kIsamCloseFailed = 10160,
  kIsamBadKeyNumber = 10164,
  kIsamReplayFailed = 10180,
  kIsamFindNotFound = 10200,
  kIsamSearchNotFound = 10210,
  kIsamDeleteKeyNotFound = 10220,
  kIsamKeyExists = 10230,
  kIsamEndOfIndex = 10250,
  kIsamPositionLost = 10255,
  kIsamNoSmallerKey = 10260,
  kIsamNearDirectionZero = 10270,
  kIsamBadNetKind = 10310,
  kIsamNetExitFailed = 10315,
  kIsamCloseUnlockFailed = 10322,
  kIsamWriteLockRefused = 10330,
  kIsamReadLockRefused = 10332,
  kIsamUnlockFailed = 10340,
  kIsamTempUnlockFailed = 10341,
  kIsamGateReleaseFailed = 10342,
  kIsamGateBusy = 10355,
  kIsamNoMemoryShare = 10356,
  kIsamSharedDosFailure = 10397,
  kIsamNoWriteLock = 10398,
  kIsamAutoReadLockRefused = 10399,
  kIsamReplayReadOnly = 10430,
  kIsamSideFileRefused = 10440,
  kIsamBadHandle = 10445,
  kIsamAlreadyStarted = 10450,
  kIsamNotStarted = 10455,

  // Damaged or misused files and arguments (class 4).  None of these leaves a
  // structure changed in memory; a damaged table stays damaged on disk.
  kIsamDamagedPage = 10500,       // page item count above 62, key longer than K
  kIsamBadPointer = 10501,        // page, child, root or free-chain link outside the file
  kIsamTreeTooDeep = 10502,       // descent deeper than 8 levels (a looping tree)
  kIsamDamagedHeader = 10503,     // header with impossible values
  kIsamDamagedVarRecord = 10504,  // section length out of range, chain too long or looping
  kIsamBadRecordNumber = 10505,   // record number negative or beyond 32-bit positions
  kIsamBufferTooSmall = 10506,    // caller's buffer shorter than the record, or no/too
                                  // small section buffer
  kIsamValueTooLong = 10507,      // variable-length value above 65535 bytes
  kIsamNotImplemented = 10508,    // not available in this build (no longer reported)
  kIsamUnitMisuse = 10509,        // unit of work outside save mode; in one: a value update, or
                                  // a deletion of a record beginning with -2
};

// 0 none, 1 not found, 2 busy (retry later), 3 update failed and was undone, 4 other.
int IsamFailureClass();

// ---- engine globals -------------------------------------------------------------
extern uint8_t IsamNetKind;      // 0 single user, 1 NetWare, 2 DOS region locks
extern uint16_t IsamStation;     // 1..250 for kind 2 (set before IsamStartup), else 0
extern uint16_t IsamMaxStation;  // highest station number of the network kind

// Starts the engine: prepares the network kind and takes page buffers from the
// notional heap, leaving `reserve` bytes (reserve >= 0x40000000: exactly 8
// buffers, reserve - 0x40000000 left).  Returns the number of buffers (0 on failure).
int32_t IsamStartup(uint8_t net_kind, int32_t reserve, uint16_t unused = 0);
// Closes every open table, frees the page buffers, ends the network kind.
void IsamShutdown();
// For the program's exit handler: closes every open table when started (the
// buffers stay).  Does not change the started state.
void IsamExitStep();

// ---- tables ------------------------------------------------------------------------
struct IsamFile;  // an open table; the caller holds the pointer as its handle

struct IsamKeyDesc {
  uint8_t key_length = 0;  // 1..30
  uint8_t duplicates = 0;  // 1: equal keys allowed, ordered by record number
};
using IsamKeyDescs = std::array<IsamKeyDesc, 10>;  // entry k-1 describes index k

// Creates the data file (and the index file when index_count > 0); leaves nothing open.
void IsamCreateTable(std::string_view name, int32_t record_length, uint16_t index_count,
                     const IsamKeyDescs& keys);
void IsamOpenTable(IsamFile** table, std::string_view name, bool read_only, bool no_locking,
                   bool save_mode, bool shared);
// Closes the table and sets *table to nullptr.
void IsamCloseTable(IsamFile** table);
// Writes what a close writes, the table staying open: on a table neither
// shared on a network, in save mode nor read-only, its dirty pages (kept in
// the buffer ring, clean), its dirty index headers, then the data header with
// the update flag 0.  The next update sets the flag again.
void IsamFlushTable(IsamFile* table);
bool IsamTableIsOpen(IsamFile* table);
bool IsamIsShared(IsamFile* table);
int32_t IsamKeyCount(IsamFile* table, int key_nr);

// ---- fixed-length records (buffers of at least the record length) -------------------
void IsamAddRecord(IsamFile* table, int32_t* record, std::span<const uint8_t> buffer);
void IsamDeleteRecord(IsamFile* table, int32_t record);
void IsamReadRecord(IsamFile* table, int32_t record, std::span<uint8_t> buffer,
                    bool no_lock = false);
void IsamWriteRecord(IsamFile* table, int32_t record, std::span<const uint8_t> buffer,
                     bool no_lock = false);
// IsamWriteRecord without the commit of the data file that save mode makes
// after it: for a record that a power cut may take back because the caller
// rebuilds it after a crash anyway.  The next commit of the file syncs it.
void IsamWriteRecordUnsynced(IsamFile* table, int32_t record, std::span<const uint8_t> buffer);

// ---- keys (at most 30 bytes; longer keys are cut to 30) ------------------------------
void IsamAddKey(IsamFile* table, int key_nr, int32_t record, std::string_view key);
// In an index without duplicates the record number is not compared.
void IsamDeleteKey(IsamFile* table, int key_nr, int32_t record, std::string_view key);
// Exact lookup (with duplicates: the entry with the lowest record number).
void IsamFindKey(IsamFile* table, int key_nr, int32_t* record, std::string_view key);
// First entry at or after *key.
void IsamSearchKey(IsamFile* table, int key_nr, int32_t* record, std::string* key);
// The entry (*key, *record), else the next greater (direction > 0) or the next
// smaller (direction < 0) one.
void IsamNearKey(IsamFile* table, int key_nr, int32_t* record, std::string* key, int16_t direction);
// The entry after the current position of the index; at the end 10250, and the
// following call starts again at the first entry.  *key and *record are read only
// when the position must be re-found after an update.
void IsamNextKey(IsamFile* table, int key_nr, int32_t* record, std::string* key);

// ---- variable-length records -----------------------------------------------------------
// One section buffer shared by all calls; at least the record length of every
// table used with these operations.  Taken from the notional heap.
bool IsamAllocSectionBuffer(uint16_t size);
void IsamFreeSectionBuffer();
void IsamAddVarRecord(IsamFile* table, int32_t* record, std::span<const uint8_t> value);
// *length: in the capacity (cut to value.size()), out the bytes delivered.
void IsamReadVarRecord(IsamFile* table, int32_t record, std::span<uint8_t> value, uint16_t* length);
// Reads up to 65520 bytes; value is resized to the bytes delivered.
void IsamReadVarRecordAll(IsamFile* table, int32_t record, std::vector<uint8_t>* value);
void IsamDeleteVarRecord(IsamFile* table, int32_t record);
// Replaces the value; the first section keeps its record number.
void IsamUpdateVarRecord(IsamFile* table, int32_t record, std::span<const uint8_t> value);

// ---- units of work (tables opened with SaveMode) ------------------------------------------
// The record adds and deletions, key adds and key deletes between IsamBeginUnit
// and IsamCommitUnit share one journal: until the commit, a crash, or an update
// that fails, leaves the table as it was before the unit (the failed update
// reports its undone code, 10001 to 10004, and the unit is over), deleted
// records with their bytes and the free chains in their order included.
// Invariants the journal relies on:
// - Records and pages are taken from the free chain as outside a unit, in the
//   same order, except that a slot freed in the unit is not taken again in it:
//   while one heads the chain the file is extended instead.  (Purge in one
//   unit, store in the next, and the store reuses what the purge freed.)
// - Each file's header is journalled once, as before the unit; the link of a
//   slot the unit takes from the chain, and the first four bytes of a record
//   it deletes, are journalled before they are overwritten, each with a
//   closing entry that puts the header back as before the unit.  Every entry
//   is in the board's journal format, so any engine that replays a journal
//   left behind undoes the unit.
// - A record whose first four bytes hold -2 cannot be deleted in a unit
//   (10509; nothing changed, the unit goes on): that value cannot be journalled.
// IsamUpdateVarRecord is refused in a unit (10509): it rewrites the value's
// first section in place, which no journal entry covers.  A unit on a table
// not in save mode is refused likewise.  Records written with IsamWriteRecord
// are not journalled either: a caller writes such a record so that it is true
// whether the unit is undone or not, or finds out from IsamReplayCount that a
// journal was replayed; in save mode such a write reaches the disk with the
// unit's commit rather than with one of its own.  On a Shared table the unit
// lies within one write lock.  Releasing the lock or closing the table before
// the commit undoes the unit.
void IsamBeginUnit(IsamFile* table);
void IsamCommitUnit(IsamFile* table);
// How many journals this station replayed on the table since it opened it: at
// the open, at a lock that found a journal left by another station, after an
// update that failed, or when a unit was undone by an unlock.  0 on failure.
int32_t IsamReplayCount(IsamFile* table);

// ---- locks (tables opened Shared) -------------------------------------------------------
// A table without share state or opened with NoLocking: they do nothing and
// succeed, and the Has* queries are false.  On the single-user engine (kind 0)
// they lock nothing but keep the flags: updates of a Shared table need
// IsamLockWrite, and releasing or converting the write lock writes the table's
// pages and headers and clears the update flag on disk.  On the region-lock
// network (kind 2) the write lock excludes every other station (10330 after 21
// attempts 30 ms apart), read locks share; every lock reloads what other
// stations changed since this station's last lock.  Kind 1 (NetWare) has no host
// service: IsamStartup refuses it with 10310.
void IsamLockRead(IsamFile* table);
void IsamLockWrite(IsamFile* table);
void IsamUnlock(IsamFile* table);
bool IsamHasWriteLock(IsamFile* table);
bool IsamHasReadLock(IsamFile* table);
