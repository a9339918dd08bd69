#include "msgbase/message_cursor.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/engine_error.h"
#include "common/keys.h"
#include "common/stop_request.h"
#include "isam/isam.h"
#include "msgbase/message_schema.h"

namespace corvale {

namespace {

constexpr size_t kNumberLength = 2;

// The smallest key of the same length above key; nothing for the highest.
std::optional<std::string> KeyAfter(std::string key) {
  for (size_t i = key.size(); i-- > 0;) {
    auto& byte = reinterpret_cast<unsigned char&>(key[i]);
    if (byte != 0xFF) {
      ++byte;
      return key;
    }
    byte = 0;
  }
  return std::nullopt;
}

}  // namespace

MessageCursor::MessageCursor(MessageBase& base, int index, std::string start, Moves moves)
    : base_(base), index_(index), moves_(moves), key_(std::move(start)) {}

MessageCursor MessageCursor::ByNumber(MessageBase& base, uint16_t first, Moves moves) {
  return MessageCursor(base, msgindex::kNumber, WordToKey(first), moves);
}

MessageCursor MessageCursor::Unreceived(MessageBase& base, std::string_view name_key,
                                        uint16_t first) {
  return MessageCursor(base, msgindex::kUnreceived, std::string(name_key) + WordToKey(first),
                       Moves::kSearchEachStep);
}

Result<bool> MessageCursor::Next() {
  CORVALE_RETURN_IF_FAILED(SafePoint());
  if (ended_) return false;
  std::string key = key_;
  int32_t record = record_;
  // What ends the walk rather than failing it: an index with nothing further.
  bool end_of_index = false;
  if (started_ && moves_ == Moves::kAlongTheIndex) {
    IsamNextKey(base_.table(), index_, &record, &key);
    end_of_index = !IsamStatus.IsamOK && IsamStatus.IsamError == kIsamEndOfIndex;
  } else {
    if (started_) {
      std::optional<std::string> after = KeyAfter(key_);
      if (!after) {
        ended_ = true;
        return false;
      }
      key = std::move(*after);
    }
    IsamSearchKey(base_.table(), index_, &record, &key);
    end_of_index = !IsamStatus.IsamOK && (IsamStatus.IsamError == kIsamSearchNotFound ||
                                          IsamStatus.IsamError == kIsamEndOfIndex);
  }
  if (end_of_index) {
    ended_ = true;
    return false;
  }
  if (!IsamStatus.IsamOK) return EngineError(IsamStatus.IsamError);
  // Keys are unique and come in order: one that is not above the last is a
  // damaged index, and following it could go round for ever.
  if (started_ && key <= key_) return EngineError(kIsamDamagedPage);
  started_ = true;
  key_ = std::move(key);
  record_ = record;
  return true;
}

bool MessageCursor::Exhausted() const { return started_ && !KeyAfter(key_).has_value(); }

uint16_t MessageCursor::number() const {
  if (key_.size() < kNumberLength) return 0;
  return KeyToWord(std::string_view(key_).substr(key_.size() - kNumberLength));
}

std::string_view MessageCursor::name_part() const {
  return std::string_view(key_).substr(0, key_.size() - std::min(key_.size(), kNumberLength));
}

}  // namespace corvale
