/*
 * Tests MessageSplitter by feeding whole interchange inputs through an InterchangeReader, with a
 * RecordingStore as its PartStore. Split-off parts arrive through StorePart, and ReadAll appends
 * the last or only part of each valid block, so parts holds every stored message in order. The
 * cases cover part sizes under limit and grace, markers, subjects, a refused store, long inputs
 * and damaged ones.
 */
#include "import/message_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/testing/interchange_text.h"

namespace corvale {
namespace {

using testing::BlockWithText;
using testing::Lines;

// Records the parts as the import would store them.
class RecordingStore : public PartStore {
 public:
  void NoteSplit() override { ++splits; }
  bool StorePart(const InterchangeBlock& block) override {
    // Split sets TextLength before storing, so every part handed over must match its text.
    EXPECT_EQ(block.header.TextLength, block.text.size());
    parts.push_back(block);
    // The part is recorded even when refused, which AFailedStoreMakesTheBlockInvalid counts on.
    return store_ok;
  }
  int splits = 0;
  bool store_ok = true;
  std::vector<InterchangeBlock> parts;  // every part, the last added by ReadAll
};

struct Outcome {
  RecordingStore store;
  std::vector<BlockStatus> statuses;
};

// An ASSERT failure returns from this void helper early, leaving out partly filled. A block read
// as kInvalid is not appended.
void ReadAll(const std::string& bytes, int line_limit, Outcome* out) {
  MessageSplitter splitter(line_limit, out->store);
  MemoryByteSource source(bytes);
  InterchangeReader reader(source, &splitter);
  ASSERT_EQ(reader.Start(), 0);
  while (!reader.Finished()) {
    InterchangeBlock block;
    BlockStatus status;
    ASSERT_EQ(reader.ReadBlock(&block, &status), 0);
    out->statuses.push_back(status);
    if (status == BlockStatus::kMessage) out->store.parts.push_back(block);
  }
}

// Stored lines of a part's text (CR-separated, the ^Z dropped).
std::vector<std::string> StoredLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  // A text ending in CR then ^Z yields no trailing empty line, since ^Z is neither kept nor ends a
  // line.
  for (char c : text) {
    if (c == '\r') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\x1A') {
      line.push_back(c);
    }
  }
  return lines;
}

const std::string kMarker(kContinuedMarker);
const std::string kFrom = ">> CONTINUED FROM LAST MESSAGE";

struct SplitCase {
  const char* name;
  int line_limit;
  int lines;
  std::string line;
  int first_part_lines;  // text lines of the first part
  int other_part_lines;  // text lines of the parts between, after the continued-from line
};

TEST(MessageSplitTest, PartsEndAtTheLineLimitWithGraceForShortLines) {
  const std::string l79(79, 'w');
  // Limit 10 with "x": grace at lines_ 10 drops it to 0, giving 19 lines, then 18 after each
  // continued-from line. With 79-character lines the average 720/72 is 10, not below the limit, so
  // there is no grace and 9 lines. At limit 150 grace drops lines_ from 150 to 136, so 14 more
  // fit: 163 and 162.
  const std::vector<SplitCase> cases = {
      {"limit 10, short lines", 10, 400, "x", 19, 18},
      {"limit 10, full lines", 10, 400, l79, 9, 9},
      {"limit 20, short lines", 20, 400, "x", 33, 32},
      {"limit 150, full lines", 150, 400, l79, 149, 148},
      {"limit 150, short lines", 150, 700, "x", 163, 162},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out;
    ReadAll(BlockWithText(Lines(c.lines, c.line)), c.line_limit, &out);
    ASSERT_EQ(out.statuses, std::vector<BlockStatus>{BlockStatus::kMessage});
    const auto& parts = out.store.parts;
    ASSERT_GE(parts.size(), 3u);
    EXPECT_EQ(out.store.splits, static_cast<int>(parts.size()) - 1);
    size_t total = 0;
    for (size_t p = 0; p < parts.size(); ++p) {
      SCOPED_TRACE(p);
      const std::vector<std::string> lines = StoredLines(parts[p].text);
      const bool first = p == 0, last = p + 1 == parts.size();
      const size_t from = first ? 0 : 1;
      // Text lines leave out the continued-from line of every part but the first and the marker of
      // every part but the last.
      const size_t text_lines = lines.size() - from - (last ? 0 : 1);
      if (!first) {
        EXPECT_EQ(lines[0], kFrom);
      }
      if (!last) {
        EXPECT_EQ(lines.back(), kMarker);
        EXPECT_EQ(text_lines, static_cast<size_t>(first ? c.first_part_lines : c.other_part_lines));
      }
      for (size_t i = from; i < from + text_lines; ++i) ASSERT_EQ(lines[i], c.line);
      EXPECT_EQ(parts[p].text.back(), '\x1A');
      EXPECT_LE(parts[p].text.size(), kMaxTextLength);
      EXPECT_EQ(parts[p].part, static_cast<int>(p) + 1);
      total += text_lines;
    }
    EXPECT_EQ(total, static_cast<size_t>(c.lines));
  }
}

