/*
 * Tests for InterchangeReader that build interchange bytes with the BlockWithText, BlockBytes and
 * Lines helpers and read them back through a MemoryByteSource, a ChunkedSource with a chosen chunk
 * size, a scratch file, or a source whose later reads fail. Most tests read everything through
 * ReadAll and then compare the list of BlockStatus values with the decoded headers, stored texts,
 * ordinals, offsets and reasons. Chunk sizes of 1 and other odd sizes check that no result depends
 * on where the reads split the input. Inputs sized around kInputBufferSize and kTextRefillPoint
 * exercise the refill, look-ahead and recovery paths.
 */
#include "msgbase/interchange_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/day_number.h"
#include "msgbase/testing/chunked_source.h"
#include "msgbase/testing/interchange_text.h"
#include "platform/testing/scratch_drive.h"

namespace corvale {
namespace {

using testing::BlockBytes;
using testing::BlockLines;
using testing::BlockWithText;
using testing::ChunkedSource;
using testing::Lines;

// One result of ReadBlock: its status and the block it filled, kept together so the checks can run
// after the loop.
struct Read {
  BlockStatus status;
  InterchangeBlock block;
};

// Reads the way the import does: Start once, then ReadBlock until Finished or a kNone status,
// keeping each other result in order. Every Start and ReadBlock result must be 0, so the
// failing-source test uses its own loop instead.
std::vector<Read> ReadAll(ByteSource& source, TextLineHooks* hooks = nullptr) {
  InterchangeReader reader(source, hooks);
  EXPECT_EQ(reader.Start(), 0);
  std::vector<Read> reads;
  while (!reader.Finished()) {
    Read read;
    EXPECT_EQ(reader.ReadBlock(&read.block, &read.status), 0);
    // kNone means only line ends were left, so it is no block and is not recorded; stopping here
    // also ends the loop if Finished stays false after kNone.
    if (read.status == BlockStatus::kNone) break;
    reads.push_back(std::move(read));
    if (reads.size() > 100000) break;  // a reader that never finishes fails below
  }
  return reads;
}

// Overload for inputs held in memory; the MemoryByteSource lives only for this call, and the
// returned blocks hold their own strings.
std::vector<Read> ReadAll(const std::string& bytes) {
  MemoryByteSource source(bytes);
  return ReadAll(source);
}

// Reduces reads to their statuses, so one EXPECT_EQ compares the whole sequence, its length
// included.
std::vector<BlockStatus> Statuses(const std::vector<Read>& reads) {
  std::vector<BlockStatus> statuses;
  for (const Read& r : reads) statuses.push_back(r.status);
  return statuses;
}

// The only two statuses a recorded Read can have, since ReadAll drops kNone.
constexpr BlockStatus kMessage = BlockStatus::kMessage;
constexpr BlockStatus kInvalid = BlockStatus::kInvalid;

// ---- header lines ---------------------------------------------------------------

struct HeaderCase {
  const char* name;
  int line;  // 1..10
  std::string value;
  bool valid;
  // Runs only for valid cases; null means the status alone is checked.
  std::function<void(const InterchangeBlock&)> check;
};

TEST(InterchangeReaderTest, DecodesEveryHeaderLine) {
  const uint16_t jan5_1994 = DayNumber(1994, 1, 5);
  const std::vector<HeaderCase> cases = {
      {"to: spaces reduced, capitals", 1, "  john   smith  ", true,
       [](const InterchangeBlock& b) {
         // The name is upper-cased, runs of blanks shrink to one and trailing blanks go, but one
         // leading blank stays: "  john   smith  " becomes " JOHN SMITH".
         EXPECT_EQ(b.header.ToName, " JOHN SMITH");
         // MsgToUser is set for any addressee other than ALL.
         EXPECT_TRUE(b.header.MsgFlags & MsgToUser);
       }},
      {"to: all", 1, "all", true,
       [](const InterchangeBlock& b) {
         EXPECT_EQ(b.header.ToName, "ALL");
         EXPECT_FALSE(b.header.MsgFlags & MsgToUser);
       }},
      {"to: empty", 1, "", true,
       [](const InterchangeBlock& b) {
         // An empty name is stored as BLANK and still counts as addressed to a user.
         EXPECT_EQ(b.header.ToName, "BLANK");
         EXPECT_TRUE(b.header.MsgFlags & MsgToUser);
       }},
      {"to: first 25 characters", 1, "abcdefghijklmnopqrstuvwxyz0123456789", true,
       [](const InterchangeBlock& b) { EXPECT_EQ(b.header.ToName, "ABCDEFGHIJKLMNOPQRSTUVWXY"); }},
      {"from: no all test", 2, "all  ", true,
       [](const InterchangeBlock& b) {
         EXPECT_EQ(b.header.FromName, "ALL");
         EXPECT_TRUE(b.header.MsgFlags & MsgToUser);
       }},
      {"from: empty", 2, "   ", true,
       [](const InterchangeBlock& b) { EXPECT_EQ(b.header.FromName, "BLANK"); }},
      {"subject: case kept, trailing spaces gone", 3, "  Hello There   ", true,
       [](const InterchangeBlock& b) { EXPECT_EQ(b.header.Subject, "  Hello There"); }},
      {"subject: empty", 3, "", true,
       [](const InterchangeBlock& b) { EXPECT_EQ(b.header.Subject, "BLANK"); }},
      {"subject: 40 characters, next line still line 4", 3,
       "Subject that is much longer than its field", true,
       [](const InterchangeBlock& b) {
         EXPECT_EQ(b.header.Subject, "Subject that is much long");
         EXPECT_EQ(b.source_number, 1);
       }},
      {"number: leading blank", 4, " 12", true,
       [](const InterchangeBlock& b) {
         // A leading blank before the digits is accepted.
         EXPECT_EQ(b.source_number, 12);
         EXPECT_EQ(b.source_number_text, " 12");
       }},
      {"number: hexadecimal", 4, "$1f", true,
       [](const InterchangeBlock& b) { EXPECT_EQ(b.source_number, 31); }},
      {"number: first six characters", 4, "1234567", true,
       [](const InterchangeBlock& b) { EXPECT_EQ(b.source_number, 123456); }},
      {"number: signed", 4, "-5", true,
       [](const InterchangeBlock& b) { EXPECT_EQ(b.source_number, -5); }},
      {"number: trailing blank", 4, "12 ", false, nullptr},
      {"number: empty", 4, "", false, nullptr},
      {"number: sign alone", 4, "+", false, nullptr},
      {"number: dollar alone", 4, "$", false, nullptr},
      {"number: letter", 4, "12a", false, nullptr},
      {"carried: low 16 bits", 5, "70000", true,
       [](const InterchangeBlock& b) { EXPECT_EQ(b.header.CarriedNumber, 70000 - 65536); }},
      {"carried: not a number", 5, "abc", false, nullptr},
      {"date: two more characters", 6, "01/05/94xx", true,
       [=](const InterchangeBlock& b) { EXPECT_EQ(b.header.DateWritten, jan5_1994); }},
      {"date: a year of the 1900s", 6, "12/31/99", true,
       [](const InterchangeBlock& b) { EXPECT_EQ(b.header.DateWritten, DayNumber(1999, 12, 31)); }},
      {"date: too short", 6, "1/5/94", false, nullptr},
      {"date: wrong separators", 6, "01-05-94", false, nullptr},
      {"date: year 00", 6, "01/05/00", false, nullptr},
      {"date: month 13", 6, "13/05/94", false, nullptr},
      {"date: day 32", 6, "01/32/94", false, nullptr},
      {"date: not digits", 6, "ab/cd/ef", false, nullptr},
      {"date: three year digits as the export writes them", 6, "01/15/105", true,
       [](const InterchangeBlock& b) { EXPECT_EQ(b.header.DateWritten, DayNumber(2005, 1, 15)); }},
      {"date: 100 is 2000", 6, "02/29/100", true,
       [](const InterchangeBlock& b) { EXPECT_EQ(b.header.DateWritten, DayNumber(2000, 2, 29)); }},
      {"date: the last day a day number holds", 6, "06/06/179", true,
       [](const InterchangeBlock& b) { EXPECT_EQ(b.header.DateWritten, 65535); }},
      {"date: a day past the day numbers", 6, "06/07/179", false, nullptr},
      {"date: three digits above 179 keep two", 6, "01/05/945", true,
       [=](const InterchangeBlock& b) { EXPECT_EQ(b.header.DateWritten, jan5_1994); }},
      {"date: four year digits keep two", 6, "01/05/1994", true,
       [](const InterchangeBlock& b) { EXPECT_EQ(b.header.DateWritten, DayNumber(1919, 1, 5)); }},
      {"date: two digits and a letter", 6, "01/05/10x", true,
       [](const InterchangeBlock& b) { EXPECT_EQ(b.header.DateWritten, DayNumber(1910, 1, 5)); }},
      {"time", 7, "12:30", true,
       [](const InterchangeBlock& b) { EXPECT_EQ(b.header.TimeWritten, 12u * 3600 + 30 * 60); }},
      {"time: seconds ignored", 7, "23:59:59", true,
       [](const InterchangeBlock& b) { EXPECT_EQ(b.header.TimeWritten, 23u * 3600 + 59 * 60); }},
      {"time: midnight", 7, "00:00", true,
       [](const InterchangeBlock& b) { EXPECT_EQ(b.header.TimeWritten, 0u); }},
      {"time: hours 24", 7, "24:00", false, nullptr},
      {"time: minutes 60", 7, "23:60", false, nullptr},
      {"time: 99:99", 7, "99:99", false, nullptr},
      {"time: too short", 7, "1:30", false, nullptr},
      {"time: wrong separator", 7, "12.30", false, nullptr},
      {"private", 8, "PRIVATE", true,
       [](const InterchangeBlock& b) { EXPECT_TRUE(b.header.MsgFlags & MsgPrivate); }},
      {"public", 8, "PUBLIC", true,
       [](const InterchangeBlock& b) { EXPECT_FALSE(b.header.MsgFlags & MsgPrivate); }},
      {"last letter E", 8, "XE", true,
       [](const InterchangeBlock& b) { EXPECT_TRUE(b.header.MsgFlags & MsgPrivate); }},
      {"last letter C", 8, "ABC", true,
       [](const InterchangeBlock& b) { EXPECT_FALSE(b.header.MsgFlags & MsgPrivate); }},
      {"private in small letters", 8, "private", false, nullptr},
      {"PUBLICX", 8, "PUBLICX", false, nullptr},
      {"privacy empty", 8, "", false, nullptr},
      {"received", 9, "Y", true,
       [=](const InterchangeBlock& b) {
         EXPECT_TRUE(b.header.MsgFlags & MsgReceived);
         EXPECT_EQ(b.header.DateReceived, jan5_1994);
         EXPECT_EQ(b.header.TimeReceived, 12u * 3600 + 30 * 60);
       }},
      {"not received", 9, "N", true,
       [](const InterchangeBlock& b) {
         // With N, the received date and time stay 0.
         EXPECT_FALSE(b.header.MsgFlags & MsgReceived);
         EXPECT_EQ(b.header.DateReceived, 0);
         EXPECT_EQ(b.header.TimeReceived, 0u);
       }},
      {"received other letter", 9, "X", false, nullptr},
      {"line 10 N", 10, "N", true, nullptr},
      {"line 10 other letter", 10, "Q", false, nullptr},
  };
  // Each case builds a fresh one-block file, so a failing case cannot shift the others;
  // SCOPED_TRACE names the case in any failure.
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    BlockLines lines;
    lines.header[static_cast<size_t>(c.line - 1)] = c.value;
    const auto reads = ReadAll(BlockBytes(lines));
    ASSERT_EQ(reads.size(), 1u);
    // An invalid header still gives exactly one read, kInvalid rather than kNone, because the
    // reader reports the block and skips to its end line.
    ASSERT_EQ(reads[0].status, c.valid ? kMessage : kInvalid);
    if (!c.valid) continue;
    const MessageHeader& h = reads[0].block.header;
    // Whichever line a case changes, MsgNumber stays 0 and OriginTag stays all zeros after a read.
    EXPECT_EQ(h.MsgNumber, 0);
    EXPECT_EQ(h.OriginTag, (std::array<char, 4>{}));
    if (c.check) c.check(reads[0].block);
  }
}

TEST(InterchangeReaderTest, LinesBeforeTheTextLineAreSkipped) {
  BlockLines lines;
  lines.before_text = "extra\r\ntext: in small letters\r\nTEXT: and more\r\n";
  const auto reads = ReadAll(BlockBytes(lines));
  ASSERT_EQ(Statuses(reads), std::vector<BlockStatus>{kMessage});
  EXPECT_EQ(reads[0].block.text, "hello\r\x1A");
}

// ---- text -------------------------------------------------------------------------

struct TextCase {
  const char* name;
  // Raw lines as the file holds them, each ending CR LF.
  std::string input;   // lines between TEXT: and the end line
  // The closing ^Z is appended at the check, so each row lists only the CR-ended lines.
  std::string stored;  // without the closing ^Z
};

TEST(InterchangeReaderTest, StoresTextLinesWrappedAndTrimmed) {
  // a79 fills a stored line exactly, a78 leaves one column so a blank lands at column 79, and a70
  // puts a run of nine blanks across that column.
  const std::string a78(78, 'a'), a79(79, 'a'), a70(70, 'a');
  const std::vector<TextCase> cases = {
      {"one line", "hello\r\n", "hello\r"},
      {"empty text", "\r\n", "\r"},
      {"200 characters", std::string(200, 'x') + "\r\n",
       std::string(79, 'x') + "\r" + std::string(79, 'x') + "\r" + std::string(42, 'x') + "\r"},
      {"trailing spaces", "abc   \r\ndef \r\n", "abc\rdef\r"},
      {"only spaces", "     \r\nx\r\n", "\rx\r"},
      {"trailing NULs", std::string("abc\0 \0\r\n", 8), "abc\r"},
      {"other controls kept", "a\tb\nc\r\n", "a\tb\nc\r"},
      {"exactly 79", a79 + "\r\n", a79 + "\r"},
      {"79 then a word", a79 + "bc\r\n", a79 + "\rbc\r"},
      {"blank at 79 between words", a78 + " next\r\n", a78 + "\rnext\r"},
      {"blanks across 79 between words", a70 + "         word\r\n", a70 + "\rword\r"},
      {"two blanks at 79", a78 + "  next\r\n", a78 + "\r next\r"},
      {"79 then blanks only", a79 + "    \r\n", a79 + "\r"},
      {"79 then 400 blanks and a word", a79 + std::string(400, ' ') + "word\r\n",
       a79 + "\r\r\r\r\r\r" + std::string(5, ' ') + "word\r"},
      {"78 then blanks only", a78 + "      \r\n", a78 + "\r"},
      {"0xFF line kept whole", "x\r\n\xFF" + std::string(100, 'b') + "  \r\n",
       "x\r\xFF" + std::string(100, 'b') + "  \r"},
      {"0xFF inside a line",
       "ab\xFF"
       "cd\r\n",
       "ab\xFF"
       "cd\r"},
      {"0xFF line without CR after it",
       "x\r\n\xFF"
       "a\r\n",
       "x\r\xFF"
       "a\r"},
  };
  // Example "79 then 400 blanks and a word": the a's fill line one (soft CR). The 400 blanks are 5
  // × 79 + 5, and a word follows them, so they are not dropped. Each full run of 79 trims to an
  // empty line (five more CRs), and the last 5 blanks begin the word's line.
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each input becomes the whole text of one otherwise valid block.
    const auto reads = ReadAll(BlockWithText(c.input));
    ASSERT_EQ(Statuses(reads), std::vector<BlockStatus>{kMessage});
    // Every stored text ends in ^Z after its last CR, and TextLength counts it: "hello\r" plus ^Z
    // is 7.
    EXPECT_EQ(reads[0].block.text, c.stored + "\x1A");
    // A text read whole is never split here, since ReadAll passes no hooks.
    EXPECT_EQ(reads[0].block.header.TextLength, c.stored.size() + 1);
  }
}

