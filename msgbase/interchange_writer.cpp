#include "msgbase/interchange_writer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/day_number.h"
#include "common/text_utils.h"

namespace corvale {

namespace {

constexpr uint8_t kCR = kTextCR;
constexpr uint8_t kLF = 0x0A;
constexpr size_t kInclusionNameLength = 8;
constexpr uint16_t kLineEndTail = (kCR << 8) | kLF;
// The eleven header lines of a block, each a value and its line end.
static_assert(11 * (kHeaderValueLength + 2) < kBlockRoom);

// Where the ordinary bytes from start end: at the next CR, 0xFF or ^Z.  A
// "<" matters only at a line's start, where the caller looks at it anyway.
// Most texts hold neither 0xFF nor ^Z, and then only the CR is searched for.
size_t OrdinaryRunEnd(std::span<const uint8_t> text, size_t start, size_t end, bool plain) {
  if (plain) {
    const void* cr = std::memchr(text.data() + start, kCR, end - start);
    return cr == nullptr ? end : static_cast<size_t>(static_cast<const uint8_t*>(cr) - text.data());
  }
  size_t run = start;
  while (run < end && text[run] != kCR && text[run] != kEndLineMark && text[run] != kTextEnd) ++run;
  return run;
}

std::string_view OrBlank(std::string_view value) { return value.empty() ? kBlankValue : value; }

// A stored name or subject may hold any byte: a CR or LF would end the header
// line early and a 0xFF could make it an end line, both splitting the block,
// so they go out as a blank and a NUL as in a text.
constexpr std::array<uint8_t, 256> HeaderBytes() {
  std::array<uint8_t, 256> map{};
  for (size_t c = 0; c < map.size(); ++c) map[c] = static_cast<uint8_t>(c);
  map[kCR] = map[kLF] = ' ';
  map[kEndLineMark] = 0;
  return map;
}
constexpr std::array<uint8_t, 256> kHeaderByte = HeaderBytes();

// value in decimal with at least min_digits digits, at out; returns the end.
char* PutDigits(char* out, uint64_t value, int min_digits) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n < min_digits) digits[n++] = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

// value as printf's "%02d" writes it.
char* PutTwoDigits(char* out, int value) {
  if (value >= 0) return PutDigits(out, static_cast<uint64_t>(value), 2);
  *out++ = '-';
  return PutDigits(out, static_cast<uint64_t>(-static_cast<int64_t>(value)), 1);
}

// The header values below, written at out (at most 40 bytes); each returns
// its text there.
std::string_view DecimalText(char* out, uint32_t value) {
  return {out, static_cast<size_t>(PutDigits(out, value, 1) - out)};
}

std::string_view DateText(char* out, uint16_t day_number) {
  const DayDate date = DateOfDayNumber(day_number);
  char* end = PutTwoDigits(out, date.month);
  *end++ = '/';
  end = PutTwoDigits(end, date.day);
  *end++ = '/';
  end = PutTwoDigits(end, date.years_since_1900);
  return {out, static_cast<size_t>(end - out)};
}

std::string_view TimeText(char* out, uint32_t seconds) {
  const uint32_t minutes = seconds / 60;
  char* end = PutDigits(out, minutes / 60, 2);
  *end++ = ':';
  end = PutDigits(end, minutes % 60, 2);
  return {out, static_cast<size_t>(end - out)};
}

}  // namespace

std::string InterchangeDate(uint16_t day_number) {
  char text[40];
  return std::string(DateText(text, day_number));
}

std::string InterchangeTime(uint32_t seconds) {
  char text[40];
  return std::string(TimeText(text, seconds));
}

std::optional<std::string> InclusionFileName(std::string_view rest) {
  std::string name;
  for (char c : rest) {
    if (c == '\r' || c == '.' || name.size() == kInclusionNameLength) break;
    name.push_back(c);
  }
  name = UpperCaseText(name);
  if (size_t star = name.find('*'); star != std::string::npos) name[star] = ' ';
  if (size_t query = name.find('?'); query != std::string::npos) name[query] = ' ';
  // The name comes from a message text: it must not reach outside the
  // conference's directory.
  if (name.empty() || name == "..") return std::nullopt;
  for (char c : name) {
    if (c == '\\' || c == '/' || c == ':' || static_cast<uint8_t>(c) < 0x20) return std::nullopt;
  }
  return name + ".IMP";
}

InterchangeWriter::InterchangeWriter(ByteSink& sink, size_t buffer_size)
    : sink_(sink), buffer_(std::max(buffer_size, kOutputBufferSize)) {}

uint16_t InterchangeWriter::Tail() const {
  if (fill_ >= 2) return static_cast<uint16_t>((buffer_[fill_ - 2] << 8) | buffer_[fill_ - 1]);
  if (fill_ == 1) return static_cast<uint16_t>((written_tail_ << 8) | buffer_[0]);
  return written_tail_;
}

void InterchangeWriter::Put(uint8_t byte) {
  if (fill_ == buffer_.size()) Flush();  // only within a text longer than the board stores
  if (fill_ == buffer_.size()) return;   // a failed write; error_ says so
  buffer_[fill_++] = byte;
}

void InterchangeWriter::PutRun(std::span<const uint8_t> bytes) {
  if (bytes.size() > buffer_.size() - fill_) {
    for (uint8_t byte : bytes) Put(byte);
    return;
  }
  std::memcpy(buffer_.data() + fill_, bytes.data(), bytes.size());
  fill_ += bytes.size();
}

