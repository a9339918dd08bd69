#include "export/message_walk.h"

#include <algorithm>
#include <string>

#include "common/engine_error.h"
#include "common/frame.h"
#include "isam/isam.h"
#include "msgbase/marker_file.h"
#include "msgbase/message_cursor.h"

namespace corvale {

namespace {

// A message that cannot be read for a failing device is no bad message:
// skipping it would leave it unsent behind the new mark.
Status DeviceStatus(MessageRead read) {
  if (read != MessageRead::kEngineError) return {};
  const int16_t code = IsamStatus.IsamError;
  if (code == kIsamDosFailure || code == kIsamDriveNotReady || code == kIsamSharedDosFailure) {
    return EngineError(code);
  }
  return {};
}

// A read that failed or a header the board could not have written.  A name
// longer than a header line takes is no fault: it goes out cut to the line,
// as the sender and the subject do.
bool IsBadMessage(MessageRead read, const MessageHeader& header) {
  return read != MessageRead::kOk || header.ReservedStartSet() ||
         header.TextLength > kMaxTextLength;
}

void ReportBadMessage(uint16_t conference) {
  WriteCheckedLogEntry({"  Invalid mesage detected in conference " + std::to_string(conference) +
                        " during export."});
  CloseLog();
  CountUp(kBadMessagesSkipped);
}

}  // namespace

MessageWalk::MessageWalk(MessageBase& base, InterchangeWriter& writer, uint16_t conference,
                         std::optional<std::array<char, 4>> own_tag)
    : base_(base), writer_(writer), conference_(conference), own_tag_(own_tag) {}

Result<int> MessageWalk::Run(uint16_t start) {
  // In network mode, until the first export, each message is read header
  // only: skipped messages cost no text reads.
  bool header_only = own_tag_.has_value();
  // Only the end of the index ends the export; anything else would leave
  // messages unsent behind the new mark.
  MessageCursor cursor =
      MessageCursor::ByNumber(base_, start, MessageCursor::Moves::kAlongTheIndex);
  StoredMessage message;  // its buffer serves every message
  for (;;) {
    const Result<bool> found = cursor.Next();
    CORVALE_RETURN_IF_FAILED(found);
    if (!found.value()) return 0;
    CheckForBreak();
    MessageRead read = base_.ReadMessage(cursor.record(), &message, header_only);
    CORVALE_RETURN_IF_FAILED(DeviceStatus(read));
    if (IsBadMessage(read, message.header)) {
      ReportBadMessage(conference_);
      continue;
    }
    const bool own_import = own_tag_ && message.header.OriginTag == *own_tag_;
    if (own_import) CountUp(kNetworkImportsSkipped);
    if (own_import || (message.header.MsgFlags & MsgDeleted) != 0) continue;
    if (header_only) {
      header_only = false;
      read = base_.ReadMessage(cursor.record(), &message);
      CORVALE_RETURN_IF_FAILED(DeviceStatus(read));
    }
    if (IsBadMessage(read, message.header)) {
      ReportBadMessage(conference_);
      continue;
    }
    const int result = writer_.WriteMessage(message.header, message.Text());
    if (result != 0) return result;
    CountUp(kMessagesExported);
    highest_written_ = std::max(highest_written_.value_or(0), cursor.number());
  }
}

uint16_t ExportMarkAfter(uint16_t highest_at_start, std::optional<uint16_t> highest_written) {
  const uint16_t highest = std::max(highest_at_start, highest_written.value_or(0));
  return MarkAfter(highest);
}

}  // namespace corvale
