// DOS text files through platform::Env.
//
// Every operation returns a DOS result for CheckDosResult: 0 for success, the
// DOS error of open/create/close/positioning (2, 3, 4, 5, ...), 101 for a
// failed or short write (disk full), 103 for a file that is not open, and the
// critical-error range for device failures (152 not ready, 160 write fault,
// 161 read fault).  After a failed write the writer keeps that result: every
// later write, flush and close returns it (close still releases the handle).
// A read stops with kStoppedForTermination when the run was asked to end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/open_file_flag.h"

namespace corvale {

inline constexpr int kDosReadPastEnd = 100;
inline constexpr int kDosWriteFailed = 101;
inline constexpr int kDosFileNotOpen = 103;
inline constexpr int kDosNumberExpected = 106;
inline constexpr int kDosDriveNotReady = 152;
inline constexpr int kDosWriteFault = 160;
inline constexpr int kDosReadFault = 161;

inline constexpr size_t kTextBufferSize = 2048;

// Buffered writer; lines end with CR LF.
class TextWriter {
 public:
  // Text is written out whenever buffer_size bytes are waiting.
  explicit TextWriter(size_t buffer_size = kTextBufferSize) : buffer_size_(buffer_size) {}
  ~TextWriter();  // closes an open file, result not checked
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // Creates the file, or truncates an existing one.
  int Create(std::string_view path);
  // Opens an existing file for appending (a DOS end-of-file mark, Ctrl-Z, as
  // its last byte is written over).
  int OpenAppend(std::string_view path);

  int Write(std::string_view text);
  int WriteLine(std::string_view line);  // line + CR LF
  int Flush();
  // Flushes and closes; the first failure is returned.  Clears the open flag.
  int Close();
  bool IsOpen() const { return handle_ >= 0; }

  // Sets the file's open flag under name: the exit handler closes it.
  void SetOpenFlag(std::string_view name);

 private:
  int handle_ = -1;
  int error_ = 0;
  size_t buffer_size_;
  std::string buffer_;
  OpenFileFlag flag_;  // last member: cleared before the rest is destroyed
};

// Read-only buffered reader of lines.  A line ends at CR LF, LF or a lone CR;
// a Ctrl-Z ends the file.  Any other byte (NUL, bytes 128 and up) is a
// character.  Lines may be of any length: only what is asked for is kept.
class TextReader {
 public:
  TextReader() = default;
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  int Open(std::string_view path);
  // Reads at most max_chars characters of the current line into *text,
  // stopping before the end of the line; at the end of the file *text is empty.
  int ReadLineStart(size_t max_chars, std::string* text);
  // Skips the rest of the current line and its end-of-line mark.
  int SkipLine();
  // ReadLineStart then SkipLine.
  int ReadLine(size_t max_chars, std::string* text);
  // True when no character is left (reads ahead when the buffer is empty).
  bool AtEnd();
  int Close();
  bool IsOpen() const { return handle_ >= 0; }

  void SetOpenFlag(std::string_view name);

 private:
  // Ensures a byte is buffered; false at the end of the file or on error.
  bool Fill();

  int handle_ = -1;
  int error_ = 0;
  bool at_eof_ = false;
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(kTextBufferSize);
  size_t pos_ = 0;
  size_t len_ = 0;
  OpenFileFlag flag_;
};

// Maps a platform result of a read or write to the text-file result.
int TextReadResult(int platform_result);
int TextWriteResult(int platform_result);

}  // namespace corvale
