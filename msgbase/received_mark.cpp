#include "msgbase/received_mark.h"

#include "isam/isam.h"
#include "msgbase/message_schema.h"

namespace corvale {

namespace {

// The most IsamReadVarRecordAll delivers.
constexpr size_t kMaxWholeRead = 65520;

// After a failed deletion or update, either of which may have taken place in
// part: the entry is made to follow the flags as stored.
void KeyAsStored(MessageBase& base, int32_t record, const std::string& key) {
  StoredMessage stored;
  if (base.ReadMessage(record, &stored, true) != MessageRead::kOk) return;
  int32_t found = 0;
  IsamFindKey(base.table(), msgindex::kUnreceived, &found, key);
  const bool keyed = IsamStatus.IsamOK;
  if (IsUnreceived(stored.header.MsgFlags) && !keyed) {
    IsamAddKey(base.table(), msgindex::kUnreceived, record, key);
  } else if (!IsUnreceived(stored.header.MsgFlags) && keyed) {
    IsamDeleteKey(base.table(), msgindex::kUnreceived, record, key);
  }
}

// With units of work: the message is written anew with MsgReceived, every key
// it has is pointed at the new record (the index-5 entry goes), and the old
// record is released, all in one unit.  A header rewritten in place is no
// part of the journal, and a kill between it and the key's deletion would
// leave the flag and the index apart; the unit leaves the message unmarked
// and keyed, or marked and out of the index, whatever moment it is cut.
ReceivedMark MarkAsNewRecord(MessageBase& base, int32_t record, StoredMessage* message, int* code) {
  auto failed = [code]() {
    *code = IsamStatus.IsamError;
    return ReceivedMark::kFailed;
  };
  IsamFile* table = base.table();
  const MessageKeySet before = MessageKeysOf(message->header, base.board_is_35());
  message->header.MsgFlags |= MsgReceived;
  const MessageKeySet after = MessageKeysOf(message->header, base.board_is_35());
  EncodeMessageHeader(message->header, message->bytes);
  IsamBeginUnit(table);
  if (!IsamStatus.IsamOK) return failed();
  int32_t moved = 0;
  IsamAddVarRecord(table, &moved, message->bytes);
  if (!IsamStatus.IsamOK) return failed();
  for (int k = 1; k <= kMessageIndexCount; ++k) {
    if (!before.Has(k)) continue;
    IsamDeleteKey(table, k, record, before.key[k]);
    if (!IsamStatus.IsamOK) return failed();
  }
  for (int k = 1; k <= kMessageIndexCount; ++k) {
    if (!after.Has(k)) continue;
    IsamAddKey(table, k, moved, after.key[k]);
    if (!IsamStatus.IsamOK) return failed();
  }
  IsamDeleteVarRecord(table, record);
  if (!IsamStatus.IsamOK) return failed();
  IsamCommitUnit(table);
  if (!IsamStatus.IsamOK) return failed();
  return ReceivedMark::kMarked;
}

}  // namespace

ReceivedMark MarkReceived(MessageBase& base, const std::string& key, int* code) {
  *code = 0;
  auto failed = [code]() {
    *code = IsamStatus.IsamError;
    return ReceivedMark::kFailed;
  };
  int32_t record = 0;
  IsamFindKey(base.table(), msgindex::kUnreceived, &record, key);
  if (!IsamStatus.IsamOK) {
    return IsamStatus.IsamError == kIsamFindNotFound ? ReceivedMark::kGone : failed();
  }
  StoredMessage message;
  const MessageRead read = base.ReadMessage(record, &message);
  if (read == MessageRead::kEngineError) return failed();
  if (read == MessageRead::kTooShort || !IsUnreceived(message.header.MsgFlags) ||
      NameNumberKey(message.header.ToName, message.header.MsgNumber) != key) {
    return ReceivedMark::kNotItsKey;
  }
  if (base.in_units()) {
    // A value the whole read may have cut short is not written anew.
    if (message.bytes.size() >= kMaxWholeRead) return ReceivedMark::kNotItsKey;
    return MarkAsNewRecord(base, record, &message, code);
  }
  IsamDeleteKey(base.table(), msgindex::kUnreceived, record, key);
  if (IsamStatus.IsamOK) {
    message.header.MsgFlags |= MsgReceived;
    if (base.RewriteHeader(record, &message)) return ReceivedMark::kMarked;
  }
  const ReceivedMark result = failed();
  KeyAsStored(base, record, key);
  return result;
}

}  // namespace corvale
