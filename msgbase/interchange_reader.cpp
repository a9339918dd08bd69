#include "msgbase/interchange_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/day_number.h"
#include "common/text_utils.h"

namespace corvale {

namespace {

constexpr uint8_t kCR = kTextCR;
constexpr size_t kNumberLineLength = 6;
constexpr size_t kDateLineLength = 8;
constexpr size_t kTimeLineLength = 5;

bool IsTrimmed(char c) { return c == ' ' || c == '\0'; }

std::string TrimTrailingSpaces(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Lines 1 and 2: capitals, every run of spaces made one, no trailing spaces.
std::string NameOfLine(std::string_view line) {
  std::string name;
  for (char c : UpperCaseText(line)) {
    if (c == ' ' && !name.empty() && name.back() == ' ') continue;
    name.push_back(c);
  }
  name = TrimTrailingSpaces(std::move(name));
  return name.empty() ? std::string(kBlankValue) : name;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool ConvertNumberLine(std::string_view text, int32_t* value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i == text.size()) return false;
  // The line holds at most six characters: no overflow.
  int64_t number = 0;
  for (; i < text.size(); ++i) {
    const int digit = hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return false;
    number = number * (hex ? 16 : 10) + digit;
    if (number > std::numeric_limits<int32_t>::max()) return false;
  }
  *value = static_cast<int32_t>(negative ? -number : number);
  return true;
}

InterchangeReader::InterchangeReader(ByteSource& source, TextLineHooks* hooks)
    : source_(source), hooks_(hooks) {}

int InterchangeReader::Start() {
  origin_ = 0;
  pos_ = count_ = 0;
  end_of_file_ = exhausted_ = read_one_ = false;
  started_ = true;
  const int result = Refill();
  // An empty input ends the import before its first block.
  if (result == 0 && count_ == 0) exhausted_ = true;
  return result;
}

bool InterchangeReader::Finished() const {
  if (!started_ || exhausted_) return true;
  if (!read_one_) return false;
  return end_of_file_ && Remaining() <= 1;
}

int InterchangeReader::Refill() { return RefillAt(origin_ + pos_); }

int InterchangeReader::RefillAt(uint64_t offset) {
  if (exhausted_) return 0;
  if (offset > std::numeric_limits<uint32_t>::max()) {
    exhausted_ = true;
    return 0;
  }
  uint32_t done = 0;
  bool at_end = true;
  const int result = source_.ReadAt(static_cast<uint32_t>(offset), buffer_, &done, &at_end);
  if (result != 0) {
    if (result_ == 0) result_ = result;
    exhausted_ = true;
    count_ = pos_ = 0;
    return result;
  }
  origin_ = offset;
  pos_ = 0;
  count_ = std::min<size_t>(done, buffer_.size());
  end_of_file_ = at_end;
  if (count_ == 0) exhausted_ = true;
  return 0;
}

int InterchangeReader::ReadBlock(InterchangeBlock* block, BlockStatus* status) {
  *block = InterchangeBlock{};
  *status = BlockStatus::kNone;
  result_ = 0;
  read_one_ = true;
  if (pos_ >= kBlockRefillPoint && !end_of_file_) Refill();
  if (exhausted_) return result_;
  if (ReadHeader(block) && ReadText(block)) {
    block->header.TextLength = static_cast<uint16_t>(block->text.size());
    *status = BlockStatus::kMessage;
    return 0;
  }
  *status = BlockStatus::kInvalid;
  if (result_ == 0) Recover();
  return result_;
}

bool InterchangeReader::TakeLine(size_t max, std::string_view* taken, int* last_char) {
  const uint8_t* start = buffer_.data() + pos_;
  const void* cr = std::memchr(start, kCR, Remaining());
  if (cr == nullptr) {
    pos_ = count_;
    return false;
  }
  const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(cr) - start);
  *taken = std::string_view(reinterpret_cast<const char*>(start), std::min(length, max));
  if (last_char != nullptr) *last_char = length > 0 ? start[length - 1] : -1;
  pos_ += length + 2;
  return true;
}

bool InterchangeReader::ReadHeader(InterchangeBlock* block) {
  MessageHeader& h = block->header;
  std::string_view line;
  int last = -1;
  auto next = [&](size_t max) { return Remaining() > 0 && TakeLine(max, &line, &last); };

  if (!next(kHeaderValueLength)) return false;
  h.ToName = NameOfLine(line);
  if (h.ToName != "ALL") h.MsgFlags |= MsgToUser;
  if (!next(kHeaderValueLength)) return false;
  h.FromName = NameOfLine(line);
  if (!next(kHeaderValueLength)) return false;
  h.Subject = TrimTrailingSpaces(std::string(line));
  if (h.Subject.empty()) h.Subject = kBlankValue;

  if (!next(kNumberLineLength)) return false;
  block->source_number_text = line;
  if (!ConvertNumberLine(line, &block->source_number)) return false;
  int32_t carried = 0;
  if (!next(kNumberLineLength) || !ConvertNumberLine(line, &carried)) return false;
  h.CarriedNumber = static_cast<uint16_t>(carried);

  // A date the day numbers cannot hold (year digits 00, a month or day out
  // of range, groups that are not numbers) makes the block invalid.
  if (!next(kDateLineLength)) return false;
  if (line.size() != kDateLineLength || line[2] != '/' || line[5] != '/') return false;
  const int month = NumberOfText(line.substr(0, 2));
  const int day = NumberOfText(line.substr(3, 2));
  const int year = NumberOfText(line.substr(6, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1) return false;
  h.DateWritten = DayNumber(1900 + year, month, day);

  if (!next(kTimeLineLength)) return false;
  if (line.size() != kTimeLineLength || line[2] != ':') return false;
  h.TimeWritten = static_cast<uint32_t>(NumberOfText(line.substr(0, 2))) * 3600 +
                  static_cast<uint32_t>(NumberOfText(line.substr(3, 2))) * 60;

  if (!next(0)) return false;
  if (last == 'E') {
    h.MsgFlags |= MsgPrivate;
  } else if (last != 'C') {
    return false;
  }
  if (!next(0)) return false;
  if (last == 'Y') {
    h.MsgFlags |= MsgReceived;
    h.DateReceived = h.DateWritten;
    h.TimeReceived = h.TimeWritten;
  } else if (last != 'N') {
    return false;
  }
  if (!next(0) || (last != 'Y' && last != 'N')) return false;

  do {
    if (!next(kTextLine.size())) return false;
  } while (line != kTextLine);
  return true;
}

bool InterchangeReader::Store(InterchangeBlock* block, std::string_view bytes) {
  if (block->text.size() + bytes.size() > kMaxTextLength) return false;
  block->text.append(bytes);
  return true;
}

bool InterchangeReader::LineEnded(InterchangeBlock* block, bool hard) {
  column_ = 0;
  if (hooks_ == nullptr) return true;
  switch (hooks_->AtLineEnd(*block, hard)) {
    case TextLineHooks::LineEnd::kGoOn:
      return true;
    case TextLineHooks::LineEnd::kInvalid:
      return false;
    case TextLineHooks::LineEnd::kSplit:
      if (pos_ >= kTextRefillPoint && !end_of_file_) {
        if (Refill() != 0 || exhausted_) return false;
      }
      return true;
  }
  return false;
}

bool InterchangeReader::ReadText(InterchangeBlock* block) {
  if (pos_ >= kTextRefillPoint && !end_of_file_) {
    if (Refill() != 0 || exhausted_) return false;
  }
  if (hooks_ != nullptr) hooks_->BeginText();
  std::string& text = block->text;
  column_ = 0;
  const std::string_view cr("\r", 1);
  for (;;) {
    if (pos_ >= count_) return false;  // the line runs past the bytes read in
    const uint8_t* here = buffer_.data() + pos_;
    const size_t left = count_ - pos_;
    if (*here == kCR) {
      if (!Store(block, cr)) return false;
      pos_ += 2;
      if (!LineEnded(block, true)) return false;
      continue;
    }
    if (*here == kEndLineMark) {
      if (!text.empty() && static_cast<uint8_t>(text.back()) == kCR) {
        if (left < 2) return false;
        if (here[1] == kCR) {
          const char end = static_cast<char>(kTextEnd);
          if (!Store(block, std::string_view(&end, 1))) return false;
          pos_ += 3;
          if (hooks_ != nullptr) hooks_->EndText(*block);
          return true;
        }
      }
      // Not an end line: the rest of the line is text as it stands.
      const void* line_end = std::memchr(here, kCR, left);
      if (line_end == nullptr) return false;
      const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(line_end) - here);
      if (!Store(block, std::string_view(reinterpret_cast<const char*>(here), length))) {
        return false;
      }
      column_ += length;
      pos_ += length;
      continue;
    }
    // Characters up to the end of the stored line or of the input line.
    size_t length = 0;
    const size_t room = column_ < kStoredLineLength ? kStoredLineLength - column_ : 0;
    while (length < room && length < left && here[length] != kCR) ++length;
    if (!Store(block, std::string_view(reinterpret_cast<const char*>(here), length))) {
      return false;
    }
    pos_ += length;
    column_ += length;
    const bool full = column_ >= kStoredLineLength;
    while (column_ > 0 && IsTrimmed(text.back())) {
      text.pop_back();
      --column_;
    }
    if (!full) continue;
    // The line is full.  When more words follow on the input line they go on
    // a new stored line, also when the blanks just trimmed were what
    // separated them from the last word; blanks alone up to the line's end
    // are dropped.
    size_t scan = pos_;
    while (scan < count_ && buffer_[scan] != kCR && IsTrimmed(static_cast<char>(buffer_[scan]))) {
      ++scan;
    }
    if (scan < count_ && buffer_[scan] != kCR) {
      if (!Store(block, cr)) return false;
      if (!LineEnded(block, false)) return false;
    } else {
      pos_ = scan;
    }
  }
}

void InterchangeReader::Recover() {
  if ((end_of_file_ && Remaining() <= 1) || exhausted_) return;
  // A block can become invalid right at its own end line (its text one byte
  // too long, or the CR after the 0xFF past the bytes read in), whose line
  // end before the 0xFF was already read.  The two bytes before the position
  // are read again so that this end line is found too and the next block is
  // not taken for the rest of this one.
  const uint64_t here = origin_ + pos_;
  if (RefillAt(here - std::min<uint64_t>(here, 2)) != 0 || exhausted_) return;
  for (size_t i = 2; i + 1 < count_; ++i) {
    if (buffer_[i] == kEndLineMark && buffer_[i - 2] == kCR && buffer_[i + 1] == kCR) {
      pos_ = i + 3;
      return;
    }
  }
  // No end line within a buffer's worth: the rest of the input is given up.
  count_ = pos_ = 0;
  end_of_file_ = true;
}

}  // namespace corvale
