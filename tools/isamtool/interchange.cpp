/*
 * Runs an interchange file through the import's own reader and message splitter, with a store that
 * only counts what it would keep. Interchange parses its arguments and opens the file. It stacks
 * CountingStore under MessageSplitter under SubjectKeeper, and the reader calls SubjectKeeper as
 * its text hooks. For each block it clears the counts, reads the block and offers the final part
 * to the store as the import does. It then prints one line: sender, addressee, subject as read,
 * date, bytes and parts, or the reason the block is invalid. A summary line follows, and the exit
 * code is 1 if any block was invalid.
 */
#include "tools/isamtool/interchange.h"

#include <cstdio>
#include <string>

#include "common/conference_dir.h"
#include "common/day_number.h"
#include "common/frame.h"
#include "import/message_split.h"
#include "msgbase/interchange_io.h"
#include "msgbase/interchange_reader.h"
#include "platform/process.h"
#include "tools/isamtool/text.h"

namespace isamtool {

namespace {

// Exit codes of this command only; 0 means every block was valid.
constexpr int kExitInvalid = 1;
constexpr int kExitUnreadable = 2;
constexpr int kExitUsage = 3;

void InterchangeUsage() { platform::ConsoleLine("usage: isamtool interchange FILE [--lines N]"); }

// The parts the import would store of a block, and their bytes; a part it
// would refuse makes the block invalid, as there.
class CountingStore : public corvale::PartStore {
 public:
  void NoteSplit() override {}
  bool StorePart(const corvale::InterchangeBlock& block) override {
    // A part is accepted only if its text is 2 to kMaxTextLength bytes long. A refusal is returned
    // as false, which Interchange turns into an invalid block.
    if (block.text.size() < 2 || block.text.size() > corvale::kMaxTextLength) return false;
    ++parts;
    bytes += block.text.size();
    return true;
  }
  void Clear() {
    parts = 0;
    bytes = 0;
  }

  // Totals for the current block only, because Interchange calls Clear before each ReadBlock.
  int parts = 0;
  size_t bytes = 0;
};

// The splitter's hooks, keeping the subject as read, before the parts'
// numbers are written into it.
class SubjectKeeper : public corvale::TextLineHooks {
 public:
  explicit SubjectKeeper(corvale::MessageSplitter& splitter) : splitter_(splitter) {}
  void BeginText() override {
    // The flag is reset at the start of every text, so each block's subject is captured again and
    // not carried over from the block before.
    kept_ = false;
    splitter_.BeginText();
  }
  LineEnd AtLineEnd(corvale::InterchangeBlock& block, bool hard) override {
    // Keep has to run before the call is forwarded, because after the splitter returns, the header
    // may already carry part numbers.
    Keep(block);
    return splitter_.AtLineEnd(block, hard);
  }
  void EndText(corvale::InterchangeBlock& block) override {
    Keep(block);
    splitter_.EndText(block);
  }
  const std::string& subject() const { return subject_; }

 private:
  void Keep(const corvale::InterchangeBlock& block) {
    // Only the first call per text records the subject, whether it comes from a line end or from
    // EndText for a text with no line ends.
    if (kept_) return;
    subject_ = block.header.Subject;
    kept_ = true;
  }

  corvale::MessageSplitter& splitter_;
  std::string subject_;
  bool kept_ = false;
};

// A name or subject in double quotes, bytes other than printable ASCII as \xNN.
std::string Quoted(std::string_view value) {
  std::string text = "\"";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      char hex[8];
      // For example, byte 0xE9 prints as \xE9. The escape needs 4 characters plus the terminator,
      // which fits in the 8-byte buffer.
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      text += hex;
    }
  }
  return text + "\"";
}

std::string DateAndTime(const corvale::MessageHeader& h) {
  const corvale::DayDate date = corvale::DateOfDayNumber(h.DateWritten);
  char text[40];
  // The time is split as seconds since midnight. For example, 45296 gives 45296/3600 = 12 hours
  // and 45296/60 % 60 = 34 minutes, shown as "12:34".
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02u:%02u", 1900 + date.years_since_1900,
                date.month, date.day, h.TimeWritten / 3600, h.TimeWritten / 60 % 60);
  return text;
}

