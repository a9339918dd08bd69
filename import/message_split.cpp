/*
 * Decides at each line end of a text being read whether the current part is full. When it is, it
 * closes the part with the marker, hands it to the PartStore and restarts the block's text with
 * the continued-from line. lines_ is the number of the line being written, so a plain part holds
 * line_limit_ - 1 text lines before its marker.
 */
#include "import/message_split.h"

#include <algorithm>

namespace corvale {

namespace {
constexpr size_t kSubjectKept = 16;
}  // namespace

std::string PartSubject(std::string_view subject, int part) {
  std::string result(subject.substr(0, kSubjectKept));
  result.resize(kSubjectKept, ' ');
  result += " (Part ";
  // Only the last two digits fit. Part 123 gives "23" with no closing parenthesis, keeping 25
  // characters.
  const int number = part % 100;
  if (number < 10) {
    result += static_cast<char>('0' + number);
    result += ')';
  } else {
    result += static_cast<char>('0' + number / 10);
    result += static_cast<char>('0' + number % 10);
  }
  return result;  // 25 characters
}

std::string SplitLogText(uint16_t next_number, int conference) {
  return "  Message " + std::to_string(next_number) + " in conference " +
         std::to_string(conference) + " has been split into two parts.";
}

void MessageSplitter::BeginText() {
  lines_ = 1;
  grace_ = false;
}

TextLineHooks::LineEnd MessageSplitter::AtLineEnd(InterchangeBlock& block, bool hard) {
  ++lines_;
  if (!hard) {
    if (lines_ != line_limit_) return LineEnd::kGoOn;
    LineEnd action = Split(block);
    lines_ = 2;
    return action;
  }
  if (lines_ < line_limit_) return LineEnd::kGoOn;
  const int average_lines = static_cast<int>(block.text.size() / kGraceLineBytes);
  if (!grace_ && average_lines < line_limit_) {
    grace_ = true;
    // With limit 10 and lines "x\r", lines_ reaches 10 after 9 lines. The average 18/72 is 0, so
    // lines_ drops to max(-4, 0) = 0 and ten more lines fit: 19 in all.
    lines_ = std::max(lines_ - kGraceLines, average_lines);
    return LineEnd::kGoOn;
  }
  LineEnd action = Split(block);
  lines_ = 2;
  grace_ = false;
  return action;
}

TextLineHooks::LineEnd MessageSplitter::Split(InterchangeBlock& block) {
  store_.NoteSplit();
  ++block.part;
  block.text += kContinuedMarker;
  block.text += static_cast<char>(kTextCR);
  block.text += static_cast<char>(kTextEnd);
  block.header.Subject = PartSubject(block.header.Subject, block.part);
  // Checked before the uint16_t cast of TextLength below, so that value cannot wrap.
  if (block.text.size() > kMaxTextLength) return LineEnd::kInvalid;
  block.header.TextLength = static_cast<uint16_t>(block.text.size());
  if (!store_.StorePart(block)) return LineEnd::kInvalid;
  block.text.assign(kContinuedFromLine);
  block.header.TextLength = static_cast<uint16_t>(block.text.size());
  return LineEnd::kSplit;
}

void MessageSplitter::EndText(InterchangeBlock& block) {
  if (block.part == 0) return;
  ++block.part;
  block.header.Subject = PartSubject(block.header.Subject, block.part);
}

}  // namespace corvale
