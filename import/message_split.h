// Splitting of texts longer than the conference's line limit into several
// messages, decided at the line ends of the stored text while it is read.
//
// A part normally ends at the line limit; a part of short lines (fewer than
// 72 bytes a line on average) is granted up to 14 more lines once.  Every
// part but the last ends with the continuation marker, every part but the
// first starts with the continued-from line, and the subjects carry the part
// numbers.  With lines of at most 79 characters no part exceeds the
// 12001 bytes a message may hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/interchange_reader.h"

namespace corvale {

// Ends the text of every part but the last (followed by CR ^Z).
inline constexpr std::string_view kContinuedMarker = ">> CONTINUED IN NEXT MESSAGE -- WC3 Corvale";
// Starts the text of every part but the first.
inline constexpr std::string_view kContinuedFromLine = ">> CONTINUED FROM LAST MESSAGE\r";
// Lines a part may gain beyond the limit, once.
inline constexpr int kGraceLines = 14;
// Average line length below which a part is granted grace.
inline constexpr int kGraceLineBytes = 72;

// The import's side of a split.
class PartStore {
 public:
  virtual ~PartStore() = default;
  // A message is being split: count it and log it (SplitLogText).
  virtual void NoteSplit() = 0;
  // Stores one part (block.header.TextLength set, the subject numbered), as
  // any message is stored.  False when storing failed: the block is invalid.
  virtual bool StorePart(const InterchangeBlock& block) = 0;
};

class MessageSplitter : public TextLineHooks {
 public:
  MessageSplitter(int line_limit, PartStore& store) : line_limit_(line_limit), store_(store) {}

  void BeginText() override;
  LineEnd AtLineEnd(InterchangeBlock& block, bool hard) override;
  // Numbers the last part of a split message.
  void EndText(InterchangeBlock& block) override;

 private:
  LineEnd Split(InterchangeBlock& block);

  int line_limit_;
  PartStore& store_;
  int lines_ = 1;
  bool grace_ = false;
};

// The subject of part: its first 16 characters filled up with spaces, a
// space, "(Part", a space and the part number's last two digits (one digit
// and ")" below 10): 25 characters.
std::string PartSubject(std::string_view subject, int part);

// The log line of a split; next_number is the number the part is about to
// receive as far as the run knows.
std::string SplitLogText(uint16_t next_number, int conference);

}  // namespace corvale