// This is exactly at the limit and still valid; the second block shows that reading goes on
// normally after it.
TEST(InterchangeReaderTest, TextOfAtMost12001Bytes) {
  // 150 lines of 80 bytes and the ^Z: 12001.
  auto reads = ReadAll(BlockWithText(Lines(150, std::string(79, 'q'))) + BlockWithText("ok\r\n"));
  ASSERT_EQ(Statuses(reads), (std::vector<BlockStatus>{kMessage, kMessage}));
  EXPECT_EQ(reads[0].block.text.size(), 12001u);
  // One more line stores 12081 bytes, over the limit. The block is invalid and skipped to its own
  // end line, and the block after it is unaffected.
  reads = ReadAll(BlockWithText(Lines(151, std::string(79, 'q'))) + BlockWithText("ok\r\n"));
  ASSERT_EQ(Statuses(reads), (std::vector<BlockStatus>{kInvalid, kMessage}));
  EXPECT_EQ(reads[1].block.text, "ok\r\x1A");
}

// ---- invalid blocks -----------------------------------------------------------

TEST(InterchangeReaderTest, InvalidBlocksAreSkippedToTheirEndLine) {
  // A header line and a value that makes the block invalid.
  struct Case {
    const char* name;
    int line;
    std::string value;
  };
  const std::vector<Case> header_cases = {
      {"number", 4, "x"},        {"carried", 5, ""},   {"date", 6, "1/5/94"}, {"time", 7, "1:30"},
      {"privacy", 8, "PUBLICX"}, {"received", 9, "?"}, {"line 10", 10, "x"},
  };
  // The distinct subject and text show that the block after the invalid one is read by itself and
  // not merged with the skipped bytes.
  const std::string good = BlockWithText("second\r\n", "Second");
  for (const Case& c : header_cases) {
    SCOPED_TRACE(c.name);
    BlockLines bad;
    bad.header[static_cast<size_t>(c.line - 1)] = c.value;
    bad.text = "some text\r\nmore\r\n";
    // The bad block has text lines, so after its header fails those lines must be passed over, not
    // taken as the start of the next block.
    const auto reads = ReadAll(BlockWithText("first\r\n") + BlockBytes(bad) + good);
    ASSERT_EQ(Statuses(reads), (std::vector<BlockStatus>{kMessage, kInvalid, kMessage}));
    EXPECT_EQ(reads[2].block.header.Subject, "Second");
    EXPECT_EQ(reads[2].block.text, "second\r\x1A");
  }
  {
    // Seventy lines of 0xFF and 199 f's store 201 bytes each, over 14000 in all, so the text fails
    // its limit among lines that start with 0xFF. Only 0xFF right before CR LF ends a block, so
    // the skip must run past all of them.
    SCOPED_TRACE("0xFF lines beyond 12001 bytes");
    const auto reads =
        ReadAll(BlockWithText("x\r\n" + Lines(70, "\xFF" + std::string(199, 'f'))) + good);
    ASSERT_EQ(Statuses(reads), (std::vector<BlockStatus>{kInvalid, kMessage}));
    EXPECT_EQ(reads[1].block.text, "second\r\x1A");
  }
  {
    // Without its own end line, the bad text runs into the first good block; the skip stops at
    // that block's end line, so only the second good block is read.
    SCOPED_TRACE("no end line of its own: the next end line ends it, beyond a buffer too");
    BlockLines bad;
    bad.header[3] = "x";
    // 1000 lines of 50 characters make the skip go well past one buffer.
    bad.text = Lines(1000, std::string(50, 'j'));
    bad.end = "";
    const auto reads = ReadAll(BlockBytes(bad) + good + good);
    EXPECT_EQ(Statuses(reads), (std::vector<BlockStatus>{kInvalid, kMessage}));
  }
  {
    // The bad text ends with a good block cut before its 3-byte end line, so no end line follows
    // at all. The skip reaches the end of the file, and reading stops with no further block.
    SCOPED_TRACE("no end line up to the end of the file: the rest is given up");
    BlockLines bad;
    bad.header[3] = "x";
    bad.text = Lines(1000, std::string(50, 'j')) + good.substr(0, good.size() - 3);
    bad.end = "";
    const auto reads = ReadAll(good + BlockBytes(bad));
    EXPECT_EQ(Statuses(reads), (std::vector<BlockStatus>{kMessage, kInvalid}));
  }
}