void InterchangeWriter::PutLineEnd() {
  if (buffer_.size() - fill_ >= 2) {
    buffer_[fill_] = kCR;
    buffer_[fill_ + 1] = kLF;
    fill_ += 2;
  } else {
    Put(kCR);
    Put(kLF);
  }
  line_start_ = fill_;
}

void InterchangeWriter::EndLine() {
  while (fill_ > line_start_ && buffer_[fill_ - 1] == ' ') --fill_;
  PutLineEnd();
}

void InterchangeWriter::PutHeaderLine(std::string_view value) {
  // WriteMessage leaves room for every header line.
  const size_t length = std::min(value.size(), kHeaderValueLength);
  uint8_t* out = buffer_.data() + fill_;
  for (size_t i = 0; i < length; ++i) out[i] = kHeaderByte[static_cast<uint8_t>(value[i])];
  out[length] = kCR;
  out[length + 1] = kLF;
  fill_ += length + 2;
  line_start_ = fill_;
}

int InterchangeWriter::Flush() {
  if (error_ != 0) return error_;
  if (gate_ != nullptr) gate_->BeforeWrite();
  if (fill_ != 0) {
    const int result = sink_.Write(std::span<const uint8_t>(buffer_.data(), fill_));
    if (result != 0) {
      error_ = result;
      return result;
    }
  }
  written_tail_ = Tail();
  fill_ = line_start_ = 0;
  if (gate_ != nullptr) gate_->AfterWrite();
  return 0;
}

int InterchangeWriter::CopyFrom(ByteSource& source, int* source_result) {
  *source_result = 0;
  uint32_t offset = 0;
  bool at_end = false;
  for (;;) {
    if (Flush() != 0) return error_;
    if (at_end) return 0;
    uint32_t done = 0;
    const int result = source.ReadAt(offset, buffer_, &done, &at_end);
    if (result != 0) {
      *source_result = result;
      return 0;
    }
    fill_ = std::min<size_t>(done, buffer_.size());
    // A source that ends by its size or beyond 4 GB gives nothing further.
    if (done == 0 || offset > UINT32_MAX - done) at_end = true;
    offset += done;
  }
}

int InterchangeWriter::WriteMessage(const MessageHeader& h, std::span<const uint8_t> text) {
  if (error_ != 0) return error_;
  if (buffer_.size() - fill_ <= kBlockRoom && Flush() != 0) return error_;
  char value[40];
  PutHeaderLine(OrBlank(h.ToName));
  PutHeaderLine(OrBlank(h.FromName));
  PutHeaderLine(OrBlank(h.Subject));
  PutHeaderLine(DecimalText(value, h.MsgNumber));
  PutHeaderLine(DecimalText(value, h.CarriedNumber));
  PutHeaderLine(DateText(value, h.DateWritten));
  PutHeaderLine(TimeText(value, h.TimeWritten));
  PutHeaderLine((h.MsgFlags & MsgPrivate) ? "PRIVATE" : "PUBLIC");
  PutHeaderLine((h.MsgFlags & MsgReceived) ? "Y" : "N");
  PutHeaderLine("Y");
  PutHeaderLine(kTextLine);
  const size_t length = text.size();
  if (fill_ + length + kTextRoom >= buffer_.size()) Flush();
  // Every byte of the text gives at most two of output, and the block ends
  // with at most five more: a long text must start in an emptier buffer
  // than the check above asks for.
  if (fill_ + 2 * length + 5 > buffer_.size()) Flush();
  if (error_ != 0) return error_;
  WriteText(text);
  if (length < 2 || text[length - 2] != kCR || Tail() != kLineEndTail) PutLineEnd();
  Put(kEndLineMark);
  PutLineEnd();
  return error_;
}

void InterchangeWriter::WriteText(std::span<const uint8_t> text) {
  static constexpr uint8_t kTwoLess[] = {'<', '<'};
  const size_t length = text.size();
  const size_t written = length >= 1 ? length - 1 : 0;  // the closing ^Z stays behind
  const bool plain = written == 0 || (std::memchr(text.data(), kEndLineMark, written) == nullptr &&
                                      std::memchr(text.data(), kTextEnd, written) == nullptr);
  size_t i = 0;
  while (i < written && error_ == 0) {
    const uint8_t c = text[i];
    if (c == kCR) {
      EndLine();
      ++i;
    } else if (c == '<' && (i == 0 || text[i - 1] == kCR) && i + 4 <= length &&
               text[i + 1] == '<' && text[i + 2] != kCR) {
      bool included = false;
      if (inclusion_ != nullptr) {
        size_t end = i + 2;
        while (end < written && text[end] != kCR) ++end;
        const std::string_view rest(reinterpret_cast<const char*>(text.data()) + i + 2,
                                    end - i - 2);
        const int result = inclusion_->Include(rest, *this, &included);
        if (result != 0 && error_ == 0) error_ = result;
        // The file takes the place of the whole line, its CR included.
        if (included) i = std::min(end + 1, written);
      }
      if (!included) {
        PutRun(kTwoLess);
        i += 2;
      }
    } else if (c == kEndLineMark) {
      Put(0);
      ++i;
    } else if (c == kTextEnd) {
      ++i;
    } else {
      size_t run = OrdinaryRunEnd(text, i + 1, written, plain);
      PutRun(text.subspan(i, run - i));
      // Most runs end their line.
      if (run < written && text[run] == kCR) {
        EndLine();
        ++run;
      }
      i = run;
    }
  }
}

}  // namespace corvale