TEST(MessageSplitTest, ExactPartSizesAtLimit150) {
  Outcome out;
  // 300 lines give 149, 148 and 3. There is no grace, since 149 lines of 80 bytes average 11920/72
  // = 165 lines, not below 150.
  ReadAll(BlockWithText(Lines(300, std::string(79, 'w'))), 150, &out);
  ASSERT_EQ(out.store.parts.size(), 3u);
  // 149 lines of 79 and their CRs, the marker, its CR and ^Z.
  EXPECT_EQ(out.store.parts[0].text.size(), 149u * 80 + kContinuedMarker.size() + 2);
  EXPECT_EQ(out.store.parts[1].text.size(), 31u + 148 * 80 + kContinuedMarker.size() + 2);
  // The last part holds the continued-from line, three lines with their CRs and ^Z, with no
  // marker.
  EXPECT_EQ(out.store.parts[2].text.size(), 31u + 3 * 80 + 1);
  EXPECT_EQ(out.store.parts[0].text.substr(149 * 80),
            ">> CONTINUED IN NEXT MESSAGE -- WC3 Corvale\r\x1A");
  EXPECT_EQ(out.store.parts[1].text.substr(0, 31), ">> CONTINUED FROM LAST MESSAGE\r");
}

TEST(MessageSplitTest, GraceLetsAShortTextStayWhole) {
  Outcome out;
  // Grace at the tenth line end resets lines_ to 0, and the text ends at lines_ 3. So nothing
  // splits, part stays 0 and EndText leaves the subject alone.
  ReadAll(BlockWithText(Lines(12, "x")), 10, &out);
  ASSERT_EQ(out.store.parts.size(), 1u);
  EXPECT_EQ(out.store.splits, 0);
  EXPECT_EQ(out.store.parts[0].part, 0);
  EXPECT_EQ(out.store.parts[0].header.Subject, "Hello");
  std::string stored;
  for (int i = 0; i < 12; ++i) stored += "x\r";
  // Each CR LF of the input is stored as one CR.
  EXPECT_EQ(out.store.parts[0].text, stored + "\x1A");
}

TEST(MessageSplitTest, SoftLineEndsSplitAtTheLimit) {
  // One input line of 2000 characters, wrapped at 79.
  const std::string line(2000, 'k');
  Outcome out;
  // Soft line ends get no grace. Part 1 holds 9 wrapped lines and the marker; part 2 holds the
  // continued-from line, 8 lines and the marker.
  ReadAll(BlockWithText(line + "\r\n"), 10, &out);
  const auto& parts = out.store.parts;
  ASSERT_GE(parts.size(), 3u);
  EXPECT_EQ(StoredLines(parts[0].text).size(), 9u + 1);
  EXPECT_EQ(StoredLines(parts[1].text).size(), 1u + 8 + 1);
  std::string joined;
  for (size_t p = 0; p < parts.size(); ++p) {
    std::vector<std::string> lines = StoredLines(parts[p].text);
    for (size_t i = p == 0 ? 0 : 1; i < lines.size() - (p + 1 < parts.size() ? 1 : 0); ++i) {
      EXPECT_LE(lines[i].size(), kStoredLineLength);
      joined += lines[i];
    }
  }
  EXPECT_EQ(joined, line);
}

TEST(MessageSplitTest, SubjectsCarryThePartNumbers) {
  EXPECT_EQ(PartSubject("Hello", 1), "Hello            (Part 1)");
  EXPECT_EQ(PartSubject("Hello            (Part 1)", 2), "Hello            (Part 2)");
  // From part 10 on, the second digit takes the place of the closing parenthesis.
  EXPECT_EQ(PartSubject("Hello", 10), "Hello            (Part 10");
  EXPECT_EQ(PartSubject("A subject of 25 letters..", 3), "A subject of 25  (Part 3)");
  EXPECT_EQ(PartSubject("Hello", 123), "Hello            (Part 23");
  EXPECT_EQ(PartSubject("Hello", 1).size(), 25u);

  Outcome out;
  ReadAll(BlockWithText(Lines(40, "x")), 10, &out);  // parts of 19, 18 and 3 lines
  ASSERT_EQ(out.store.parts.size(), 3u);
  EXPECT_EQ(out.store.splits, 2);
  EXPECT_EQ(out.store.parts[0].header.Subject, "Hello            (Part 1)");
  EXPECT_EQ(out.store.parts[1].header.Subject, "Hello            (Part 2)");
  EXPECT_EQ(out.store.parts[2].header.Subject, "Hello            (Part 3)");
  // The third part is numbered by EndText, not by a split.
  EXPECT_EQ(out.store.parts[2].part, 3);
}

