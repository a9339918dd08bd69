// A walk over a base's messages in the order of an index whose keys end in
// the message number: the number index, or the unreceived index (the
// addressee's packed name, then the number).
//
// Every step lands on an entry whose key is above the one before, so a walk
// ends after at most as many steps as the index has entries, whatever the
// caller does with the entries it is shown: an entry that stays where it is
// (one that does not describe its message and is left alone) is passed, never
// met again.  An index that does not move forward (a damaged one) is a
// failure, never a loop.  Every step is a safe point: a termination request
// ends the walk with its failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/failure.h"
#include "msgbase/message_base.h"

namespace corvale {

class MessageCursor {
 public:
  enum class Moves {
    // The engine's next entry: for walks that leave the index as it is.
    kAlongTheIndex,
    // A fresh search past the entry before: for walks that change the index
    // as they go (an entry removed, or left behind).
    kSearchEachStep,
  };

  // The number index from message first on.
  static MessageCursor ByNumber(MessageBase& base, uint16_t first, Moves moves);
  // The unreceived index from the entry of name_key (a packed name of
  // kNameKeyLength bytes) and number first on; the walk goes on past that
  // name's entries, so the caller ends it where the name changes.
  static MessageCursor Unreceived(MessageBase& base, std::string_view name_key, uint16_t first);

  // Moves to the next entry (the first: at or after the starting key).  False
  // when there is none; "BTree Isam Error" with the engine's code when the
  // index cannot be read or does not move forward; the termination failure
  // when the run was asked to end.
  Result<bool> Next();

  // No key can follow the current entry's: the next step ends the walk.
  bool Exhausted() const;

  // The current entry.
  const std::string& key() const { return key_; }
  int32_t record() const { return record_; }
  uint16_t number() const;             // the key's last two bytes
  std::string_view name_part() const;  // the key without its number

 private:
  MessageCursor(MessageBase& base, int index, std::string start, Moves moves);

  MessageBase& base_;
  int index_;
  Moves moves_;
  std::string key_;  // before the first step: where the walk starts
  int32_t record_ = 0;
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace corvale
