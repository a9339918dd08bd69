// Marking one message received: MsgReceived set in its stored header and its
// entry gone from the unreceived index (index 5).
#pragma once

#include <string>

#include "msgbase/message_base.h"

namespace corvale {

enum class ReceivedMark {
  kMarked,
  kGone,       // the entry is no longer there: another station marked it
  kNotItsKey,  // the entry does not describe its message (a damaged base): left alone
  kFailed,     // an engine failure; *code holds its code
};

// Under the write lock: looks the index-5 entry key up again and, while it
// is there and describes its message, marks it: on a base in units of work
// the message is written anew with MsgReceived and its keys moved to it, as
// one unit (its record number changes); otherwise the entry is deleted and
// the header rewritten in place.  A failure leaves the message either
// unmarked and keyed or marked and out of the index, never flagged one way
// and keyed the other.
ReceivedMark MarkReceived(MessageBase& base, const std::string& key, int* code);

}  // namespace corvale