TEST(MessageSplitTest, LogText) {
  EXPECT_EQ(SplitLogText(43, 5), "  Message 43 in conference 5 has been split into two parts.");
}

TEST(MessageSplitTest, AFailedStoreMakesTheBlockInvalid) {
  Outcome out;
  out.store.store_ok = false;
  // The first StorePart fails, so the 40-line block turns invalid with only its refused first part
  // recorded. The reader then reads the following block whole.
  ReadAll(BlockWithText(Lines(40, "x")) + BlockWithText("next\r\n", "Next"), 10, &out);
  EXPECT_EQ(out.statuses, (std::vector<BlockStatus>{BlockStatus::kInvalid, BlockStatus::kMessage}));
  ASSERT_EQ(out.store.parts.size(), 2u);  // the refused part, then the next block
  EXPECT_EQ(out.store.parts[1].header.Subject, "Next");
  EXPECT_EQ(out.store.parts[1].text, "next\r\x1A");
}

TEST(MessageSplitTest, LongTextsAcrossManyBuffersKeepEveryLine) {
  // Split texts refill the buffer after a split beyond its refill point: a
  // block of 300 kB and blocks around it arrive whole.
  std::string bytes;
  std::vector<std::string> expected;
  for (int b = 0; b < 6; ++b) {
    std::string text, stored;
    const int lines = b == 3 ? 8000 : 300 + 37 * b;
    for (int i = 0; i < lines; ++i) {
      const std::string line =
          std::to_string(b) + ":" + std::string(static_cast<size_t>(i % 60), 'a' + i % 26);
      text += line + "\r\n";
      // LF joins the expected lines; no generated line contains it.
      stored += line + "\n";
    }
    bytes += BlockWithText(text, "Block " + std::to_string(b));
    expected.push_back(stored);
  }
  ASSERT_GT(bytes.size(), 10 * kInputBufferSize);  // block 3 alone: 9 buffers
  Outcome out;
  ReadAll(bytes, 20, &out);
  EXPECT_EQ(out.statuses, std::vector<BlockStatus>(6, BlockStatus::kMessage));
  std::vector<std::string> joined;
  for (const InterchangeBlock& part : out.store.parts) {
    // Part 0 is an unsplit message and part 1 the first part of a split one, so either starts a
    // new message.
    if (part.part <= 1) joined.emplace_back();
    for (const std::string& line : StoredLines(part.text)) {
      // No generated line can equal these two, since each starts with the block's digit.
      if (line != kFrom && line != kMarker) joined.back() += line + "\n";
    }
  }
  EXPECT_EQ(joined, expected);
}

// Damaged and hostile inputs: valid blocks with bytes changed, cut and
// repeated, and bytes drawn from the few that matter to the grammar.  The
// reader always comes to an end, with no part or message over its limit.
TEST(MessageSplitTest, DamagedInputsEndWithEveryTextInItsLimits) {
  uint32_t seed = 99;
  // A fixed-seed linear congruential generator makes every run see the same inputs.
  auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  };
  // The explicit length keeps the embedded NUL.
  const std::string alphabet("\r\n\xFF\x1A\0 aT:/E", 11);
  std::string valid;
  for (int b = 0; b < 30; ++b) {
    valid += BlockWithText(Lines(static_cast<int>(next(300)), std::string(next(120), 'v')));
  }
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::string bytes;
    // Every third round is pure alphabet noise. The others cut the valid input at a random point
    // and overwrite up to 50 random bytes.
    if (round % 3 == 0) {
      const size_t length = next(200000);
      for (size_t i = 0; i < length; ++i)
        bytes.push_back(alphabet[next(static_cast<uint32_t>(alphabet.size()))]);
    } else {
      bytes = valid.substr(0, next(static_cast<uint32_t>(valid.size())));
      for (int k = 0; k < 50 && !bytes.empty(); ++k) {
        bytes[next(static_cast<uint32_t>(bytes.size()))] =
            alphabet[next(static_cast<uint32_t>(alphabet.size()))];
      }
    }
    Outcome out;
    // Line limits from 10 to 150.
    ReadAll(bytes, 10 + static_cast<int>(next(141)), &out);
    // Bounding the statuses by the byte count catches a reader reporting blocks without consuming
    // input.
    EXPECT_LE(out.statuses.size(), bytes.size());
    for (const InterchangeBlock& part : out.store.parts) {
      EXPECT_LE(part.text.size(), kMaxTextLength);
      EXPECT_EQ(part.header.TextLength, part.text.size());
    }
  }
}

}  // namespace
}  // namespace corvale