// An invalid block's text far longer than the buffer: the search for its end
// line goes on across refills, and every block after it is read.
TEST(InterchangeReaderTest, InvalidBlockLongerThanTheBufferLosesNoBlockAfterIt) {
  BlockLines bad;
  bad.header[6] = "99:99";
  bad.text = Lines(600, std::string(68, 'j'));
  // The text is more than 8000 bytes beyond a full buffer, so the search for the end line needs
  // more than one refill.
  ASSERT_GT(bad.text.size(), kInputBufferSize + 8000);
  std::string bytes = BlockBytes(bad);
  for (int i = 0; i < 100; ++i) {
    bytes += BlockWithText("text " + std::to_string(i) + "\r\n", "Block " + std::to_string(i));
  }
  // The whole buffer at once, one byte per read, and 4093-byte reads, so lines and end lines are
  // split at shifting places.
  for (const size_t chunk : {kInputBufferSize, size_t{1}, size_t{4093}}) {
    SCOPED_TRACE(chunk);
    ChunkedSource source(bytes, chunk);
    const auto reads = ReadAll(source);
    // The invalid block plus the 100 after it; each later block's subject and text carry its own
    // index, so a lost or merged block shows up by number.
    ASSERT_EQ(reads.size(), 101u);
    EXPECT_EQ(reads[0].status, kInvalid);
    for (size_t i = 1; i < reads.size(); ++i) {
      ASSERT_EQ(reads[i].status, kMessage) << i;
      EXPECT_EQ(reads[i].block.header.Subject, "Block " + std::to_string(i - 1));
      EXPECT_EQ(reads[i].block.text, "text " + std::to_string(i - 1) + "\r\x1A");
    }
  }
}

