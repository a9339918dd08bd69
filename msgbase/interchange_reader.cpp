#include "msgbase/interchange_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/day_number.h"
#include "common/text_utils.h"

namespace corvale {

namespace {

constexpr uint8_t kCR = kTextCR;
constexpr uint8_t kLF = 0x0A;
constexpr size_t kNumberLineLength = 6;
constexpr size_t kDateLineLength = 8;
// Enough of line 6 to tell a three-digit year from two digits and more.
constexpr size_t kDateLineLook = kDateLineLength + 2;
constexpr size_t kTimeLineLength = 5;
constexpr int kLastHour = 23;
constexpr int kLastMinute = 59;
// Years since 1900 that the export writes with three digits (2000 on), up
// to the last year the day numbers reach.
constexpr int kFirstThreeDigitYear = 100;
constexpr int kLastYear = 179;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Bytes read at a time when looking ahead beyond the buffer.
constexpr size_t kLookAheadWindow = 4096;
// Room a text gets at its start: most messages fit, so the text is not
// copied again and again as it grows.
constexpr size_t kTextReserve = 4096;

// Why a block is invalid.
constexpr std::string_view kHeaderCut = "the file ends within the header";
constexpr std::string_view kBadNumber = "line 4 (the message number) is not a number";
constexpr std::string_view kBadCarried = "line 5 (the carried number) is not a number";
constexpr std::string_view kBadDateForm = "line 6 is not a date MM/DD/YY";
constexpr std::string_view kBadDate = "line 6 is no date from 1 January 1901 to 6 June 2079";
constexpr std::string_view kBadTimeForm = "line 7 is not a time HH:MM";
constexpr std::string_view kBadTime = "line 7 is no time of day (hours 00 to 23, minutes 00 to 59)";
constexpr std::string_view kBadPrivacy = "line 8 does not end in E (private) or C (public)";
constexpr std::string_view kBadReceived = "line 9 does not end in Y or N (received)";
constexpr std::string_view kBadLine10 = "line 10 does not end in Y or N";
constexpr std::string_view kNoTextLine = "no TEXT: line before the end of the file";
constexpr std::string_view kNoEndLine = "the file ends within the text (no end line)";
constexpr std::string_view kTooLong = "the text is longer than 12001 bytes";
constexpr std::string_view kPartRefused = "a part of the split text could not be stored";
constexpr std::string_view kReadFailed = "the file could not be read";

bool IsTrimmed(uint8_t c) { return c == ' ' || c == '\0'; }
bool IsLineEnd(uint8_t c) { return c == kCR || c == kLF; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The year of line 6, as years since 1900: two digits, or three (100 to
// 179, as the export writes the years from 2000 on) when a third digit
// follows the two and no fourth.
int YearOfDateLine(std::string_view line) {
  auto digit = [&line](size_t i) { return i < line.size() && IsDigit(line[i]); };
  if (digit(6) && digit(7) && digit(8) && !digit(9)) {
    const int year = (line[6] - '0') * 100 + (line[7] - '0') * 10 + (line[8] - '0');
    if (year >= kFirstThreeDigitYear && year <= kLastYear) return year;
  }
  return NumberOfText(line.substr(6, 2));
}

// Whether a day number holds the date: the last one is 6 June 2079.
bool WithinDayNumbers(int year, int month, int day) {
  return year < kLastYear || month < 6 || (month == 6 && day <= 6);
}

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

std::string InvalidBlockLogText(const BlockPlace& place) {
  std::string text = "  Block " + std::to_string(place.ordinal) + " at byte " +
                     std::to_string(place.offset) + " of the file";
  if (!place.reason.empty()) text += ": " + place.reason;
  return text;
}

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
    const int digit =
        hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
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
  end_of_file_ = exhausted_ = read_one_ = trailing_ = false;
  started_ = true;
  result_ = 0;
  blocks_ = 0;
  place_ = BlockPlace{};
  blanks_from_ = UINT64_MAX;
  // An empty input ends the import before its first block.
  Refill();
  if (result_ == 0 && Have(kByteOrderMark.size() - 1) &&
      std::memcmp(buffer_.data() + pos_, kByteOrderMark.data(), kByteOrderMark.size()) == 0) {
    pos_ += kByteOrderMark.size();
  }
  if (result_ == 0 && !exhausted_) AtTrailingLineEnds();
  return result_;
}

bool InterchangeReader::Finished() const {
  if (!started_ || exhausted_ || trailing_) return true;
  if (!read_one_) return false;
  return end_of_file_ && Remaining() <= 1;
}

int InterchangeReader::Refill() {
  if (exhausted_) return 0;
  if (pos_ > 0) {
    const size_t keep = Remaining();
    if (keep > 0) std::memmove(buffer_.data(), buffer_.data() + pos_, keep);
    origin_ += pos_;
    count_ = keep;
    pos_ = 0;
  }
  if (!end_of_file_ && count_ < buffer_.size()) {
    const uint64_t offset = origin_ + count_;
    uint32_t done = 0;
    bool at_end = true;
    int result = 0;
    if (offset <= std::numeric_limits<uint32_t>::max()) {
      result = source_.ReadAt(static_cast<uint32_t>(offset),
                              std::span<uint8_t>(buffer_.data() + count_, buffer_.size() - count_),
                              &done, &at_end);
    }
    if (result != 0) {
      if (result_ == 0) result_ = result;
      exhausted_ = true;
      count_ = pos_ = 0;
      return result;
    }
    done = static_cast<uint32_t>(std::min<size_t>(done, buffer_.size() - count_));
    count_ += done;
    end_of_file_ = at_end || done == 0;
  }
  if (count_ == 0) exhausted_ = true;
  return 0;
}

int InterchangeReader::RefillAt(uint64_t offset) {
  origin_ = offset;
  count_ = pos_ = 0;
  end_of_file_ = false;
  return Refill();
}

bool InterchangeReader::Have(size_t ahead) {
  if (ahead >= buffer_.size()) return false;
  while (pos_ + ahead >= count_) {
    if (end_of_file_ || exhausted_) return false;
    if (Refill() != 0) return false;
  }
  return true;
}

template <typename Skip>
bool InterchangeReader::ScanAhead(uint64_t from, Skip skip, uint64_t* at, int* byte) {
  const uint64_t buffered = origin_ + count_;
  for (uint64_t i = std::max(from, origin_); i < buffered; ++i) {
    const uint8_t c = buffer_[static_cast<size_t>(i - origin_)];
    if (!skip(c)) {
      *at = i;
      *byte = c;
      return true;
    }
  }
  uint64_t offset = std::max(from, buffered);
  bool at_end = end_of_file_;
  std::array<uint8_t, kLookAheadWindow> window;
  while (!at_end && offset <= std::numeric_limits<uint32_t>::max()) {
    uint32_t done = 0;
    const int result = source_.ReadAt(static_cast<uint32_t>(offset), window, &done, &at_end);
    if (result != 0) {
      if (result_ == 0) result_ = result;
      return false;
    }
    done = static_cast<uint32_t>(std::min<size_t>(done, window.size()));
    for (uint32_t i = 0; i < done; ++i) {
      if (!skip(window[i])) {
        *at = offset + i;
        *byte = window[i];
        return true;
      }
    }
    offset += done;
    if (done == 0) break;
  }
  *at = offset;
  *byte = -1;
  return true;
}

void InterchangeReader::MoveTo(uint64_t offset) {
  if (offset <= origin_ + count_) {
    pos_ = static_cast<size_t>(offset - origin_);
    return;
  }
  origin_ = offset;
  count_ = pos_ = 0;
}

bool InterchangeReader::AtTrailingLineEnds() {
  const uint64_t from = Offset();
  uint64_t at = 0;
  int byte = -1;
  bool read = ScanAhead(from, IsLineEnd, &at, &byte);
  // A DOS end-of-file mark after the line ends, as the last byte.
  if (read && byte == kTextEnd && at > from) {
    uint64_t after = 0;
    int next = -1;
    read = ScanAhead(
        at + 1, [](uint8_t) { return false; }, &after, &next);
    if (read && next < 0) byte = -1;
  }
  if (!read) {
    exhausted_ = true;
    return false;
  }
  if (byte >= 0) return false;
  trailing_ = true;
  return true;
}

bool InterchangeReader::Invalid(std::string_view reason) {
  if (place_.reason.empty()) place_.reason = reason;
  return false;
}

int InterchangeReader::ReadBlock(InterchangeBlock* block, BlockStatus* status) {
  *block = InterchangeBlock{};
  *status = BlockStatus::kNone;
  result_ = 0;
  const bool first = !read_one_;
  read_one_ = true;
  if (!started_ || exhausted_ || trailing_) return 0;
  if (pos_ >= kBlockRefillPoint && !end_of_file_) Refill();
  Have(1);  // so that the end of the input is known
  if (exhausted_) return result_;
  // One byte after the last end line is ignored; a file of one byte is read.
  if (end_of_file_ && Remaining() <= (first ? 0u : 1u)) return 0;
  if (AtTrailingLineEnds() || exhausted_) return result_;

  place_ = BlockPlace{++blocks_, Offset(), {}};
  if (ReadHeader(block) && ReadText(block)) {
    block->header.TextLength = static_cast<uint16_t>(block->text.size());
    *status = BlockStatus::kMessage;
    return 0;
  }
  *status = BlockStatus::kInvalid;
  if (result_ != 0) {
    place_.reason = kReadFailed;
  } else {
    Recover();
  }
  return result_;
}

bool InterchangeReader::TakeLine(size_t max) {
  line_.clear();
  last_char_ = -1;
  for (;;) {
    if (!Have(0)) return false;
    const uint8_t* start = buffer_.data() + pos_;
    const size_t left = count_ - pos_;
    const void* cr = std::memchr(start, kCR, left);
    const size_t length =
        cr == nullptr ? left : static_cast<size_t>(static_cast<const uint8_t*>(cr) - start);
    if (line_.size() < max) {
      line_.append(reinterpret_cast<const char*>(start), std::min(length, max - line_.size()));
    }
    if (length > 0) last_char_ = start[length - 1];
    pos_ += length;
    if (cr != nullptr) {
      pos_ += 2;
      return true;
    }
  }
}

bool InterchangeReader::ReadHeader(InterchangeBlock* block) {
  MessageHeader& h = block->header;
  auto next = [this](size_t max) { return TakeLine(max) || Invalid(kHeaderCut); };

  if (!next(kHeaderValueLength)) return false;
  h.ToName = NameOfLine(line_);
  if (h.ToName != "ALL") h.MsgFlags |= MsgToUser;
  if (!next(kHeaderValueLength)) return false;
  h.FromName = NameOfLine(line_);
  if (!next(kHeaderValueLength)) return false;
  h.Subject = TrimTrailingSpaces(line_);
  if (h.Subject.empty()) h.Subject = kBlankValue;

  if (!next(kNumberLineLength)) return false;
  block->source_number_text = line_;
  if (!ConvertNumberLine(line_, &block->source_number)) return Invalid(kBadNumber);
  int32_t carried = 0;
  if (!next(kNumberLineLength)) return false;
  if (!ConvertNumberLine(line_, &carried)) return Invalid(kBadCarried);
  h.CarriedNumber = static_cast<uint16_t>(carried);

  // A date the day numbers cannot hold (year digits 00, a month or day out
  // of range, groups that are not numbers) makes the block invalid.
  if (!next(kDateLineLook)) return false;
  if (line_.size() < kDateLineLength || line_[2] != '/' || line_[5] != '/') {
    return Invalid(kBadDateForm);
  }
  const int month = NumberOfText(std::string_view(line_).substr(0, 2));
  const int day = NumberOfText(std::string_view(line_).substr(3, 2));
  const int year = YearOfDateLine(line_);
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1 ||
      !WithinDayNumbers(year, month, day)) {
    return Invalid(kBadDate);
  }
  h.DateWritten = DayNumber(1900 + year, month, day);

  if (!next(kTimeLineLength)) return false;
  if (line_.size() != kTimeLineLength || line_[2] != ':') return Invalid(kBadTimeForm);
  const int hours = NumberOfText(std::string_view(line_).substr(0, 2));
  const int minutes = NumberOfText(std::string_view(line_).substr(3, 2));
  if (hours > kLastHour || minutes > kLastMinute) return Invalid(kBadTime);
  h.TimeWritten = static_cast<uint32_t>(hours) * 3600 + static_cast<uint32_t>(minutes) * 60;

  if (!next(0)) return false;
  if (last_char_ == 'E') {
    h.MsgFlags |= MsgPrivate;
  } else if (last_char_ != 'C') {
    return Invalid(kBadPrivacy);
  }
  if (!next(0)) return false;
  if (last_char_ == 'Y') {
    h.MsgFlags |= MsgReceived;
    h.DateReceived = h.DateWritten;
    h.TimeReceived = h.TimeWritten;
  } else if (last_char_ != 'N') {
    return Invalid(kBadReceived);
  }
  if (!next(0)) return false;
  if (last_char_ != 'Y' && last_char_ != 'N') return Invalid(kBadLine10);

  do {
    if (!TakeLine(kTextLine.size())) return Invalid(kNoTextLine);
  } while (line_ != kTextLine);
  return true;
}

bool InterchangeReader::Store(InterchangeBlock* block, std::string_view bytes) {
  if (block->text.size() + bytes.size() > kMaxTextLength) return Invalid(kTooLong);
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
      return Invalid(kPartRefused);
    case TextLineHooks::LineEnd::kSplit:
      if (pos_ >= kTextRefillPoint && !end_of_file_ && Refill() != 0) return false;
      return true;
  }
  return false;
}

bool InterchangeReader::LineGoesOn(bool* goes_on) {
  // A run of blanks is looked through once, however many stored lines it
  // fills.
  const uint64_t from = Offset();
  if (from < blanks_from_ || from > blanks_to_) {
    uint64_t at = 0;
    int byte = -1;
    if (!ScanAhead(from, IsTrimmed, &at, &byte)) return false;
    blanks_from_ = from;
    blanks_to_ = at;
    blanks_go_on_ = byte >= 0 && byte != kCR;
  }
  *goes_on = blanks_go_on_;
  if (!*goes_on) MoveTo(blanks_to_);
  return true;
}

bool InterchangeReader::ReadText(InterchangeBlock* block) {
  if (pos_ >= kTextRefillPoint && !end_of_file_ && Refill() != 0) return false;
  if (hooks_ != nullptr) hooks_->BeginText();
  std::string& text = block->text;
  text.reserve(kTextReserve);
  column_ = 0;
  const std::string_view cr("\r", 1);
  for (;;) {
    if (!Have(0)) return Invalid(kNoEndLine);
    const uint8_t c = buffer_[pos_];
    if (c == kCR) {
      if (!Store(block, cr)) return false;
      pos_ += 2;
      if (!LineEnded(block, true)) return false;
      continue;
    }
    if (c == kEndLineMark) {
      if (text.empty() || static_cast<uint8_t>(text.back()) == kCR) {
        if (!Have(1)) return Invalid(kNoEndLine);
        if (buffer_[pos_ + 1] == kCR) {
          if (text.empty()) {
            // The end line right after "TEXT:": an empty text, read as the
            // one empty line the export writes for it.
            if (!Store(block, cr) || !LineEnded(block, true)) return false;
            continue;
          }
          const char end = static_cast<char>(kTextEnd);
          if (!Store(block, std::string_view(&end, 1))) return false;
          pos_ += 3;
          if (hooks_ != nullptr) hooks_->EndText(*block);
          return true;
        }
      }
      // Not an end line: the rest of the line is text as it stands.
      for (;;) {
        const uint8_t* here = buffer_.data() + pos_;
        const void* line_end = std::memchr(here, kCR, count_ - pos_);
        const size_t length =
            line_end == nullptr ? count_ - pos_
                                : static_cast<size_t>(static_cast<const uint8_t*>(line_end) - here);
        if (!Store(block, std::string_view(reinterpret_cast<const char*>(here), length))) {
          return false;
        }
        column_ += length;
        pos_ += length;
        if (line_end != nullptr) break;
        if (!Have(0)) return Invalid(kNoEndLine);
      }
      continue;
    }
    // Characters up to the end of the stored line or of the input line; the
    // whole of them is in the buffer before any is trimmed.
    const size_t room = column_ < kStoredLineLength ? kStoredLineLength - column_ : 0;
    if (room > 0) Have(room - 1);
    const uint8_t* here = buffer_.data() + pos_;
    const size_t left = Remaining();
    const size_t span = std::min(room, left);
    const void* line_end = std::memchr(here, kCR, span);
    const size_t length = line_end == nullptr
                              ? span
                              : static_cast<size_t>(static_cast<const uint8_t*>(line_end) - here);
    if (!Store(block, std::string_view(reinterpret_cast<const char*>(here), length))) {
      return false;
    }
    pos_ += length;
    column_ += length;
    const bool full = column_ >= kStoredLineLength;
    while (column_ > 0 && IsTrimmed(static_cast<uint8_t>(text.back()))) {
      text.pop_back();
      --column_;
    }
    if (!full) continue;
    // The line is full.  When more words follow on the input line they go on
    // a new stored line, also when the blanks just trimmed were what
    // separated them from the last word; blanks alone up to the line's end
    // are dropped.
    bool goes_on = false;
    if (!LineGoesOn(&goes_on)) return false;
    if (goes_on) {
      if (!Store(block, cr)) return false;
      if (!LineEnded(block, false)) return false;
    }
  }
}

void InterchangeReader::Recover() {
  if ((end_of_file_ && Remaining() <= 1) || exhausted_) return;
  // A block can become invalid right at its own end line (its text one byte
  // too long, or the CR after the 0xFF past the end of the input), whose line
  // end before the 0xFF was already read.  The two bytes before the position
  // are looked at again so that this end line is found too and the next
  // block is not taken for the rest of this one.
  const uint64_t here = Offset();
  const size_t back = static_cast<size_t>(std::min<uint64_t>(here, 2));
  if (pos_ >= back) {
    pos_ -= back;
  } else if (RefillAt(here - back) != 0 || exhausted_) {
    return;
  }
  // The end line: a 0xFF with a CR two bytes before it and one right after
  // it, found however far on it lies.
  for (;;) {
    size_t i = pos_ + 2;
    while (i + 1 < count_) {
      const void* mark = std::memchr(buffer_.data() + i, kEndLineMark, count_ - 1 - i);
      if (mark == nullptr) break;
      i = static_cast<size_t>(static_cast<const uint8_t*>(mark) - buffer_.data());
      if (buffer_[i - 2] == kCR && buffer_[i + 1] == kCR) {
        pos_ = i + 3;
        return;
      }
      ++i;
    }
    if (end_of_file_) break;
    // The last three bytes stay: an end line may stand across the refill.
    if (count_ >= 3 && count_ - 3 > pos_) pos_ = count_ - 3;
    if (Refill() != 0 || exhausted_) return;
  }
  // No end line up to the end of the input: the rest of it is given up.
  count_ = pos_ = 0;
  end_of_file_ = true;
}

}  // namespace corvale
