// The export's walk along a base's number index: from the start number to
// the end of the index, every message read, checked and written to the
// interchange file unless it is marked deleted or, in network mode, was
// imported by this network itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "msgbase/interchange_writer.h"
#include "msgbase/message_base.h"

namespace corvale {

class MessageWalk {
 public:
  // own_tag: the network's OriginTag in network mode, nothing otherwise.
  MessageWalk(MessageBase& base, InterchangeWriter& writer, uint16_t conference,
              std::optional<std::array<char, 4>> own_tag);

  // Walks from the first message numbered start or more, with the base open
  // and read-locked (the writer's gate may give the lock up while it
  // writes).  Bad messages are logged and counted.  Returns 0, or the
  // output's DOS result when a write failed (the walk stops there); an
  // engine failure, a message that cannot be read for a failing device, a
  // damaged index or a termination request is the walk's failure.
  Result<int> Run(uint16_t start);

  // The highest number among the messages written, when any was.
  std::optional<uint16_t> highest_written() const { return highest_written_; }

 private:
  MessageBase& base_;
  InterchangeWriter& writer_;
  uint16_t conference_;
  std::optional<std::array<char, 4>> own_tag_;
  std::optional<uint16_t> highest_written_;
};

// The ExportMark an export leaves: one past the HighestNumber read at its
// start, or one past the highest message it wrote when the walk reached
// messages stored after that read (so that they are not sent again).
uint16_t ExportMarkAfter(uint16_t highest_at_start, std::optional<uint16_t> highest_written);

}  // namespace corvale
