// Writing an interchange file: message blocks through an output buffer of
// 32768 bytes or more.
//
// A block is the header lines (each value cut to 25 characters, a CR or LF
// in it written as a blank and 0xFF as NUL), "TEXT:",
// the text with every CR written as CR LF (trailing spaces removed, 0xFF
// written as NUL so that no text line can pass for an end line, ^Z dropped),
// an empty line when the text does not end with a line end, and the end line
// 0xFF CR LF.  The buffer is written out before it can overflow; the program
// may give up its read lock of the message base around every write
// (WriteGate).  A text line starting "<<" may name a text file to pull in
// (InclusionHandler).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/interchange_format.h"
#include "msgbase/interchange_io.h"
#include "msgbase/message_header.h"

namespace corvale {

inline constexpr size_t kOutputBufferSize = 32768;
// The buffer is written out before a block starts when less than this is
// left of it (a block's header lines always fit).
inline constexpr size_t kBlockRoom = 1000;
// The buffer is written out before a text of TextLength L when less than
// this plus L is left of it.
inline constexpr size_t kTextRoom = 200;
inline constexpr size_t kBlockFlushPoint = kOutputBufferSize - kBlockRoom;
inline constexpr size_t kTextFlushBase = kOutputBufferSize - kTextRoom;

// Wraps every write of the buffer to the file.
class WriteGate {
 public:
  virtual ~WriteGate() = default;
  virtual void BeforeWrite() = 0;
  // Not called when the write failed (the run ends then).
  virtual void AfterWrite() = 0;
};

class InterchangeWriter;

class InclusionHandler {
 public:
  virtual ~InclusionHandler() = default;
  // rest: the text line after its "<<", up to its CR or the end of the text.
  // Sets *included when it pulled a file into the output (CopyFrom); the
  // whole line is then replaced by it.  Otherwise the line is written as
  // text.  Returns the output's DOS result (from CopyFrom); failures of the
  // included file are the handler's to report.
  virtual int Include(std::string_view rest, InterchangeWriter& writer, bool* included) = 0;
};

class InterchangeWriter {
 public:
  // buffer_size: kOutputBufferSize or more (a smaller size counts as that).
  // Where the writes fall depends on it; the bytes written depend on it only
  // for a text longer than the board stores, whose output may not fit in
  // the buffer (the blanks before a line end are then kept where a write
  // fell between them and it).
  explicit InterchangeWriter(ByteSink& sink, size_t buffer_size = kOutputBufferSize);

  void set_gate(WriteGate* gate) { gate_ = gate; }
  void set_inclusion(InclusionHandler* handler) { inclusion_ = handler; }

  // Writes the block of one message; text is its TextLength bytes (a stored
  // text ending with ^Z, which is not written).  The buffer is written out
  // first when nearly full, and before the text when the text's output
  // might not fit.  A DOS result; after a failure every later call returns it.
  int WriteMessage(const MessageHeader& header, std::span<const uint8_t> text);
  // Writes the buffered bytes out (through the gate, also when none wait).
  int Flush();
  // Appends the whole content of source, written out buffer by buffer; the
  // buffer is empty afterwards.  A failed read of source stops the copy and
  // is returned in *source_result; the result is the output's.
  int CopyFrom(ByteSource& source, int* source_result);

  size_t fill() const { return fill_; }
  size_t capacity() const { return buffer_.size(); }

 private:
  void Put(uint8_t byte);
  void PutRun(std::span<const uint8_t> bytes);
  void PutLineEnd();
  // The line's trailing blanks go, then CR LF.
  void EndLine();
  void PutHeaderLine(std::string_view value);
  void WriteText(std::span<const uint8_t> text);
  // The last two bytes output, the last one low.
  uint16_t Tail() const;

  ByteSink& sink_;
  WriteGate* gate_ = nullptr;
  InclusionHandler* inclusion_ = nullptr;
  std::vector<uint8_t> buffer_;
  size_t fill_ = 0;
  size_t line_start_ = 0;      // where the current output line starts in buffer_
  uint16_t written_tail_ = 0;  // the last two bytes of what left the buffer
  int error_ = 0;
};

// Header line 6: MM/DD/YY, the year as years since 1900 (2005 gives 105).
std::string InterchangeDate(uint16_t day_number);
// Header line 7: HH:MM from seconds after midnight (seconds dropped).
std::string InterchangeTime(uint32_t seconds);

// The name of the text file a "<<" line asks for, from rest (the line after
// "<<"): the characters up to the first CR or ".", at most 8, in capitals,
// the first "*" and the first "?" each made a space, then ".IMP".  Nothing
// when that is no plain file name of the conference's directory (a path
// separator, a drive, a parent directory, control characters, no name):
// such a line is written as text.
std::optional<std::string> InclusionFileName(std::string_view rest);

}  // namespace corvale
