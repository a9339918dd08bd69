// A conference's message base: creating it, opening it, numbering and storing
// messages, keying them, removing them, keeping the status record true, and
// reading and rewriting stored messages.
//
// Board nodes and other tool runs use the same files at once.  Every change is
// made under the table's write lock; the status record (record 1) is the one
// point where stations agree on numbers, so in a shared base it is read again
// under the lock before it is changed and written back before the lock goes.
//
// Failures the run cannot go on from are returned (common/failure.h) with the
// texts and codes the board's tools report; a busy table is waited out
// (table_retry.h), and one that stays busy is a soft failure.  After a
// failure the base is left as the failing step left it (a lock still held,
// a unit not committed): the program ends the run, and the exit handler's
// engine stop releases it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/table_retry.h"
#include "msgbase/message_base_files.h"
#include "msgbase/message_header.h"
#include "msgbase/message_schema.h"

struct IsamFile;

namespace corvale {

// A stored message as read back.  bytes is the whole stored value (header and
// text), so that a header can be rewritten with every other byte unchanged.
struct StoredMessage {
  MessageHeader header;
  std::vector<uint8_t> bytes;
  // The TextLength bytes after the header (valid after a full read that
  // answered kOk).
  std::span<const uint8_t> Text() const;
};

enum class NumberLookup { kKeyed, kAbsent, kEngineError };

enum class MessageRead {
  kOk,
  kEngineError,       // the engine failed; IsamStatus holds its code
  kTooShort,          // fewer than 247 bytes stored: no whole header
  kTextBeyondRecord,  // TextLength reaches past the stored bytes (full read only)
};

// Outcome of adding or deleting a message's keys: per index (1..6) 0 when done
// or not attempted, else the engine's code.
struct KeyResults {
  std::array<int16_t, kMessageIndexCount + 1> error{};
  bool AllDone() const;
};

// A message to be removed: its first section and the keys it has (made from
// its header as stored).
struct RemovalEntry {
  int32_t record = 0;
  uint16_t msg_flags = 0;  // as stored: a message marked deleted is not counted
  MessageKeySet keys;
};

class MessageBase {
 public:
  MessageBase(std::string_view message_dir, uint16_t conference, bool board_is_35);
  ~MessageBase();  // closes the table when open (unchecked)
  MessageBase(const MessageBase&) = delete;
  MessageBase& operator=(const MessageBase&) = delete;

  const std::string& name() const { return name_; }  // base name, no extension
  std::string data_file() const;
  const std::string& label() const { return label_; }  // "MSG007: " for locks
  uint16_t conference() const { return conference_; }
  bool board_is_35() const { return board_is_35_; }

  // The data file exists (a conference has a base exactly then).
  Result<bool> Exists() const;
  // Creates the base under this station's private name and renames it into
  // place; a station that loses the race removes its own files.  Fails on an
  // engine failure ("Unable to create conference nnn message database",
  // engine code) or when the status record is not record 1 (10075).  Needs
  // the engine started and a section buffer.
  Status Create(uint16_t station);
  // Create when missing.
  Status CreateIfMissing(uint16_t station);

  // OpenTableWithRetry (shared when the board's network kind is not 0).  The
  // engine stop of the exit handler releases and closes it while it is open.
  Status Open();
  // From the next Open: the table in save mode, and BeginUnit/CommitUnit group
  // updates into units of work, so that a process killed in the middle of one
  // leaves the base as before it (the next station's open or lock replays the
  // journal) and never with the update flag set.  Without it they do nothing.
  void UseUnitsOfWork() { units_wanted_ = true; }
  // The open table is in save mode and takes units of work.
  bool in_units() const { return units_; }
  // Under the write lock.
  Status BeginUnit();
  // failure_text with the engine's code when the unit's writes fail (the
  // engine has then undone it).
  Status CommitUnit(std::string_view failure_text);
  // Closes the table (result left in IsamStatus).
  void Close();
  // Writes what Close writes, the table staying open (result left in
  // IsamStatus).
  void Flush();
  bool is_open() const { return table_ != nullptr; }
  IsamFile* table() const { return table_; }

  // ---- locks (label() in the failure report) ---------------------------------
  // LockTableForUpdate: a read lock held at the call may be given up while
  // waiting (the answer says so), and what was read under it read again.
  Result<LockContinuity> LockForUpdate();
  Status LockForReading();  // its read-lock form
  void Unlock();            // IsamUnlock (result left in IsamStatus)