std::string Place(const corvale::BlockPlace& place) {
  return "block " + std::to_string(place.ordinal) + " at byte " + std::to_string(place.offset);
}

}  // namespace

int Interchange(const std::vector<std::string_view>& args) {
  std::string name;
  int64_t line_limit = corvale::kMaxLineLimit;
  for (size_t i = 0; i < args.size(); ++i) {
    // --lines consumes the next argument only if it parses within 0..kMaxLineLimit. Otherwise it
    // falls through and, since it starts with '-', ends in the usage message.
    if (args[i] == "--lines" && i + 1 < args.size() &&
        ParseNumber(args[i + 1], 0, corvale::kMaxLineLimit, &line_limit)) {
      ++i;
    } else if (name.empty() && !args[i].empty() && args[i][0] != '-') {
      name = std::string(args[i]);
    } else {
      InterchangeUsage();
      return kExitUsage;
    }
  }
  if (name.empty()) {
    InterchangeUsage();
    return kExitUsage;
  }

  corvale::EnvByteFile file;
  auto unreadable = [&name](int result) {
    platform::ConsoleLine(
        "cannot read " + name + ": " +
        corvale::DosResultMessage(result, name).value_or("DOS result " + std::to_string(result)));
    return kExitUnreadable;
  };
  if (const int result = file.OpenReadOnly(name); result != 0) return unreadable(result);

  CountingStore store;
  // The splitter is given the same line limit the import would use, so the part counts printed
  // match what the import would store.
  corvale::MessageSplitter splitter(static_cast<int>(line_limit), store);
  SubjectKeeper hooks(splitter);
  // The reader drives the hooks, the hooks forward to the splitter, and the splitter stores its
  // parts through store.
  corvale::InterchangeReader reader(file, &hooks);
  if (const int result = reader.Start(); result != 0) return unreadable(result);
  int valid = 0;
  int invalid = 0;
  while (!reader.Finished()) {
    corvale::InterchangeBlock block;
    corvale::BlockStatus status = corvale::BlockStatus::kNone;
    // The counts are cleared before reading, because the splitter stores a long text's earlier
    // parts during ReadBlock itself.
    store.Clear();
    const int result = reader.ReadBlock(&block, &status);
    // The last part, as the import stores it.
    if (status == corvale::BlockStatus::kMessage && !store.StorePart(block)) {
      status = corvale::BlockStatus::kInvalid;
    }
    const corvale::BlockPlace& place = reader.last_block();
    if (status == corvale::BlockStatus::kMessage) {
      ++valid;
      const corvale::MessageHeader& h = block.header;
      platform::ConsoleLine(Place(place) + ": from " + Quoted(h.FromName) + " to " +
                            Quoted(h.ToName) + " subject " + Quoted(hooks.subject()) + " date " +
                            DateAndTime(h) + ", text " + std::to_string(store.bytes) + " bytes, " +
                            std::to_string(store.parts) + (store.parts == 1 ? " part" : " parts"));
    } else if (status == corvale::BlockStatus::kInvalid) {
      ++invalid;
      // When the reader gives no reason, as when the store refused a part here, the line says only
      // that the import would refuse the block.
      const std::string why = place.reason.empty() ? "the import would refuse it" : place.reason;
      platform::ConsoleLine(Place(place) + ": INVALID: " + why);
    }
    // A read error is checked only after the block's line is printed, so a block that came with
    // the error is still reported before the exit with 2.
    if (result != 0) return unreadable(result);
  }
  platform::ConsoleLine(std::to_string(valid + invalid) + " blocks: " + std::to_string(valid) +
                        " valid, " + std::to_string(invalid) + " invalid");
  // Exit 1 if even one block was invalid, otherwise 0.
  return invalid == 0 ? 0 : kExitInvalid;
}

}  // namespace isamtool
