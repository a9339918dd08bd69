// Reading an interchange file: one message block after another through a
// 32768-byte input buffer.
//
// A block is eleven header lines, the text lines and the end line (0xFF CR
// LF).  The reader decodes the header lines into a MessageHeader, builds the
// stored text (lines end in CR, at most 79 characters, trailing blanks and
// NULs removed, CR ^Z at the end, at most kMaxTextLength bytes) and, on an
// invalid block, skips to the next end line, however far on it lies.  What
// happens at the line ends of the stored text (the import's splitting of
// long texts) is given to TextLineHooks.
//
// The file is read as a stream: the bytes not yet read move to the front of
// the buffer and more are read behind them whenever a line, a look ahead or
// the search for an end line needs them, so only what is stored of a text
// counts against its limit, never its length in the file.  The buffer is
// also refilled early, before a block that starts beyond byte 31768 and
// where a text or a part of one starts beyond byte 20618, so that a whole
// header, and a whole part of a text, usually comes from one read.
//
// A UTF-8 byte-order mark at the start of the file is passed over; line ends
// (and a final ^Z) after the last block are no block.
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

// Where a block stands in its file, and why it is invalid.
struct BlockPlace {
  uint32_t ordinal = 0;  // 1 for the first block begun in the file
  uint64_t offset = 0;   // of its first byte, from the start of the file
  std::string reason;    // empty for a complete block
};

// The log line that follows the import's "Invalid message detected" line:
// "  Block 7 at byte 10234 of the file: " and the reason.
std::string InvalidBlockLogText(const BlockPlace& place);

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
  // True when no further block is to be read: the input was empty or holds
  // nothing but line ends, or the position has reached the last byte of the
  // input (one byte after the last end line is ignored), or no further input
  // can be had.
  bool Finished() const;
  // Reads the next block.  On kInvalid the caller reports the block; a
  // nonzero result is a failed read of the input (for CheckDosResult), which
  // may come with kInvalid (report that first).  kNone when only line ends
  // were left.
  int ReadBlock(InterchangeBlock* block, BlockStatus* status);

  // The block ReadBlock began last, whatever became of it.
  const BlockPlace& last_block() const { return place_; }

  bool end_of_file() const { return end_of_file_; }
  bool exhausted() const { return exhausted_; }
  // Offset in the input of the first byte not yet read: after ReadBlock, where
  // the next block begins.
  uint64_t position() const { return origin_ + pos_; }

 private:
  size_t Remaining() const { return pos_ < count_ ? count_ - pos_ : 0; }
  uint64_t Offset() const { return origin_ + pos_; }
  // Moves the bytes not yet read to the front of the buffer and reads more
  // behind them.  A DOS result; a failure also ends the input.
  int Refill();
  // Empties the buffer and reads from offset on.
  int RefillAt(uint64_t offset);
  // Whether the byte at pos_ + ahead (ahead < the buffer's size) is in the
  // buffer, refilling as needed; false when the input ends before it.
  bool Have(size_t ahead);
  // The first byte from file offset from on that is not one of skip's, found
  // in the buffer or read ahead of it without moving it: its offset in
  // *at and the byte in *byte, or -1 at the end of the input.  False when a
  // read failed.
  template <typename Skip>
  bool ScanAhead(uint64_t from, Skip skip, uint64_t* at, int* byte);
  // Sets the position to a file offset at or after the buffer's start.
  void MoveTo(uint64_t offset);
  // True when only line ends (and a final ^Z) are left: they are passed over.
  bool AtTrailingLineEnds();
  // Records why the block is invalid; returns false for the caller to pass on.
  bool Invalid(std::string_view reason);

  // Header lines 1 to 11; false when the block is invalid.
  bool ReadHeader(InterchangeBlock* block);
  // Takes at most max characters of the next line into line_ (its last
  // character in last_char_, -1 for an empty line) and passes over its CR
  // and the byte after it; false when the input ends within the line.
  bool TakeLine(size_t max);
  // The text up to the end line; false when the block is invalid.
  bool ReadText(InterchangeBlock* block);
  bool Store(InterchangeBlock* block, std::string_view bytes);
  // After a CR was stored: the hooks' verdict, with the refill after a split.
  bool LineEnded(InterchangeBlock* block, bool hard);
  // After a stored line filled up: whether the input line goes on with more
  // than blanks and NULs; if not, the position moves to its CR.
  bool LineGoesOn(bool* goes_on);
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
  bool trailing_ = false;  // only line ends were left
  uint32_t blocks_ = 0;    // blocks begun
  size_t column_ = 0;      // characters on the current stored line
  int result_ = 0;         // first failed read
  std::string line_;       // the header line TakeLine took
  int last_char_ = -1;
  // The last run of blanks looked through after a full line: from, to (the
  // first byte after it) and whether more of the line follows it.
  uint64_t blanks_from_ = UINT64_MAX;
  uint64_t blanks_to_ = 0;
  bool blanks_go_on_ = false;
  BlockPlace place_;
};

// The value of a number line (4 or 5): optional leading blanks, an optional
// sign, then decimal digits or "$" and hexadecimal digits, up to the end.
bool ConvertNumberLine(std::string_view text, int32_t* value);

}  // namespace corvale