// A block that becomes invalid right at its own end line, the line end before
// the 0xFF already read: the search finds that end line, and the next block
// is read.
TEST(InterchangeReaderTest, InvalidAtItsOwnEndLineTheNextBlockIsRead) {
  BlockLines no_text;
  no_text.header[9] = "x";
  no_text.before_text = "";
  no_text.text = "";
  // 150 full lines plus an empty one store 12001 bytes before the ^Z, one over the limit. This
  // shows only at the last line end, right before the end line.
  const std::string too_long = BlockWithText(Lines(150, std::string(79, 'q')) + "\r\n");
  // The same text with blanks after its first line, so that its 0xFF is the
  // last byte of the first buffer.
  BlockLines padded;
  padded.text = "";
  // The size of a block with empty text, minus its end line, is the number of bytes before the
  // text.
  const size_t before_text = BlockBytes(padded).size() - padded.end.size();
  const std::string rest = Lines(149, std::string(79, 'q')) + "\r\n";
  // 79 + 2 is the first line's q's and its CR LF. The blanks pad that line so the text ends at
  // byte 32766 and the 0xFF lands at byte 32767. The blanks are trimmed, so the stored text equals
  // too_long's.
  const size_t blanks = kInputBufferSize - 1 - before_text - (79 + 2) - rest.size();
  padded.text = std::string(79, 'q') + std::string(blanks, ' ') + "\r\n" + rest;
  // Everything before the 3-byte end line is 32767 bytes, so the 0xFF is the last byte of the
  // first buffer and its CR LF comes from the next read.
  ASSERT_EQ(BlockBytes(padded).size() - 3, kInputBufferSize - 1);
  const struct {
    const char* name;
    std::string bytes;
    std::vector<BlockStatus> statuses;
  } cases[] = {
      {"invalid line 10, then the end line", BlockBytes(no_text), {kInvalid}},
      {"12001 bytes before the ^Z", too_long, {kInvalid}},
      {"the same, its 0xFF the buffer's last byte", BlockBytes(padded), {kInvalid}},
  };
  // Two good blocks follow each case; the checks on "Next" show that recovery did not swallow the
  // block after the invalid one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reads =
        ReadAll(c.bytes + BlockWithText("next\r\n", "Next") + BlockWithText("last\r\n"));
    std::vector<BlockStatus> expected = c.statuses;
    expected.insert(expected.end(), {kMessage, kMessage});
    EXPECT_EQ(Statuses(reads), expected);
    // With a wrong count, indexing from the end would check the wrong block, so the content checks
    // are skipped.
    if (reads.size() != expected.size()) continue;
    EXPECT_EQ(reads[reads.size() - 2].block.header.Subject, "Next");
    EXPECT_EQ(reads[reads.size() - 2].block.text, "next\r\x1A");
  }
}

