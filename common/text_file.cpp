/*
 * Reads and writes DOS-style text files through platform::CurrentEnv(). The writer gathers text in
 * a string and hands it to the environment once the buffer reaches its size, or on Flush and
 * Close. Its first failed write is stored in error_ and returned by every later call until Close.
 * The reader refills a fixed block in Fill, checking for a termination request before each read,
 * and scans the block byte by byte for line ends and Ctrl-Z. Both register an open flag whose
 * action is their own Close. Both map the environment's device failures to read- or write-specific
 * codes.
 */
#include "common/text_file.h"

#include <algorithm>

#include "common/stop_request.h"
#include "platform/env.h"

namespace corvale {

namespace {
constexpr unsigned char kCtrlZ = 0x1A;
}

// Only two results are translated. A general failure becomes 161 on a read (160 on a write), and
// not-ready becomes 152; everything else passes unchanged.
int TextReadResult(int platform_result) {
  switch (platform_result) {
    case platform::kDosGeneralFailure:
      return kDosReadFault;
    case platform::kDosNotReady:
      return kDosDriveNotReady;
    default:
      return platform_result;
  }
}

int TextWriteResult(int platform_result) {
  switch (platform_result) {
    case platform::kDosGeneralFailure:
      return kDosWriteFault;
    case platform::kDosNotReady:
      return kDosDriveNotReady;
    default:
      return platform_result;
  }
}

// ---- TextWriter -----------------------------------------------------------------

TextWriter::~TextWriter() {
  if (IsOpen()) Close();
}

int TextWriter::Create(std::string_view path) {
  // Reopening first closes the previous file, dropping its result. It then resets the error and
  // buffer so the new file inherits nothing.
  if (IsOpen()) Close();
  error_ = 0;
  buffer_.clear();
  int handle = -1;
  int result = platform::CurrentEnv().Create(path, &handle);
  // On failure handle_ stays -1, so IsOpen() remains false.
  if (result != 0) return result;
  handle_ = handle;
  return 0;
}

int TextWriter::OpenAppend(std::string_view path) {
  if (IsOpen()) Close();
  error_ = 0;
  buffer_.clear();
  platform::Env& env = platform::CurrentEnv();
  int handle = -1;
  int result = env.Open(path, platform::Access::kReadWrite, &handle);
  if (result != 0) return result;
  uint32_t size = 0;
  result = env.SeekEnd(handle, &size);
  if (result == 0 && size > 0) {
    // A file written by DOS software may end in an end-of-file mark; new
    // text goes over it so that readers see the appended lines.
    unsigned char last = 0;
    uint32_t done = 0;
    // For "a\r\n\x1A" (size 4), this seeks to 3 and reads 0x1A, so writing resumes at 3 and
    // replaces the mark. Any other last byte, or a short read, leaves the position at the end.
    result = env.Seek(handle, size - 1);
    if (result == 0) result = TextReadResult(env.Read(handle, &last, 1, &done));
    if (result == 0) result = env.Seek(handle, (done == 1 && last == kCtrlZ) ? size - 1 : size);
  }
  // A failure in any step closes the handle so the writer stays closed.
  if (result != 0) {
    env.Close(handle);
    return result;
  }
  handle_ = handle;
  return 0;
}

int TextWriter::Write(std::string_view text) {
  if (!IsOpen()) return kDosFileNotOpen;
  // Once a write has failed, later text is dropped and the stored failure is returned.
  if (error_ != 0) return error_;
  buffer_.append(text);
  // The buffer may grow past buffer_size_ by one call's text; the whole buffer then goes out.
  if (buffer_.size() >= buffer_size_) return Flush();
  return 0;
}

int TextWriter::WriteLine(std::string_view line) {
  int result = Write(line);
  if (result != 0) return result;
  return Write("\r\n");
}

int TextWriter::Flush() {
  if (!IsOpen()) return kDosFileNotOpen;
  if (error_ != 0) return error_;
  size_t offset = 0;
  while (offset < buffer_.size()) {
    // Each environment write is capped at 65536 bytes.
    const size_t chunk = std::min<size_t>(buffer_.size() - offset, 0x10000);
    uint32_t done = 0;
    int result = platform::CurrentEnv().Write(handle_, buffer_.data() + offset,
                                              static_cast<uint32_t>(chunk), &done);
    if (result != 0) {
      error_ = TextWriteResult(result);
      break;
    }
    // The rest of the buffer is not retried.
    if (done < chunk) {  // the disk is full
      error_ = kDosWriteFailed;
      break;
    }
    offset += chunk;
  }
  // Cleared even after a failure, so unwritten text is discarded.
  buffer_.clear();
  return error_;
}

int TextWriter::Close() {
  if (!IsOpen()) return kDosFileNotOpen;
  int result = Flush();
  // The close is attempted even after a flush failure, so the handle is always released.
  int closed = TextWriteResult(platform::CurrentEnv().Close(handle_));
  handle_ = -1;
  error_ = 0;
  flag_.Clear();
  // A flush failure takes precedence over the close result.
  return result != 0 ? result : closed;
}

void TextWriter::SetOpenFlag(std::string_view name) {
  // When the exit handler closes the file, pending text is flushed through Close.
  flag_.Set(name, [this] { return Close(); });
}

// ---- TextReader -----------------------------------------------------------------

TextReader::~TextReader() {
  if (IsOpen()) Close();
}

int TextReader::Open(std::string_view path) {
  if (IsOpen()) Close();
  error_ = 0;
  at_eof_ = false;
  pos_ = len_ = 0;
  int handle = -1;
  int result = platform::CurrentEnv().Open(path, platform::Access::kReadOnly, &handle);
  if (result != 0) return result;
  handle_ = handle;
  return 0;
}

bool TextReader::Fill() {
  if (pos_ < len_) return true;
  // After the end, an error, or Close, nothing more is read, so the first error stays.
  if (at_eof_ || error_ != 0 || !IsOpen()) return false;
  // Every block read is a safe point: an input that never ends (a device, a
  // pipe) still lets the run be ended.
  if (!SafePoint().ok()) {
    // Stored like a read error, so every later call returns it.
    error_ = kStoppedForTermination;
    return false;
  }
  uint32_t done = 0;
  int result = platform::CurrentEnv().Read(handle_, buffer_.data(),
                                           static_cast<uint32_t>(buffer_.size()), &done);
  if (result != 0) {
    error_ = TextReadResult(result);
    return false;
  }
  // A zero count means the end; a count larger than the buffer is treated as the end too.
  if (done == 0 || done > buffer_.size()) {
    at_eof_ = true;
    return false;
  }
  pos_ = 0;
  len_ = done;
  return true;
}

int TextReader::ReadLineStart(size_t max_chars, std::string* text) {
  text->clear();
  if (!IsOpen()) return kDosFileNotOpen;
  // Stops at max_chars without consuming the rest, so the next call continues mid-line. The line
  // end itself is left for SkipLine.
  while (text->size() < max_chars && Fill()) {
    const unsigned char c = buffer_[pos_];
    if (c == '\r' || c == '\n') break;
    // Discards the buffered bytes so nothing after the mark is ever returned.
    if (c == kCtrlZ) {
      at_eof_ = true;
      pos_ = len_ = 0;
      break;
    }
    text->push_back(static_cast<char>(c));
    ++pos_;
  }
  return error_;
}

int TextReader::SkipLine() {
  if (!IsOpen()) return kDosFileNotOpen;
  while (Fill()) {
    const unsigned char c = buffer_[pos_];
    if (c == kCtrlZ) {
      at_eof_ = true;
      pos_ = len_ = 0;
      break;
    }
    ++pos_;
    if (c == '\n') break;
    if (c == '\r') {
      // Fill may read the next block here, so a CR LF split across two blocks counts as one line
      // end.
      if (Fill() && buffer_[pos_] == '\n') ++pos_;
      break;
    }
  }
  return error_;
}

int TextReader::ReadLine(size_t max_chars, std::string* text) {
  int result = ReadLineStart(max_chars, text);
  if (result != 0) return result;
  return SkipLine();
}

bool TextReader::AtEnd() {
  // Also true after an error or when the reader is closed.
  if (!Fill()) return true;
  if (buffer_[pos_] == kCtrlZ) {
    at_eof_ = true;
    pos_ = len_ = 0;
    return true;
  }
  return false;
}

int TextReader::Close() {
  if (!IsOpen()) return kDosFileNotOpen;
  // The close result is returned as is, not through TextReadResult. Open resets error_ and
  // at_eof_.
  int result = platform::CurrentEnv().Close(handle_);
  handle_ = -1;
  pos_ = len_ = 0;
  flag_.Clear();
  return result;
}

void TextReader::SetOpenFlag(std::string_view name) {
  flag_.Set(name, [this] { return Close(); });
}

}  // namespace corvale
