/*
 * Manages one conference's message base as an ISAM table. It creates the table under a per-station
 * temporary name and renames it into place, opens it, and keeps an in-memory copy of the status
 * record with the highest number, the lowest number and the active count. Each engine call reports
 * only through the global IsamStatus, so each check must come right after its call. StoreMessage
 * takes the update lock and a unit of work, refreshes the status, assigns the next number, and
 * writes the status back only in shared tables. ResyncStatus rebuilds the counts from the indexes,
 * and RemoveMessages removes keys before records.
 */
#include "msgbase/message_base.h"

#include <algorithm>
#include <optional>

#include "common/board.h"
#include "common/engine_error.h"
#include "common/keys.h"
#include "common/node_identity.h"
#include "common/table_retry.h"
#include "common/text_utils.h"
#include "isam/isam.h"
#include "platform/env.h"

namespace corvale {
namespace {

constexpr std::string_view kReadStatusFailure = kEngineErrorText;
constexpr std::string_view kWriteStatusFailure = "Btree Isam Error";
// A status read cut short by another station's write is tried once more
// after 500 to 999 ms.
constexpr uint32_t kShortReadWaitMs = 500;
constexpr uint32_t kShortReadWaitRandomMs = 500;

std::string ThreeDigits(uint16_t conference) { return MessageBaseStem(conference).substr(3); }

Failure EngineFailure(std::string_view text) {
  // The code is taken from IsamStatus.IsamError, so this must be called before any further engine
  // call overwrites it.
  return Failure::Fatal(std::string(text), IsamStatus.IsamError);
}

// Nothing when the last engine call went through, else its failure.
Status EngineStatus(std::string_view failure_text) {
  if (IsamStatus.IsamOK) return {};
  return EngineFailure(failure_text);
}

// The renames that put a station's freshly created base into place.  A rename
// never replaces a file, so a station that finds another's base already there
// removes its own files instead.
void RenameIntoPlace(const std::string& temp, const std::string& final_name) {
  platform::Env& env = platform::CurrentEnv();
  const std::string temp_side = MessageSideFileName(temp);
  // When the data file cannot be renamed, every temporary file is deleted. The index rename that
  // follows then fails because its source is gone, and its deletes remove nothing.
  if (env.Rename(MessageDataFileName(temp), MessageDataFileName(final_name)) != 0) {
    env.Delete(MessageDataFileName(temp));
    env.Delete(MessageIndexFileName(temp));
    if (FileExists(temp_side)) env.Delete(temp_side);
  }
  if (env.Rename(MessageIndexFileName(temp), MessageIndexFileName(final_name)) != 0) {
    env.Delete(MessageIndexFileName(temp));
    if (FileExists(temp_side)) env.Delete(temp_side);
  }
  if (FileExists(temp_side) && env.Rename(temp_side, MessageSideFileName(final_name)) != 0) {
    env.Delete(temp_side);
  }
}

uint16_t ClampedCount(int32_t count) {
  // The clamp keeps a negative or oversized difference of key counts from wrapping in 16 bits.
  return static_cast<uint16_t>(std::clamp<int32_t>(count, 0, 0xFFFF));
}

}  // namespace

std::span<const uint8_t> StoredMessage::Text() const {
  // A record shorter than a header has no text. Otherwise the length is the smaller of TextLength
  // and the bytes after the header, so a TextLength of 100 with only 60 bytes stored yields those
  // 60 bytes.
  if (bytes.size() < msghdr::kSize) return {};
  size_t length = std::min<size_t>(header.TextLength, bytes.size() - msghdr::kSize);
  return std::span<const uint8_t>(bytes).subspan(msghdr::kSize, length);
}

bool KeyResults::AllDone() const {
  // True only when no index recorded an engine error.
  return std::all_of(error.begin(), error.end(), [](int16_t e) { return e == 0; });
}

MessageRead ReadStoredMessage(IsamFile* table, int32_t record, StoredMessage* message,
                              bool header_only) {
  message->bytes.clear();
  if (header_only) {
    // A header-only read asks for at most kSize bytes. length comes back as the count actually
    // read, and a failed read leaves the buffer empty.
    message->bytes.resize(msghdr::kSize);
    uint16_t length = static_cast<uint16_t>(msghdr::kSize);
    IsamReadVarRecord(table, record, message->bytes, &length);
    message->bytes.resize(IsamStatus.IsamOK ? length : 0);
  } else {
    IsamReadVarRecordAll(table, record, &message->bytes);
  }
  if (!IsamStatus.IsamOK) return MessageRead::kEngineError;
  if (message->bytes.size() < msghdr::kSize) return MessageRead::kTooShort;
  message->header = DecodeMessageHeader(message->bytes);
  // Only a full read checks that the text fits inside the record; a header-only read never holds
  // the text.
  if (!header_only && msghdr::kSize + message->header.TextLength > message->bytes.size()) {
    return MessageRead::kTextBeyondRecord;
  }
  return MessageRead::kOk;
}

MessageBase::MessageBase(std::string_view message_dir, uint16_t conference, bool board_is_35)
    : message_dir_(message_dir),
      conference_(conference),
      board_is_35_(board_is_35),
      name_(MessageBaseName(message_dir, conference)),
      label_(MessageBaseStem(conference) + ": ") {}

MessageBase::~MessageBase() {
  // The table is unregistered before it is closed, so the registry never holds table_ after the
  // table is closed.
  UnregisterEngineTable(&table_);
  if (table_ != nullptr) IsamCloseTable(&table_);
}

std::string MessageBase::data_file() const { return MessageDataFileName(name_); }

Result<bool> MessageBase::Exists() const { return BaseFileExists(data_file()); }

Status MessageBase::Create(uint16_t station) {
  const std::string temp = TemporaryBaseName(message_dir_, station, conference_);
  IsamCreateTable(temp, static_cast<int32_t>(kMessageRecordLength),
                  static_cast<uint16_t>(kMessageIndexCount), MessageIndexDescs(board_is_35_));
  CORVALE_RETURN_IF_FAILED(EngineStatus("Unable to create conference " + ThreeDigits(conference_) +
                                        " message database"));
  IsamFile* table = nullptr;
  CORVALE_RETURN_IF_FAILED(OpenTableWithRetry(&table, temp));
  // Just opened: no read lock to give up.
  CORVALE_RETURN_IF_FAILED(LockTableForUpdate(label_, table));
  MessageStatusRecord status = NewStatusRecord();
  int32_t record = 0;
  IsamAddRecord(table, &record, status.bytes);
  // The first record added must get the status record number; any other number, like an engine
  // failure, is reported with kIsamShortWrite.
  if (!IsamStatus.IsamOK || record != static_cast<int32_t>(kStatusRecordNumber)) {
    return Failure::Fatal("Unable to add message status record.", kIsamShortWrite);
  }
  IsamUnlock(table);
  // The table is unlocked and closed before its files are renamed into place under the base's
  // name.
  IsamCloseTable(&table);
  RenameIntoPlace(temp, name_);
  return {};
}

Status MessageBase::CreateIfMissing(uint16_t station) {
  const Result<bool> exists = Exists();
  CORVALE_RETURN_IF_FAILED(exists);
  // An existing base is left untouched, and a failed existence check is passed on without creating
  // anything.
  if (exists.value()) return {};
  return Create(station);
}

Status MessageBase::Open() {
  // The choice of units is fixed at open, so the table's save mode and BeginUnit/CommitUnit agree
  // for as long as the table stays open.
  units_ = units_wanted_;
  CORVALE_RETURN_IF_FAILED(OpenTableWithRetry(&table_, name_, /*save_mode=*/units_));
  RegisterEngineTable(&table_, TableRelease::kUnlockThenClose);
  return {};
}

Status MessageBase::BeginUnit() {
  // Without units, both BeginUnit and CommitUnit succeed and do nothing.
  if (!units_) return {};
  IsamBeginUnit(table_);
  return EngineStatus(kReadStatusFailure);
}

Status MessageBase::CommitUnit(std::string_view failure_text) {
  if (!units_) return {};
  IsamCommitUnit(table_);
  return EngineStatus(failure_text);
}

void MessageBase::Close() {
  // The status copy stays: in a single-user table record 1 is written only
  // by the status resync, so across a close and reopen the copy is current.
  if (table_ != nullptr) IsamCloseTable(&table_);
}

void MessageBase::Flush() {
  if (table_ != nullptr) IsamFlushTable(table_);
}

Result<LockContinuity> MessageBase::LockForUpdate() { return LockTableForUpdate(label_, table_); }
Status MessageBase::LockForReading() { return LockTableForReading(label_, table_); }
void MessageBase::Unlock() { IsamUnlock(table_); }

Status MessageBase::RefreshStatus() {
  // In a table that is not shared, the copy is read only once. A shared table is re-read on every
  // call, because other stations may have written record 1.
  if (status_read_ && !IsamIsShared(table_)) return {};
  IsamReadRecord(table_, static_cast<int32_t>(kStatusRecordNumber), status_.bytes);
  CORVALE_RETURN_IF_FAILED(EngineStatus(kReadStatusFailure));
  status_read_ = true;
  return {};
}

Status MessageBase::WriteStatus() {
  IsamWriteRecord(table_, static_cast<int32_t>(kStatusRecordNumber), status_.bytes);
  return EngineStatus(kWriteStatusFailure);
}

Status MessageBase::WriteCountsAfterCommit() {
  IsamWriteRecordUnsynced(table_, static_cast<int32_t>(kStatusRecordNumber), status_.bytes);
  return EngineStatus(kWriteStatusFailure);
}

Status MessageBase::WriteNumbersGivenOut(const MessageStatusRecord& committed) {
  MessageStatusRecord record = committed;
  // The committed counts are written with the in-memory highest number. If the committed record
  // says 40 and 42 numbers have been given out, 42 is written, so 41 and 42 are never given again.
  record.SetHighestNumber(status_.HighestNumber());
  IsamWriteRecord(table_, static_cast<int32_t>(kStatusRecordNumber), record.bytes);
  return EngineStatus(kWriteStatusFailure);
}

Status MessageBase::ResyncStatus() {
  // In a single-user base the numbers assigned since the last write are only
  // in memory; they must survive the re-read, or a removed last message
  // would let its number be given again.
  const uint16_t assigned = status_read_ ? status_.HighestNumber() : 0;
  CORVALE_RETURN_IF_FAILED(LockForUpdate());
  IsamReadRecord(table_, static_cast<int32_t>(kStatusRecordNumber), status_.bytes);
  // Only a short read gets one retry, after a wait of 500 ms plus Random(500). Any other error, or
  // a second failure, goes to EngineStatus.
  if (!IsamStatus.IsamOK && IsamStatus.IsamError == kIsamShortRead) {
    platform::Env& env = platform::CurrentEnv();
    env.SleepMs(kShortReadWaitMs + env.Random(kShortReadWaitRandomMs));
    IsamReadRecord(table_, static_cast<int32_t>(kStatusRecordNumber), status_.bytes);
  }
  CORVALE_RETURN_IF_FAILED(EngineStatus(kReadStatusFailure));
  status_read_ = true;
  // If memory says 45 and the disk says 43, 45 is kept.
  if (assigned > status_.HighestNumber()) status_.SetHighestNumber(assigned);

  // The active count is number keys minus deleted keys, for example 120 - 20 = 100.
  status_.SetActiveCount(ClampedCount(IsamKeyCount(table_, msgindex::kNumber) -
                                      IsamKeyCount(table_, msgindex::kDeleted)));
  // A failed read is no empty index: the record must not be written from it.
  const Result<std::optional<uint16_t>> last = NearNumber(0xFFFF, -1);
  CORVALE_RETURN_IF_FAILED(last);
  // Searching down from 0xFFFF finds the largest number in the index, which raises the highest
  // number only if it is above the current one.
  if (last.value() && *last.value() > status_.HighestNumber()) {
    status_.SetHighestNumber(*last.value());
  }
  CORVALE_RETURN_IF_FAILED(SetLowestFromIndex());

  // The update lock taken at the start is held until the record has been written.
  CORVALE_RETURN_IF_FAILED(WriteStatus());
  Unlock();
  return {};
}

Result<int32_t> MessageBase::AssignAndStore(MessageHeader* header, std::span<const uint8_t> text) {
  if (!status_read_) CORVALE_RETURN_IF_FAILED(RefreshStatus());
  // 65535 is the last number a message can get; going on would wrap to 0. The failure has code
  // 500.
  if (status_.HighestNumber() == 0xFFFF) {
    return Failure::Fatal("Highest possible message number has been reached in conference " +
                              ThreeDigits(conference_),
                          500);
  }
  const uint16_t number = static_cast<uint16_t>(status_.HighestNumber() + 1);
  header->MsgNumber = number;
  // Text longer than 65535 bytes is cut to 65535, and the record holds the header plus exactly
  // TextLength bytes.
  header->TextLength = static_cast<uint16_t>(std::min<size_t>(text.size(), 0xFFFF));

  value_.resize(msghdr::kSize + header->TextLength);
  EncodeMessageHeader(*header, value_);
  std::copy_n(text.begin(), header->TextLength, value_.begin() + msghdr::kSize);
  int32_t record = 0;
  IsamAddVarRecord(table_, &record, value_);
  CORVALE_RETURN_IF_FAILED(
      EngineStatus("Error adding a new message in conference " + ThreeDigits(conference_)));
  // The counts change only after the add succeeded. In a table that is not shared, they stay in
  // memory until a later status write.
  status_.SetHighestNumber(number);
  status_.SetActiveCount(static_cast<uint16_t>(status_.ActiveCount() + 1));
  return record;
}

Result<int32_t> MessageBase::StoreMessage(MessageHeader* header, std::span<const uint8_t> text) {
  CORVALE_RETURN_IF_FAILED(LockForUpdate());
  CORVALE_RETURN_IF_FAILED(BeginUnit());
  CORVALE_RETURN_IF_FAILED(RefreshStatus());
  const Result<int32_t> record = AssignAndStore(header, text);
  CORVALE_RETURN_IF_FAILED(record);
  // Only a shared table writes the status inside the unit, so other stations see the new highest
  // number. In a table that is not shared, the new numbers stay in memory.
  if (IsamIsShared(table_)) CORVALE_RETURN_IF_FAILED(WriteStatus());
  CORVALE_RETURN_IF_FAILED(
      CommitUnit("Error adding a new message in conference " + ThreeDigits(conference_)));
  Unlock();
  return record;
}

NumberLookup MessageBase::FindNumber(uint16_t number, int32_t* record) {
  int32_t found = 0;
  IsamFindKey(table_, msgindex::kNumber, &found, WordToKey(number));
  if (IsamStatus.IsamOK) {
    if (record != nullptr) *record = found;
    return NumberLookup::kKeyed;
  }
  // Only kIsamFindNotFound means the number is absent; any other error is an engine error.
  return IsamStatus.IsamError == kIsamFindNotFound ? NumberLookup::kAbsent
                                                   : NumberLookup::kEngineError;
}

Result<std::optional<uint16_t>> MessageBase::NearNumber(uint16_t from, int16_t direction) {
  int32_t record = 0;
  std::string key = WordToKey(from);
  IsamNearKey(table_, msgindex::kNumber, &record, &key, direction);
  if (IsamStatus.IsamOK) return std::optional<uint16_t>(KeyToWord(key));
  const int16_t code = IsamStatus.IsamError;
  // Error code 0 and the three end-of-search codes all mean there is no such key; only other codes
  // fail.
  if (code == 0 || code == kIsamEndOfIndex || code == kIsamNoSmallerKey ||
      code == kIsamSearchNotFound) {
    return std::optional<uint16_t>();
  }
  return EngineFailure(kReadStatusFailure);
}

Status MessageBase::SetLowestFromIndex() {
  const Result<std::optional<uint16_t>> first = NearNumber(0, 1);
  CORVALE_RETURN_IF_FAILED(first);
  if (first.value()) status_.SetLowestNumber(*first.value());
  return {};
}

KeyResults MessageBase::AddKeys(int32_t record, const MessageKeySet& keys, int only_index) {
  KeyResults results;
  for (int k = 1; k <= kMessageIndexCount; ++k) {
    // An only_index of 0 adds every key the set has; any other value adds only that index's key. A
    // failing index records its error and the loop goes on, which AllDone later reports.
    if (!keys.Has(k) || (only_index != 0 && k != only_index)) continue;
    IsamAddKey(table_, k, record, keys.key[k]);
    if (!IsamStatus.IsamOK) results.error[k] = IsamStatus.IsamError;
  }
  return results;
}

Result<int> MessageBase::RemoveMessages(std::span<const RemovalEntry> entries) {
  if (entries.empty()) return 0;
  CORVALE_RETURN_IF_FAILED(RefreshStatus());
  // In a unit of work a failed update has undone the whole unit: nothing
  // may go on outside it.  A key that is not there changed nothing.
  const std::string failure = "Unable to remove old messages of " + MessageBaseStem(conference_);
  // Every key in every index is removed before any record is deleted. Without units, a failed key
  // removal is ignored.
  for (int k = 1; k <= kMessageIndexCount; ++k) {
    for (const RemovalEntry& e : entries) {
      if (!e.keys.Has(k)) continue;
      IsamDeleteKey(table_, k, e.record, e.keys.key[k]);
      if (units_ && !IsamStatus.IsamOK && IsamStatus.IsamError != kIsamDeleteKeyNotFound) {
        return EngineFailure(failure);
      }
    }
  }
  int removed = 0;
  uint16_t active = status_.ActiveCount();
  for (const RemovalEntry& e : entries) {
    IsamDeleteVarRecord(table_, e.record);
    if (!IsamStatus.IsamOK) {
      // Without units, a record that could not be deleted is skipped: it is not counted as removed
      // and does not lower the active count.
      if (units_) return EngineFailure(failure);
      continue;
    }
    ++removed;
    // A message marked deleted was never counted as active.
    if ((e.msg_flags & MsgDeleted) == 0 && active > 0) --active;
  }
  status_.SetActiveCount(active);
  // The lowest message may be gone.
  CORVALE_RETURN_IF_FAILED(SetLowestFromIndex());
  return removed;
}

MessageRead MessageBase::ReadMessage(int32_t record, StoredMessage* message, bool header_only) {
  return ReadStoredMessage(table_, record, message, header_only);
}

bool MessageBase::RewriteHeader(int32_t record, StoredMessage* message) {
  // The header is encoded over the front of message->bytes, and the whole buffer is written back
  // as the record; the engine's result is returned.
  EncodeMessageHeader(message->header, message->bytes);
  IsamUpdateVarRecord(table_, record, message->bytes);
  return IsamStatus.IsamOK;
}

}  // namespace corvale