// An end line whose 0xFF is the last byte of the first buffer is read whole.
TEST(InterchangeReaderTest, EndLineAcrossTheBufferEndIsRead) {
  BlockLines at_buffer_end;
  at_buffer_end.text = "";
  // The spaces are sized from the size of an empty-text block, so the whole block is two bytes
  // over the buffer.
  const size_t spaces = kInputBufferSize - BlockBytes(at_buffer_end).size();
  at_buffer_end.text = std::string(spaces, ' ') + "\r\n";
  // The block is 32770 bytes, so its 0xFF sits at byte 32767 and only CR LF are left for the next
  // read. The line of spaces is trimmed to empty, so the stored text is just CR.
  ASSERT_EQ(BlockBytes(at_buffer_end).size(), kInputBufferSize + 2);
  const auto reads = ReadAll(BlockBytes(at_buffer_end) + BlockWithText("next\r\n", "Next"));
  ASSERT_EQ(Statuses(reads), (std::vector<BlockStatus>{kMessage, kMessage}));
  EXPECT_EQ(reads[0].block.text, "\r\x1A");
  EXPECT_EQ(reads[1].block.text, "next\r\x1A");
}

TEST(InterchangeReaderTest, TruncatedInputs) {
  const std::string block = BlockWithText("line one\r\nline two\r\n");
  // A cut of 1 is left out because one byte after the last end line is ignored. The last cut keeps
  // all but the final two bytes, so every cut ends inside the block before its end line's LF.
  for (size_t cut = 2; cut < block.size() - 1; ++cut) {
    SCOPED_TRACE(cut);
    const auto reads = ReadAll(BlockWithText("first\r\n") + block.substr(0, cut));
    EXPECT_EQ(Statuses(reads), (std::vector<BlockStatus>{kMessage, kInvalid}));
  }
}

// The end line right after "TEXT:" (nothing in between) ends an empty text,
// stored as one empty line, as the export's empty line is.
TEST(InterchangeReaderTest, EndLineRightAfterTheTextLineIsAnEmptyText) {
  const auto reads = ReadAll(BlockWithText("") + BlockWithText("next\r\n", "Next") +
                             BlockWithText("") + BlockWithText("\r\n"));
  ASSERT_EQ(Statuses(reads), (std::vector<BlockStatus>{kMessage, kMessage, kMessage, kMessage}));
  for (const size_t i : {0, 2, 3}) {
    EXPECT_EQ(reads[i].block.text, "\r\x1A") << i;
    // TextLength 2 is the CR and the ^Z.
    EXPECT_EQ(reads[i].block.header.TextLength, 2) << i;
  }
  EXPECT_EQ(reads[1].block.header.Subject, "Next");
  EXPECT_EQ(reads[1].block.text, "next\r\x1A");
}

