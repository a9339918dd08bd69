#include "usertools/mxrptrs/pointer_file.h"

#include "common/text_file.h"
#include "common/text_utils.h"
#include "platform/env.h"

namespace mxrptrs {

namespace {

constexpr unsigned char kEndOfFile = 26;  // Ctrl-Z
constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;
// A token longer than this cannot be a number in range, leading zeros and
// all; it is still read to its end, but not kept.
constexpr size_t kMaxToken = 64;

bool IsSeparator(unsigned char c) { return c <= ' '; }

}  // namespace

bool ParsePointerValue(std::string_view token, int64_t* value) {
  int64_t number = 0;
  // A token holds no blanks: the reader splits on them.
  if (!corvale::ParseWholeNumber(token, &number)) return false;
  if (number < kLowestValue || number > kHighestValue) return false;
  *value = number;
  return true;
}

PointerFileReader::~PointerFileReader() {
  if (handle_ >= 0) {
    flag_.Clear();
    platform::CurrentEnv().Close(handle_);
  }
}

int PointerFileReader::Open(std::string_view path) {
  int handle = -1;
  const int result = platform::CurrentEnv().Open(path, platform::Access::kReadOnly, &handle);
  if (result != 0) return result;
  handle_ = handle;
  flag_.Set(path, [this] {
    const int closed = platform::CurrentEnv().Close(handle_);
    handle_ = -1;
    return closed;
  });
  return 0;
}

bool PointerFileReader::Peek(unsigned char* c) {
  if (pos_ >= len_) {
    if (at_end_ || error_ != 0 || handle_ < 0) return false;
    // Every block read is a safe point: an endless input (a device, a pipe
    // that never ends) still lets the run be ended.
    corvale::CheckForTermination();
    uint32_t done = 0;
    const int result = platform::CurrentEnv().Read(handle_, buffer_.data(),
                                                   static_cast<uint32_t>(buffer_.size()), &done);
    if (result != 0) {
      error_ = corvale::TextReadResult(result);
      return false;
    }
    pos_ = 0;
    len_ = done;
    if (done == 0) {
      at_end_ = true;
      return false;
    }
  }
  *c = buffer_[pos_];
  if (*c == kEndOfFile) {
    at_end_ = true;
    len_ = pos_;
    return false;
  }
  return true;
}

int PointerFileReader::NextNumber(int64_t* value) {
  *value = 0;
  if (handle_ < 0) return corvale::kDosFileNotOpen;
  unsigned char c = 0;
  while (Peek(&c) && IsSeparator(c)) Take();
  if (error_ != 0) return error_;
  std::string token;
  bool too_long = false;
  while (Peek(&c) && !IsSeparator(c)) {
    if (token.size() < kMaxToken) {
      token.push_back(static_cast<char>(c));
    } else {
      too_long = true;
    }
    Take();
  }
  if (error_ != 0) return error_;
  if (token.empty()) return 0;  // no number left: 0
  if (too_long || !ParsePointerValue(token, value)) {
    *value = 0;
    return corvale::kDosNumberExpected;
  }
  // The rest of the line, and its end: CR LF, LF or a lone CR.
  while (Peek(&c) && c != kCr && c != kLf) Take();
  if (Peek(&c) && c == kCr) {
    Take();
    if (Peek(&c) && c == kLf) Take();
  } else if (Peek(&c) && c == kLf) {
    Take();
  }
  return error_;
}

int PointerFileReader::Close() {
  if (handle_ < 0) return corvale::kDosFileNotOpen;
  flag_.Clear();
  const int result = platform::CurrentEnv().Close(handle_);
  handle_ = -1;
  return error_ != 0 ? error_ : result;
}

}  // namespace mxrptrs
