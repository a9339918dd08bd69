// Reading an interchange file: one message block after another from a
// 32768-byte input buffer.
//
// A block is eleven header lines, the text lines and the end line (0xFF CR
// LF).  The reader decodes the header lines into a MessageHeader, builds the
// stored text (lines end in CR, at most 79 characters, trailing blanks and
// NULs removed, CR ^Z at the end, at most kMaxTextLength bytes) and, on an
// invalid block, skips to the next end line.  What happens at the line ends
// of the stored text (the import's splitting of long texts) is given to
// TextLineHooks.
//
// The buffer is refilled only at fixed points: before a block that starts
// beyond byte 31768 and, inside the text, at its start or after a split that
// left the position beyond byte 20618.  So a whole header, and a whole part
// of a text, is read from one buffer's worth of input; a line that runs past
// the bytes read in makes its block invalid.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/interchange_format.h"
#include "msgbase/interchange_io.h"
#include "msgbase/message_header.h"

namespace corvale {

inline constexpr size_t kInputBufferSize = 32768;
inline constexpr size_t kBlockRefillPoint = 31768;
inline constexpr size_t kTextRefillPoint = 20618;
// Longest stored line; a longer input line continues on the next line.
inline constexpr size_t kStoredLineLength = 79;

// One block as read: the header, the stored text so far (complete: ending
// CR ^Z, with header.TextLength set) and what the import keeps of it.
struct InterchangeBlock {
  MessageHeader header;
  std::string text;
  // Line 4 as written (at most 6 characters) and its value: the number the
  // message had where it came from.
  std::string source_number_text;
  int32_t source_number = 0;
  // Parts of this block stored so far by a split (0: not split).
  int part = 0;
};

enum class BlockStatus {
  kNone,     // no further block
  kMessage,  // a complete block
  kInvalid,  // an invalid block, skipped up to the next end line
};

// Called by the text loop; the import's splitting implements it.
class TextLineHooks {
 public:
  enum class LineEnd {
    kGoOn,
    kSplit,    // the text so far was stored; block.text now starts the next part
    kInvalid,  // the block is invalid
  };
  virtual ~TextLineHooks() = default;
  // The text of a block begins.
  virtual void BeginText() = 0;
  // A CR has just been stored in block.text: hard when it ended an input
  // line, soft when it wraps one at kStoredLineLength characters.
  virtual LineEnd AtLineEnd(InterchangeBlock& block, bool hard) = 0;
  // The end line was reached (block.text ends CR ^Z).
  virtual void EndText(InterchangeBlock& block) = 0;
};

class InterchangeReader {
 public:
  // hooks may be null: the text is then never split.
  explicit InterchangeReader(ByteSource& source, TextLineHooks* hooks = nullptr);

  // Fills the buffer from the start of the input.  A DOS result.
  int Start();
  // True when no further block is to be read: the input was empty, or the
  // position has reached the last byte of the input (one byte after the last
  // end line is ignored), or no further input can be had.
  bool Finished() const;
  // Reads the next block.  On kInvalid the caller reports the block; a
  // nonzero result is a failed read of the input (for CheckDosResult), which
  // may come with kInvalid (report that first).
  int ReadBlock(InterchangeBlock* block, BlockStatus* status);

  bool end_of_file() const { return end_of_file_; }
  bool exhausted() const { return exhausted_; }
  // Offset in the input of the first byte not yet read: after ReadBlock, where
  // the next block begins.
  uint64_t position() const { return origin_ + pos_; }

 private:
  size_t Remaining() const { return pos_ < count_ ? count_ - pos_ : 0; }
  // Fills the buffer from the first byte not yet read.
  int Refill();
  int RefillAt(uint64_t offset);
  // Header lines 1 to 11; false when the block is invalid.
  bool ReadHeader(InterchangeBlock* block);
  // Takes at most max characters of the next line and passes over its CR
  // and the byte after it; false when the line runs past the bytes read in.
  bool TakeLine(size_t max, std::string_view* taken, int* last_char);
  // The text up to the end line; false when the block is invalid.
  bool ReadText(InterchangeBlock* block);
  bool Store(InterchangeBlock* block, std::string_view bytes);
  // After a CR was stored: the hooks' verdict, with the refill after a split.
  bool LineEnded(InterchangeBlock* block, bool hard);
  // Skips to the next end line after an invalid block, which may be the one
  // at the position.
  void Recover();

  ByteSource& source_;
  TextLineHooks* hooks_;
  std::array<uint8_t, kInputBufferSize> buffer_{};
  uint64_t origin_ = 0;  // file offset of buffer_[0]
  size_t count_ = 0;     // bytes in the buffer
  size_t pos_ = 0;       // first byte not yet read; may lie one past count_
  bool end_of_file_ = false;
  bool exhausted_ = false;
  bool started_ = false;
  bool read_one_ = false;
  size_t column_ = 0;  // characters on the current stored line
  int result_ = 0;     // first failed read
};

// The value of a number line (4 or 5): optional leading blanks, an optional
// sign, then decimal digits or "$" and hexadecimal digits, up to the end.
bool ConvertNumberLine(std::string_view text, int32_t* value);

}  // namespace corvale