// A UTF-8 byte-order mark before the first block is no part of it, and line
// ends after the last block are no block.
TEST(InterchangeReaderTest, ByteOrderMarkAndLineEndsAfterTheLastBlockAreNoBlocks) {
  const std::string block = BlockWithText("hi\r\n");
  const std::string mark = "\xEF\xBB\xBF";
  BlockLines blank_names;
  // Empty to, from and subject lines; the block must not be mistaken for trailing line ends.
  blank_names.header[0] = blank_names.header[1] = blank_names.header[2] = "";
  const struct {
    const char* name;
    std::string bytes;
    std::vector<BlockStatus> statuses;
  } cases[] = {
      {"mark, then blocks", mark + block + block, {kMessage, kMessage}},
      {"mark alone", mark, {}},
      {"an empty line after the last block", block + "\r\n", {kMessage}},
      {"blank lines and bare LFs", block + "\r\n\r\n\n\n\r\n", {kMessage}},
      {"line ends, then an end-of-file mark", block + "\r\n\x1A", {kMessage}},
      {"line ends alone", "\r\n\r\n", {}},
      {"blank lines beyond a buffer", block + Lines(20000, ""), {kMessage}},
      {"mark, line ends", mark + "\r\n", {}},
      {"line ends, then a letter", block + "\r\nx", {kMessage, kInvalid}},
      {"line ends, then ^Z and more", block + "\r\n\x1A\x1A", {kMessage, kInvalid}},
      {"a mark after the first block", block + mark + "\r\n", {kMessage, kInvalid}},
      {"a block whose first lines are empty",
       block + BlockBytes(blank_names),
       {kMessage, kMessage}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is read in one whole-buffer read and in one-byte reads, so the look-ahead over
    // trailing line ends must work across reads.
    for (const size_t chunk : {kInputBufferSize, size_t{1}}) {
      ChunkedSource source(c.bytes, chunk);
      const auto reads = ReadAll(source);
      EXPECT_EQ(Statuses(reads), c.statuses) << chunk;
      // Only the blank_names case ends with that block; its empty lines decode to BLANK.
      if (c.bytes.ends_with(BlockBytes(blank_names)) && reads.size() == 2) {
        EXPECT_EQ(reads[1].block.header.ToName, "BLANK");
        EXPECT_EQ(reads[1].block.header.Subject, "BLANK");
      }
    }
  }
  // Nothing but line ends: nothing to read at all.
  const std::string line_ends = mark + "\r\n\r\n";
  MemoryByteSource only_line_ends(line_ends);
  InterchangeReader reader(only_line_ends);
  ASSERT_EQ(reader.Start(), 0);
  EXPECT_TRUE(reader.Finished());
}

TEST(InterchangeReaderTest, OneByteAfterTheLastEndLineIsIgnoredTwoAreABlock) {
  const std::string block = BlockWithText("hi\r\n");
  // An empty file gives no reads at all.
  EXPECT_EQ(Statuses(ReadAll("")), std::vector<BlockStatus>{});
  EXPECT_EQ(Statuses(ReadAll(block)), std::vector<BlockStatus>{kMessage});
  // A single ^Z after the last end line is the one ignored byte.
  EXPECT_EQ(Statuses(ReadAll(block + "\x1A")), std::vector<BlockStatus>{kMessage});
  // Line ends followed by a letter are read as a block, which is invalid.
  EXPECT_EQ(Statuses(ReadAll(block + "\r\nx")), (std::vector<BlockStatus>{kMessage, kInvalid}));
  // Two bytes after the last end line make a block, even though one is ignored.
  EXPECT_EQ(Statuses(ReadAll(block + block + "xy")),
            (std::vector<BlockStatus>{kMessage, kMessage, kInvalid}));
  // A file of one byte is still read once.
  EXPECT_EQ(Statuses(ReadAll("\x1A")), std::vector<BlockStatus>{kInvalid});
}

// ---- text lines longer than the buffer --------------------------------------

std::string Repeated(size_t count, std::string_view text) {
  // Joins count copies of text to build the expected stored form.
  std::string all;
  for (size_t i = 0; i < count; ++i) all += text;
  return all;
}

// Lines of "x" padded to 243 bytes, then a 0xFF line that starts a few
// bytes before the end of the first buffer.
std::string FfLineAcrossTheBufferEnd() {
  // Each pad line is 243 bytes and stores as "x\r", since its 240 blanks are trimmed.
  const std::string pad = "x" + std::string(240, ' ') + "\r\n";
  std::string text;
  while (BlockWithText(text + pad).size() < kInputBufferSize - 50) text += pad;
  // The 0xFF line is 303 bytes with 300 b's and no blank, so it crosses the end of the first
  // buffer and must be kept whole, unwrapped, across the refill.
  return text + "\xFF" + std::string(300, 'b') + "\r\n";
}

// What the file holds of a text before trimming does not matter, only what
// is stored.
TEST(InterchangeReaderTest, TextOfAnyRawLengthWhoseStoredFormFits) {
  std::string padded, stored;
  for (int i = 0; i < 140; ++i) {
    const std::string line = "line " + std::to_string(i);
    // Each line is padded with blanks to 250 columns; the stored form keeps only "line i".
    padded += line + std::string(250 - line.size(), ' ') + "\r\n";
    stored += line + "\r";
  }
  // 140 lines of 252 raw bytes exceed the buffer, while the stored text is about a thousand bytes,
  // far under the limit.
  ASSERT_GT(padded.size(), kInputBufferSize);
  const std::string a79(79, 'a');
  const std::string blanks(40000, ' ');
  const struct {
    const char* name;
    std::string input;
    std::string stored;  // without the closing ^Z
  } cases[] = {
      {"140 lines padded to 250 columns", padded, stored},
      {"blanks longer than the buffer, then the line's end", "x" + blanks + "\r\nend\r\n",
       "x\rend\r"},
      // Every 79 blanks of a run that more words follow make an empty line.
      {"blanks longer than the buffer, then a word", a79 + blanks + "word\r\n",
       a79 + "\r" + std::string(40000 / 79, '\r') + std::string(40000 % 79, ' ') + "word\r"},
      {"a 0xFF line across the buffer's end", FfLineAcrossTheBufferEnd(),
       Repeated((FfLineAcrossTheBufferEnd().size() - 303) / 243, "x\r") + "\xFF" +
           std::string(300, 'b') + "\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 77-byte reads, shorter than a stored line, break lines in their middle.
    for (const size_t chunk : {kInputBufferSize, size_t{1}, size_t{77}}) {
      SCOPED_TRACE(chunk);
      const std::string bytes = BlockWithText(c.input) + BlockWithText("next\r\n", "Next");
      ChunkedSource source(bytes, chunk);
      const auto reads = ReadAll(source);
      ASSERT_EQ(Statuses(reads), (std::vector<BlockStatus>{kMessage, kMessage}));
      EXPECT_EQ(reads[0].block.text, c.stored + "\x1A");
      EXPECT_EQ(reads[1].block.text, "next\r\x1A");
    }
  }
}

// ---- large inputs -----------------------------------------------------------------

// Blocks of different sizes whose every byte can be checked: block i's
// subject and text derive from i.
struct LargeInput {
  std::string bytes;
  std::vector<std::string> texts;  // stored form
};

// Builds a deterministic input with every block valid and its stored form known.
LargeInput MakeLargeInput(int blocks) {
  LargeInput input;
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t range) {
    // A fixed seed gives the same bytes on every run, so failures repeat.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  };
  for (int i = 0; i < blocks; ++i) {
    std::string lines, stored;
    // 1 to 140 lines per block.
    const uint32_t count = next(140) + 1;
    for (uint32_t l = 0; l < count; ++l) {
      std::string line;
      // 0 to 79 characters per line, so no line wraps.
      const uint32_t length = next(80);
      // Characters from '!' to 'z': no blank, NUL or 0xFF, so nothing is trimmed and no line looks
      // like an end line. A block stores at most 140 × 80 + 1 = 11201 bytes, under the limit.
      for (uint32_t k = 0; k < length; ++k) line.push_back(static_cast<char>('!' + next(90)));
      lines += line + "\r\n";
      stored += line + "\r";
    }
    BlockLines block;
    block.header[2] = "Block " + std::to_string(i);
    block.header[3] = std::to_string(i);
    block.text = lines;
    input.bytes += BlockBytes(block);
    input.texts.push_back(stored + "\x1A");
  }
  return input;
}

void ExpectLargeInput(const LargeInput& input, const std::vector<Read>& reads) {
  // ASSERT on the count and each text stops at the first mismatch, so one shifted block does not
  // flood the log.
  ASSERT_EQ(reads.size(), input.texts.size());
  for (size_t i = 0; i < reads.size(); ++i) {
    ASSERT_EQ(reads[i].status, kMessage) << i;
    EXPECT_EQ(reads[i].block.source_number, static_cast<int32_t>(i));
    EXPECT_EQ(reads[i].block.header.Subject, "Block " + std::to_string(i));
    ASSERT_EQ(reads[i].block.text, input.texts[i]) << i;
  }
}

TEST(InterchangeReaderTest, InputsFarLargerThanTheBufferFromMemory) {
  const LargeInput input = MakeLargeInput(300);
  // More than 20 buffers, so refills happen many times within headers, texts and end lines.
  ASSERT_GT(input.bytes.size(), 20 * kInputBufferSize);
  ExpectLargeInput(input, ReadAll(input.bytes));
}

// The same input read from a real file, so its reads and end-of-file reports are used.
TEST(InterchangeReaderTest, InputsFarLargerThanTheBufferFromAFile) {
  platform::testing::ScratchDrive dir{platform::testing::kNoDrive,
                                      platform::testing::ScratchCwd::kEnter};
  const LargeInput input = MakeLargeInput(300);
  dir.WriteFile("NEWMAIL.TXT", input.bytes);
  EnvByteFile file;
  ASSERT_EQ(file.OpenReadOnly("NEWMAIL.TXT"), 0);
  ExpectLargeInput(input, ReadAll(file));
  EXPECT_EQ(file.Close(), 0);
}

TEST(InterchangeReaderTest, FileOfExactlyOneBufferIsReadToItsEnd) {
  // No refill point is passed (the last text starts before byte 20618: its
  // lines are mostly trailing blanks) and the last block ends one byte before
  // the end of the buffer and of the file: the reader must know from the
  // first read that the file is at its end, so that the last byte is ignored
  // rather than read as a further block.
  platform::testing::ScratchDrive dir{platform::testing::kNoDrive,
                                      platform::testing::ScratchCwd::kEnter};
  // 200 lines of "x" and 70 blanks store as "x\r" each, 401 bytes with ^Z; the extra ^Z after the
  // end line is the single ignored last byte.
  const std::string last = BlockWithText(Lines(200, "x" + std::string(70, ' '))) + "\x1A";
  std::string bytes;
  // Filler blocks until the end block and the padding block still fit into one buffer.
  while (bytes.size() + last.size() + 3000 < kInputBufferSize)
    bytes += BlockWithText(Lines(30, "filler"));
  BlockLines padding;
  // The bytes of a block other than its text.
  const size_t overhead = BlockBytes(padding).size() - padding.text.size();
  const size_t pad_text = kInputBufferSize - bytes.size() - last.size() - overhead;
  // Pads the text with CR LF pairs; an odd count starts with the 3-byte "x\r\n". For example, 1001
  // is "x\r\n" and 499 pairs.
  padding.text = pad_text % 2 == 1 ? "x\r\n" : "";
  while (padding.text.size() < pad_text) padding.text += "\r\n";
  bytes += BlockBytes(padding) + last;
  ASSERT_EQ(bytes.size(), kInputBufferSize);
  ASSERT_LT(bytes.size() - last.size() + 100, kTextRefillPoint);
  dir.WriteFile("EXACT.TXT", bytes);
  EnvByteFile file;
  ASSERT_EQ(file.OpenReadOnly("EXACT.TXT"), 0);
  const auto reads = ReadAll(file);
  ASSERT_FALSE(reads.empty());
  // The trailing ^Z must not become an invalid block.
  for (const Read& read : reads) EXPECT_EQ(read.status, kMessage);
  // 200 lines of "x\r" and the ^Z.
  EXPECT_EQ(reads.back().block.text.size(), 200u * 2 + 1);
}

// A source whose reads fail from the second on.
class FailingSource : public ByteSource {
 public:
  explicit FailingSource(std::string bytes) : bytes_(std::move(bytes)) {}
  int ReadAt(uint32_t offset, std::span<uint8_t> into, uint32_t* done, bool* at_end) override {
    // The first call is the only one that reads; every later call returns 161 without reading.
    if (reads_++ > 0) return 161;
    // The first read goes to a MemoryByteSource over the whole input.
    MemoryByteSource inner(bytes_);
    return inner.ReadAt(offset, into, done, at_end);
  }

 private:
  std::string bytes_;
  int reads_ = 0;
};

TEST(InterchangeReaderTest, FailedRefillGoesBackToTheCaller) {
  // The input is larger than one buffer, so a refill is needed and fails.
  FailingSource source(MakeLargeInput(100).bytes);
  InterchangeReader reader(source);
  ASSERT_EQ(reader.Start(), 0);
  int result = 0;
  int blocks = 0;
  // Its own loop, since ReadAll expects every result to be 0.
  while (!reader.Finished() && result == 0) {
    InterchangeBlock block;
    BlockStatus status;
    result = reader.ReadBlock(&block, &status);
    // Blocks whose bytes came from the first read come back as kMessage with result 0.
    if (result == 0) {
      EXPECT_EQ(status, kMessage);
      ++blocks;
    }
  }
  // The refill's failure comes back from ReadBlock as is.
  EXPECT_EQ(result, 161);
  EXPECT_GT(blocks, 0);
  // A failed read ends the input, so Finished turns true and the import stops.
  EXPECT_TRUE(reader.Finished());
}

// ---- which block, and why it is invalid -------------------------------------------

TEST(InterchangeReaderTest, EveryBlockHasItsOrdinalOffsetAndReason) {
  const std::string mark = "\xEF\xBB\xBF";
  const std::string first = BlockWithText("one\r\n");
  BlockLines late;
  late.header[6] = "24:00";
  const std::string third = BlockWithText(Lines(3, "three"));
  // The 3-byte mark makes the first block's offset 3.
  const std::string bytes = mark + first + BlockBytes(late) + third + BlockWithText("");
  const struct {
    BlockStatus status;
    uint64_t offset;
    const char* reason;
  } expected[] = {
      {kMessage, 3, ""},
      {kInvalid, 3 + first.size(), "line 7 is no time of day (hours 00 to 23, minutes 00 to 59)"},
      {kMessage, 3 + first.size() + BlockBytes(late).size(), ""},
      {kMessage, 3 + first.size() + BlockBytes(late).size() + third.size(), ""},
  };
  // Five-byte reads split the mark, header lines and end lines across refills.
  for (const size_t chunk : {kInputBufferSize, size_t{5}}) {
    SCOPED_TRACE(chunk);
    ChunkedSource source(bytes, chunk);
    InterchangeReader reader(source);
    ASSERT_EQ(reader.Start(), 0);
    for (size_t i = 0; i < std::size(expected); ++i) {
      SCOPED_TRACE(i);
      ASSERT_FALSE(reader.Finished());
      InterchangeBlock block;
      BlockStatus status;
      ASSERT_EQ(reader.ReadBlock(&block, &status), 0);
      EXPECT_EQ(status, expected[i].status);
      // Ordinals count every block begun, invalid ones too.
      EXPECT_EQ(reader.last_block().ordinal, i + 1);
      EXPECT_EQ(reader.last_block().offset, expected[i].offset);
      EXPECT_EQ(reader.last_block().reason, expected[i].reason);
    }
    EXPECT_TRUE(reader.Finished());
  }
  // The text is two blanks, "Block", the ordinal, "at byte", the offset, and then the reason.
  BlockPlace place;
  place.ordinal = 7;
  place.offset = 10234;
  place.reason = "line 4 (the message number) is not a number";
  EXPECT_EQ(InvalidBlockLogText(place),
            "  Block 7 at byte 10234 of the file: line 4 (the message number) is not a number");
}

TEST(InterchangeReaderTest, InvalidBlocksSayWhy) {
  const std::string good = BlockWithText("fine\r\n");
  // A block with one header line replaced, all else valid.
  auto with_line = [](int line, std::string value) {
    BlockLines b;
    b.header[static_cast<size_t>(line - 1)] = std::move(value);
    return BlockBytes(b);
  };
  BlockLines no_text_line;
  no_text_line.before_text = "";
  no_text_line.text = "";
  no_text_line.end = "";
  BlockLines no_end;
  no_end.end = "";
  const struct {
    std::string bytes;
    const char* reason;
  } cases[] = {
      {with_line(4, "x"), "line 4 (the message number) is not a number"},
      {with_line(5, ""), "line 5 (the carried number) is not a number"},
      {with_line(6, "1/5/94"), "line 6 is not a date MM/DD/YY"},
      {with_line(6, "13/05/94"), "line 6 is no date from 1 January 1901 to 6 June 2079"},
      {with_line(7, "1:30"), "line 7 is not a time HH:MM"},
      {with_line(7, "12:60"), "line 7 is no time of day (hours 00 to 23, minutes 00 to 59)"},
      {with_line(8, "PUBLICX"), "line 8 does not end in E (private) or C (public)"},
      {with_line(9, "?"), "line 9 does not end in Y or N (received)"},
      {with_line(10, "?"), "line 10 does not end in Y or N"},
      {"JOHN\r\nSUE\r\n", "the file ends within the header"},
      {BlockBytes(no_text_line), "no TEXT: line before the end of the file"},
      {BlockBytes(no_end), "the file ends within the text (no end line)"},
      {BlockWithText(Lines(151, std::string(79, 'q'))), "the text is longer than 12001 bytes"},
  };
  // 13/05/94 has the right form but gets the range reason, not the format one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string bytes = good + c.bytes;
    MemoryByteSource source(bytes);
    InterchangeReader reader(source);
    ASSERT_EQ(reader.Start(), 0);
    InterchangeBlock block;
    BlockStatus status;
    ASSERT_EQ(reader.ReadBlock(&block, &status), 0);
    ASSERT_EQ(status, kMessage);
    ASSERT_EQ(reader.ReadBlock(&block, &status), 0);
    EXPECT_EQ(status, kInvalid);
    EXPECT_EQ(reader.last_block().ordinal, 2u);
    EXPECT_EQ(reader.last_block().offset, good.size());
    EXPECT_EQ(reader.last_block().reason, c.reason);
  }
}

TEST(InterchangeReaderTest, NumberLines) {
  int32_t value = 0;
  // Leading blanks and a plus sign are accepted.
  EXPECT_TRUE(ConvertNumberLine("  +7", &value));
  EXPECT_EQ(value, 7);
  // "$10" is hexadecimal 16, and the sign then makes it -16.
  EXPECT_TRUE(ConvertNumberLine("-$10", &value));
  EXPECT_EQ(value, -16);
  // Blanks alone, "$" with no hexadecimal digit, and an inner blank are rejected.
  EXPECT_FALSE(ConvertNumberLine(" ", &value));
  EXPECT_FALSE(ConvertNumberLine("$g", &value));
  EXPECT_FALSE(ConvertNumberLine("1 2", &value));
}

}  // namespace
}  // namespace corvale
