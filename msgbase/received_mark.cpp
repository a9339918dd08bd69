#include "msgbase/received_mark.h"

#include "isam/isam.h"
#include "msgbase/message_schema.h"

namespace corvale {

namespace {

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
