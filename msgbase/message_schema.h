// The message base as a table: record length, the six indexes and the keys a
// message has in them.  The board reads these tables too, so every form here
// is fixed; the import, the export, the marking, the checks and the sample
// boards all take them from this one place.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "isam/isam.h"
#include "msgbase/message_base_files.h"
#include "msgbase/message_header.h"

namespace corvale {

// Index numbers of a message base.
namespace msgindex {
inline constexpr int kNumber = 1;      // WordToKey(MsgNumber)
inline constexpr int kSender = 2;      // PackNameKey(FromName) + number
inline constexpr int kAddressee = 3;   // PackNameKey(ToName) + number
inline constexpr int kSubject = 4;     // 3.5: PackNameKey(Subject) + number;
                                       // 3.0: reference form (see ReferenceKey)
inline constexpr int kUnreceived = 5;  // PackNameKey(ToName) + number
inline constexpr int kDeleted = 6;     // WordToKey(MsgNumber)

inline constexpr int kNumberKeyLength = 2;
inline constexpr int kNameKeyLength = 21;      // 19 packed bytes + number
inline constexpr int kReferenceKeyLength = 4;  // index 4 on a 3.0 board
}  // namespace msgindex

// Key length of index (1..6); index 4 depends on the board version.
int MessageKeyLength(int index, bool board_is_35);
// The engine's description of the six indexes (no duplicates anywhere).
IsamKeyDescs MessageIndexDescs(bool board_is_35);

// Which indexes a message has: 1 to 4 always, 5 when MsgToUser is set and
// MsgReceived clear, 6 when MsgDeleted is set.
bool MessageHasKey(int index, uint16_t msg_flags);
inline bool IsUnreceived(uint16_t msg_flags) { return MessageHasKey(5, msg_flags); }

// The key of one index made from a header (whether or not the message has it).
std::string MessageKey(int index, const MessageHeader& header, bool board_is_35);
// Index 4 on a 3.0 board: reference then number, or number then 0 when there
// is no reference.
std::string ReferenceKey(uint16_t reference, uint16_t number);
// Index 5 (and 3): PackNameKey(name) + WordToKey(number).
std::string NameNumberKey(std::string_view name, uint16_t number);

// Every key of a message: key[i] is its key in index i (1..6), empty when the
// message has none there (no key is ever empty).
struct MessageKeySet {
  std::array<std::string, kMessageIndexCount + 1> key;
  bool Has(int index) const { return !key[index].empty(); }
  int Count() const;
};
MessageKeySet MessageKeysOf(const MessageHeader& header, bool board_is_35);

}  // namespace corvale
