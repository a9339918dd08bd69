/*
 * Makes made-up mail and writes it in interchange form. RealisticMail draws every field of each
 * block from one Lcg, using Words for subjects and TextLines for wrapped texts. BlockText renders
 * one block, InterchangeText joins the blocks, and WriteFile stores the result through the
 * platform Env.
 */
#include "tools/mailgen/mailgen.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/env.h"

namespace mailgen {

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr int kDiskFull = 101;  // a short write, as the programs report it

constexpr std::array<std::string_view, 24> kNames = {
    "JOHN SMITH",    "MARY ANN JONES", "SYSOP",        "BOB WALLACE",   "ALICE MERCER",
    "TOM BAXTER",    "LINDA KOWALSKI", "PETER NG",     "SUSAN O'HARA",  "DAVE PRICE",
    "KAREN HOLT",    "FRANK DUBOIS",   "GRACE LIN",    "HENRY FORD",    "IRENE ADLER",
    "JACK REACHER",  "KATE MORROW",    "LARRY PAGE",   "MONICA GELLER", "NED STARK",
    "OLIVIA BENSON", "PAUL ATREIDES",  "QUINN FABRAY", "RITA SKEETER"};

constexpr std::array<std::string_view, 64> kWords = {
    "the",      "board",   "message", "network", "modem", "file",  "upload",  "node",
    "sysop",    "door",    "game",    "mail",    "echo",  "reply", "thanks",  "for",
    "your",     "help",    "with",    "this",    "that",  "about", "new",     "old",
    "baud",     "line",    "call",    "back",    "later", "today", "weekend", "meeting",
    "software", "version", "update",  "problem", "works", "fine",  "again",   "please",
    "anyone",   "know",    "how",     "to",      "set",   "up",    "config",  "drive",
    "we",       "should",  "try",     "it",      "and",   "see",   "what",    "happens",
    "is",       "a",       "good",    "idea",    "I",     "think", "so",      "too"};

// A small generator of our own, so that the same seed gives the same mail on
// every host.
class Lcg {
 public:
  // The state is 64 bits wide; Next returns its top 31 bits, so every result is below 2^31.
  explicit Lcg(uint32_t seed) : state_(seed * 2654435761u + 1) {}
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state_ >> 33);
  }
  // Below(0) returns 0 instead of dividing by zero. Between is inclusive at both ends, e.g.
  // Between(1, 12) is 1 + Below(12), a value from 1 to 12.
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }
  uint32_t Between(uint32_t low, uint32_t high) { return low + Below(high - low + 1); }

 private:
  uint64_t state_;
};

std::string TwoDigits(uint32_t n) {
  char text[8];
  // Only the last two decimal digits are kept, zero-padded: 7 gives "07", 1995 gives "95".
  std::snprintf(text, sizeof text, "%02u", n % 100);
  return text;
}

std::string Words(Lcg& rng, uint32_t min_length, uint32_t max_length) {
  const uint32_t target = rng.Between(min_length, max_length);
  std::string text;
  // Whole words are added until the target is reached, so the text can overshoot. It is then cut
  // to max_length, which may split a word or leave a trailing space that the next line strips.
  while (text.size() < target) {
    if (!text.empty()) text += ' ';
    text += kWords[rng.Below(kWords.size())];
  }
  if (text.size() > max_length) text.resize(max_length);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::vector<std::string> TextLines(Lcg& rng, uint32_t bytes, uint32_t columns) {
  std::vector<std::string> lines;
  std::string line;
  uint32_t total = 0;
  // total counts only the characters of finished lines, and it is checked only after a line is
  // finished. The text can therefore run past bytes by up to one line, and paragraph breaks add
  // nothing to total.
  while (total < bytes) {
    std::string_view word = kWords[rng.Below(kWords.size())];
    // A word joins the line when it fits in columns with its separating space. On an empty line a
    // word is placed whatever its length, so only a word longer than columns makes a line wider.
    if (!line.empty() && line.size() + 1 + word.size() > columns) {
      total += static_cast<uint32_t>(line.size());
      lines.push_back(std::move(line));
      line.clear();
      if (rng.Below(8) == 0) lines.emplace_back();  // paragraph break
      continue;
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

std::string BlockText(const MailBlock& b) {
  std::string out;
  for (std::string_view header :
       {std::string_view(b.to), std::string_view(b.from), std::string_view(b.subject)}) {
    out.append(header).append(kCrLf);
  }
  out.append(std::to_string(b.number)).append(kCrLf);
  out.append(std::to_string(b.carried)).append(kCrLf);
  out.append(b.date).append(kCrLf);
  out.append(b.time).append(kCrLf);
  out.append(b.is_private ? "PRIVATE" : "PUBLIC").append(kCrLf);
  out.append(b.received ? "Y" : "N").append(kCrLf);
  out.append("Y").append(kCrLf);
  out.append("TEXT:").append(kCrLf);
  for (const std::string& line : b.lines) out.append(line).append(kCrLf);
  out.push_back('\xFF');
  out.append(kCrLf);
  return out;
}

std::string InterchangeText(const std::vector<MailBlock>& blocks) {
  std::string out;
  for (const MailBlock& b : blocks) out += BlockText(b);
  return out;
}

std::vector<MailBlock> RealisticMail(const MailMix& mix) {
  std::vector<std::string_view> names(kNames.begin(), kNames.end());
  for (const std::string& extra : mix.extra_names) names.push_back(extra);
  Lcg rng(mix.seed);
  std::vector<MailBlock> blocks;
  blocks.reserve(mix.count);
  for (uint32_t i = 0; i < mix.count; ++i) {
    MailBlock b;
    // Each message takes its draws in a fixed order, and every draw shifts all later ones. Adding,
    // removing or reordering a draw therefore changes the mail each seed gives. One draw in six
    // sends the message to ALL; otherwise a second draw picks the addressee.
    b.to = rng.Below(6) == 0 ? "ALL" : std::string(names[rng.Below(names.size())]);
    b.from = std::string(names[rng.Below(names.size())]);
    b.subject = Words(rng, 20, 60);
    // i + 1 is cut to 16 bits, so numbering wraps to 0 after 65535 messages.
    b.number = static_cast<uint16_t>(i + 1);
    b.carried = static_cast<uint16_t>(rng.Below(1000));
    b.date = TwoDigits(rng.Between(1, 12)) + "/" + TwoDigits(rng.Between(1, 28)) + "/" +
             TwoDigits(rng.Between(90, 99));
    b.time = TwoDigits(rng.Below(24)) + ":" + TwoDigits(rng.Below(60));
    // Mail to ALL is never private and takes no draw here, because && stops before Below(4).
    b.is_private = b.to != "ALL" && rng.Below(4) == 0;
    b.lines = TextLines(rng, rng.Between(mix.min_text, mix.max_text), mix.max_columns);
    blocks.push_back(std::move(b));
  }
  return blocks;
}

int WriteFile(std::string_view path, std::string_view text) {
  platform::Env& env = platform::CurrentEnv();
  int handle = -1;
  if (int r = env.Create(path, &handle); r != 0) return r;
  uint32_t written = 0;
  int result = env.Write(handle, text.data(), static_cast<uint32_t>(text.size()), &written);
  // A short write counts as a failure, kDiskFull. The handle is closed even after a failed write,
  // and a write error takes precedence over a close error.
  if (result == 0 && written != text.size()) result = kDiskFull;
  const int closed = env.Close(handle);
  return result != 0 ? result : closed;
}

}  // namespace mailgen