  // ---- status record -----------------------------------------------------------
  // The copy in memory.  Current after RefreshStatus, ResyncStatus and every
  // change made through this object.
  const MessageStatusRecord& status() const { return status_; }
  // Reads record 1 again when the table is shared (other stations change it)
  // or not read yet.  "BTree Isam Error" on failure.
  Status RefreshStatus();
  // Writes record 1 from memory; "Btree Isam Error" on failure.
  Status WriteStatus();
  // Inside a unit of work, before its commit: record 1 as committed holds it,
  // with the HighestNumber of the copy in memory.  The record is no part of
  // the journal: a unit undone after this write leaves the counts true and
  // the numbers it gave out unused (never given again).  After the commit
  // WriteCountsAfterCommit writes the rest.
  Status WriteNumbersGivenOut(const MessageStatusRecord& committed);
  // Right after a unit's commit: record 1 from memory, counts included.  Not
  // synced on its own: a power cut that takes it back leaves the counts of
  // the last commit behind, as a crash just before this write would, for the
  // next resync; the next commit or resync syncs it.
  Status WriteCountsAfterCommit();
  // Recomputes ActiveCount, HighestNumber (upward only) and LowestNumber from
  // the indexes under the write lock and writes record 1.
  Status ResyncStatus();

  // ---- storing -------------------------------------------------------------------
  // Under the write lock with the status current (RefreshStatus): gives the
  // message the next number (a failure with 500 at 65535), stores header and
  // text as one record (TextLength set from text) and counts it active in the
  // copy in memory; the caller writes the status record.  header->MsgNumber
  // is set.  Returns the record.
  Result<int32_t> AssignAndStore(MessageHeader* header, std::span<const uint8_t> text);
  // The whole step for one message: lock, unit, RefreshStatus, AssignAndStore,
  // status written in a shared base, commit, unlock.
  Result<int32_t> StoreMessage(MessageHeader* header, std::span<const uint8_t> text);

  // Looks number up in the number index (*record set when keyed, record may
  // be null).
  NumberLookup FindNumber(uint16_t number, int32_t* record = nullptr);
  // The number of the first entry of the number index at or after from
  // (direction 1), or at or before it (-1); nothing when there is none.
  // "BTree Isam Error" when the index cannot be read.
  Result<std::optional<uint16_t>> NearNumber(uint16_t from, int16_t direction);
  // LowestNumber of the copy in memory from the first number key (unchanged
  // when the index is empty).
  Status SetLowestFromIndex();

  // Under the write lock: adds the keys of a stored message (only index
  // only_index when not 0).  Results are returned, not acted on.
  KeyResults AddKeys(int32_t record, const MessageKeySet& keys, int only_index = 0);
  // Under the write lock: deletes the keys the messages have (indexes 1 to 4
  // of all, then 5, then 6), then their records; in the copy in memory
  // ActiveCount goes down by one per removed message that was not marked
  // deleted and LowestNumber follows the number index (the caller writes the
  // status record; the status is read first in a shared base).  In a unit of
  // work a failed deletion is a failure (the unit is undone).  Returns the
  // messages whose record was deleted.
  Result<int> RemoveMessages(std::span<const RemovalEntry> entries);

  // ---- reading and rewriting -----------------------------------------------------
  // Reads the message at record: the header only (247 bytes) or the whole
  // record.  Damaged contents give a result other than kOk, never a read
  // outside the stored bytes.
  MessageRead ReadMessage(int32_t record, StoredMessage* message, bool header_only = false);
  // Under the write lock, for a message read whole (kOk): writes
  // message.header over the stored header and the record back at its length
  // (every other byte as read).  False on an engine failure (IsamStatus).
  bool RewriteHeader(int32_t record, StoredMessage* message);

 private:
  std::string message_dir_;
  uint16_t conference_;
  bool board_is_35_;
  bool units_wanted_ = false;
  bool units_ = false;  // the open table is in save mode
  std::string name_;
  std::string label_;
  IsamFile* table_ = nullptr;
  bool status_read_ = false;
  MessageStatusRecord status_;
  std::vector<uint8_t> value_;  // a message as stored, reused from one to the next
};

// Reads a message from any open message table (for tools that have no
// MessageBase, such as the checks).
MessageRead ReadStoredMessage(IsamFile* table, int32_t record, StoredMessage* message,
                              bool header_only = false);

}  // namespace corvale
