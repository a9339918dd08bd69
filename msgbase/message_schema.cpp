/*
 * Defines, for each index of a message base, its key length, which messages have a key in it, and
 * the key's bytes. Only index 4 depends on the board's version: on a 3.5 board it holds a packed
 * subject with the number, at the name key length; otherwise it holds a reference key at the
 * reference key length. MessageIndexDescs and MessageKeysOf apply these rules across every index,
 * the first to describe a table and the second to list one message's keys.
 */
#include "msgbase/message_schema.h"

#include "common/keys.h"

namespace corvale {

int MessageKeyLength(int index, bool board_is_35) {
  switch (index) {
    case msgindex::kNumber:
    case msgindex::kDeleted:
      return msgindex::kNumberKeyLength;
    case msgindex::kSubject:
      return board_is_35 ? msgindex::kNameKeyLength : msgindex::kReferenceKeyLength;
    default:
      return msgindex::kNameKeyLength;
  }
}

IsamKeyDescs MessageIndexDescs(bool board_is_35) {
  IsamKeyDescs descs{};
  for (int k = 1; k <= kMessageIndexCount; ++k) {
    descs[k - 1].key_length = static_cast<uint8_t>(MessageKeyLength(k, board_is_35));
    // No index allows duplicates, so every key carries the message number to stay unique.
    descs[k - 1].duplicates = 0;
  }
  return descs;
}

bool MessageHasKey(int index, uint16_t msg_flags) {
  switch (index) {
    case msgindex::kUnreceived:
      // Only messages to a user that are not yet received are kept in this index.
      return (msg_flags & MsgToUser) != 0 && (msg_flags & MsgReceived) == 0;
    case msgindex::kDeleted:
      return (msg_flags & MsgDeleted) != 0;
    default:
      // Any other index in range holds a key for every message, deleted or not.
      return index >= 1 && index <= kMessageIndexCount;
  }
}

std::string ReferenceKey(uint16_t reference, uint16_t number) {
  // A reply sorts under the message it answers, then by its own number; with no reference the key
  // is the number followed by a zero word, so reference 0 and number 12 give
  // WordToKey(12)+WordToKey(0).
  return reference != 0 ? WordToKey(reference) + WordToKey(number)
                        : WordToKey(number) + WordToKey(0);
}

std::string NameNumberKey(std::string_view name, uint16_t number) {
  return PackNameKey(name) + WordToKey(number);
}

std::string MessageKey(int index, const MessageHeader& header, bool board_is_35) {
  const uint16_t n = header.MsgNumber;
  switch (index) {
    case msgindex::kSender:
      return NameNumberKey(header.FromName, n);
    case msgindex::kAddressee:
    case msgindex::kUnreceived:
      // The unreceived index uses the same addressee-and-number key; only MessageHasKey decides
      // which messages get it.
      return NameNumberKey(header.ToName, n);
    case msgindex::kSubject:
      return board_is_35 ? NameNumberKey(header.Subject, n)
                         : ReferenceKey(header.ReferenceNumber, n);
    default:
      return WordToKey(n);
  }
}

int MessageKeySet::Count() const {
  int count = 0;
  for (int k = 1; k <= kMessageIndexCount; ++k) count += Has(k) ? 1 : 0;
  return count;
}

MessageKeySet MessageKeysOf(const MessageHeader& header, bool board_is_35) {
  MessageKeySet keys;
  for (int k = 1; k <= kMessageIndexCount; ++k) {
    // Indexes a message does not belong to keep the set's default for that slot, which Has and
    // Count go by.
    if (MessageHasKey(k, header.MsgFlags)) keys.key[k] = MessageKey(k, header, board_is_35);
  }
  return keys;
}

}  // namespace corvale
