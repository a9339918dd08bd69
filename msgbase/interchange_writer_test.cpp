/*
 * Tests the interchange writer by writing blocks into memory sinks and comparing the exact bytes,
 * then reading them back with InterchangeReader. Written and WrittenText run one WriteMessage and
 * then Flush, so each result holds one whole block. RecordingSink and CountingGate capture where
 * the buffer was written out and whether the gate calls pair up around each write. Most text cases
 * run at the smallest buffer and at one eight times larger, because the output bytes must not
 * depend on the buffer size.
 */
#include "msgbase/interchange_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/day_number.h"
#include "msgbase/interchange_reader.h"

namespace corvale {
namespace {

// A view over the string's own bytes, not a copy: the string must outlive the span.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

MessageHeader PlainHeader() {
  MessageHeader h;
  h.ToName = "JOHN SMITH";
  h.FromName = "SUE";
  h.Subject = "Hello";
  h.MsgNumber = 12;
  h.CarriedNumber = 7;
  h.DateWritten = DayNumber(1994, 1, 5);
  // 12:30:59; the writer drops the seconds, so its time line reads 12:30.
  h.TimeWritten = 12 * 3600 + 30 * 60 + 59;
  return h;
}

// The smallest buffer and the export's: the bytes written are the same.
constexpr size_t kBufferSizes[] = {kOutputBufferSize, 8 * kOutputBufferSize};

// The closing Flush is needed because WriteMessage only fills the buffer; without it a short block
// would never reach the sink.
std::string Written(const MessageHeader& h, std::string_view text,
                    InclusionHandler* inclusion = nullptr, size_t buffer_size = kOutputBufferSize) {
  MemoryByteSink sink;
  InterchangeWriter writer(sink, buffer_size);
  writer.set_inclusion(inclusion);
  EXPECT_EQ(writer.WriteMessage(h, Bytes(text)), 0);
  EXPECT_EQ(writer.Flush(), 0);
  return sink.bytes();
}

// The bytes between "TEXT:" CR LF and the end line.
std::string WrittenText(std::string_view text, InclusionHandler* inclusion = nullptr,
                        size_t buffer_size = kOutputBufferSize) {
  const std::string all = Written(PlainHeader(), text, inclusion, buffer_size);
  const size_t start = all.find("TEXT:\r\n") + 7;
  EXPECT_EQ(all.substr(all.size() - 3), "\xFF\r\n");
  return all.substr(start, all.size() - 3 - start);
}

TEST(InterchangeWriterTest, ExactBlock) {
  MessageHeader h = PlainHeader();
  h.ToName = "ALL";
  h.Subject = "A subject of forty characters, far too long";
  h.DateWritten = DayNumber(2005, 1, 15);
  h.TimeWritten = 9 * 3600 + 5 * 60 + 30;
  h.MsgFlags = MsgPrivate | MsgReceived;
  // The 43-character subject is cut to its first 25, 2005 gives year 105, and 09:05:30 loses its
  // seconds. In the text the two blanks before the first CR go, 0xFF becomes NUL, the inner ^Z is
  // dropped and the closing one stays behind; as the text ends CR ^Z, no empty line is added.
  EXPECT_EQ(Written(h,
                    "Hi there  \r\xFF\x1A"
                    "x\r\x1A"),
            "ALL\r\nSUE\r\nA subject of forty charac\r\n12\r\n7\r\n01/15/105\r\n09:05\r\n"
            "PRIVATE\r\nY\r\nY\r\nTEXT:\r\nHi there\r\n" +
                std::string(1, '\0') + "x\r\n\xFF\r\n");

  h = MessageHeader{};
  // Empty names and subject go out as kBlankValue, day number 0 gives 01/01/00, and a text of only
  // its ^Z writes nothing, so the block gets the one empty line added for a text without a line
  // end.
  EXPECT_EQ(Written(h, "\x1A"),
            "BLANK\r\nBLANK\r\nBLANK\r\n0\r\n0\r\n01/01/00\r\n00:00\r\nPUBLIC\r\nN\r\nY\r\n"
            "TEXT:\r\n\r\n\xFF\r\n");
}

// Names and subjects hold what the board stored, control bytes included:
// none of them may end a header line or make one an end line.
TEST(InterchangeWriterTest, HeaderValuesCannotSplitTheBlock) {
  MessageHeader h = PlainHeader();
  h.ToName = "\r\r\xFF\xFF";
  h.FromName = "\xFF";
  h.Subject = "a\r\n\xFF\r\nFAKE";
  // Each CR or LF becomes a blank and each 0xFF a NUL, so the first three lines are two blanks and
  // two NULs, one NUL, and "a", two blanks, NUL, two blanks, "FAKE"; the first 25 bytes reach
  // through the message number line.
  EXPECT_EQ(Written(h, "x\r\x1A").substr(0, 25), "  " + std::string(2, '\0') + "\r\n" +
                                                     std::string(1, '\0') + "\r\na  " +
                                                     std::string(1, '\0') + "  FAKE\r\n12\r\n");
  // Had any header byte ended a line or made an end line, the reader would see more than two
  // blocks or lose the second one.
  const std::string both = Written(h, "x\r\x1A") + Written(PlainHeader(), "y\r\x1A");
  MemoryByteSource source(both);  // a view: the bytes must outlive it
  InterchangeReader reader(source);
  ASSERT_EQ(reader.Start(), 0);
  // Two blocks, one after the other, the second read whole.
  std::vector<BlockStatus> read;
  InterchangeBlock block;
  while (!reader.Finished()) {
    BlockStatus status = BlockStatus::kNone;
    ASSERT_EQ(reader.ReadBlock(&block, &status), 0);
    read.push_back(status);
  }
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1], BlockStatus::kMessage);
  EXPECT_EQ(block.text, "y\r\x1A");
}

TEST(InterchangeWriterTest, DatesAndTimes) {
  EXPECT_EQ(InterchangeDate(DayNumber(1994, 3, 9)), "03/09/94");
  EXPECT_EQ(InterchangeDate(DayNumber(1999, 12, 31)), "12/31/99");
  // Years from 2000 on grow past two digits: 2000 gives 100, while 1905 is padded to 05.
  EXPECT_EQ(InterchangeDate(DayNumber(2000, 2, 29)), "02/29/100");
  EXPECT_EQ(InterchangeDate(DayNumber(1905, 7, 4)), "07/04/05");
  EXPECT_EQ(InterchangeTime(0), "00:00");
  EXPECT_EQ(InterchangeTime(86399), "23:59");
  // 6001 minutes give 100 hours and 1 minute; hours are not wrapped at 24.
  EXPECT_EQ(InterchangeTime(100 * 3600 + 61), "100:01");
}

TEST(InterchangeWriterTest, TextConversion) {
  struct Case {
    const char* name;
    std::string text;  // as stored, usually ending CR ^Z
    std::string written;
  };
  // In "no closing ^Z" the final CR takes the ^Z's place and is not written; the line end comes
  // from the one added because the byte before it is no CR. In the last case the text holds 0xFF,
  // so runs are scanned byte by byte, and the "<<" line still goes out as text with its blank
  // trimmed.
  const std::vector<Case> cases = {
      {"no text at all", "", "\r\n"},
      {"empty text", "\x1A", "\r\n"},
      {"one line", "abc\r\x1A", "abc\r\n"},
      {"last line without CR", "abc\rdef\x1A", "abc\r\ndef\r\n"},
      {"no closing ^Z", "abc\r", "abc\r\n"},
      {"trailing spaces", "abc   \r  \r\x1A", "abc\r\n\r\n"},
      {"0xFF as NUL",
       "a\xFF"
       "b\r\xFF\r\x1A",
       std::string("a\0b\r\n\0\r\n", 8)},
      {"^Z dropped",
       "a\x1A"
       "b\r\x1A",
       "ab\r\n"},
      {"other controls kept", std::string("a\nb\tc\0d\r\x1A", 9), std::string("a\nb\tc\0d\r\n", 9)},
      {"<< not at a line start", "x<<NEWS\r\x1A", "x<<NEWS\r\n"},
      {"<< then CR", "<<\r\x1A", "<<\r\n"},
      {"< alone", "<NEWS\r\x1A", "<NEWS\r\n"},
      {"<< without a handler", "<<NEWS\r\x1A", "<<NEWS\r\n"},
      {"0xFF, then << at a line start", "a\xFF \r<<NEWS \r\x1A",
       std::string("a\0\r\n<<NEWS\r\n", 12)},
  };
  for (const size_t size : kBufferSizes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(WrittenText(c.text, nullptr, size), c.written);
    }
  }
}

// Includes the files it holds, by the name InclusionFileName gives.
class FakeInclusion : public InclusionHandler {
 public:
  // Records every rest it is asked about; a line whose name InclusionFileName rejects, or that
  // names no held file, is left as text by returning 0 with *included false.
  int Include(std::string_view rest, InterchangeWriter& writer, bool* included) override {
    names.emplace_back(rest);
    *included = false;
    const std::optional<std::string> name = InclusionFileName(rest);
    if (!name) return 0;
    for (const auto& [file, content] : files) {
      if (file != *name) continue;
      MemoryByteSource source(content);
      int source_result = 0;
      // CopyFrom writes the buffer out before and after copying, so the file's bytes have left the
      // buffer before the following line is trimmed.
      const int result = writer.CopyFrom(source, &source_result);
      EXPECT_EQ(source_result, 0);
      *included = true;
      return result;
    }
    return 0;
  }
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> names;
};

TEST(InterchangeWriterTest, IncludedFilesReplaceTheirLine) {
  FakeInclusion inclusion;
  inclusion.files = {{"NEWS.IMP", "news 1\r\nnews 2  \r\n  "},
                     {"A B.IMP", "ab"},
                     {"BIG.IMP", std::string(300000, 'b') + "  "}};
  for (const size_t size : kBufferSizes) {
    SCOPED_TRACE(size);
    // The file's bytes go out unchanged, its two trailing blanks included, and "after" follows
    // straight on the file's last, unfinished line.
    EXPECT_EQ(WrittenText("before\r<<news\rafter\r\x1A", &inclusion, size),
              "before\r\nnews 1\r\nnews 2  \r\n  after\r\n");
    EXPECT_EQ(inclusion.names.back(), "news");
    // The file's bytes stand for the whole line; no line end is added within
    // the text, and a line after it trims no blank of the file.
    EXPECT_EQ(WrittenText("<<a*b.txt and more\rnext\r\x1A", &inclusion, size), "abnext\r\n");
    EXPECT_EQ(inclusion.names.back(), "a*b.txt and more");
    // The three blanks of the next line are in the buffer and are trimmed, while the file's two
    // blanks are already written out and stay.
    EXPECT_EQ(WrittenText("<<news\r   \r\x1A", &inclusion, size), "news 1\r\nnews 2  \r\n  \r\n");
    // A file that does not end its last line still leaves the end line on a
    // line of its own.
    EXPECT_EQ(WrittenText("<<a*b\r\x1A", &inclusion, size), "ab\r\n");
    EXPECT_EQ(WrittenText("<<NOPE\r\x1A", &inclusion, size), "<<NOPE\r\n");
    // The name stops at the first ".", here the very first character, so it is empty and rejected.
    EXPECT_EQ(WrittenText("<<..\\..\\SECRET\r\x1A", &inclusion, size), "<<..\\..\\SECRET\r\n");
    // 300002 bytes exceed both buffer sizes, so CopyFrom writes them out buffer by buffer; the
    // file's trailing blanks are kept.
    EXPECT_EQ(WrittenText("x\r<<BIG\r\x1A", &inclusion, size),
              "x\r\n" + std::string(300000, 'b') + "  \r\n");
  }
}

TEST(InterchangeWriterTest, InclusionNames) {
  struct Case {
    std::string rest;
    std::optional<std::string> name;
  };
  // Only the first "?" and the first "*" become blanks, so "A B?C " keeps its second "?". The
  // 8-character limit stops "12345678/x" before its "/", so it passes; ".." and ".IMP" stop at
  // their first "." with an empty name.
  const std::vector<Case> cases = {
      {"NEWS", "NEWS.IMP"},
      {"news", "NEWS.IMP"},
      {"a*b.txt", "A B.IMP"},
      {"a?b?c*", "A B?C .IMP"},
      {"longername12", "LONGERNA.IMP"},
      {"abc.def", "ABC.IMP"},
      {"12345678/x", "12345678.IMP"},
      {"NEWS trailing words", "NEWS TRA.IMP"},
      {"..", std::nullopt},
      {"..\\WC\\X", std::nullopt},
      {"\\WC\\X", std::nullopt},
      {"C:X", std::nullopt},
      {"a/b", std::nullopt},
      {"/etc", std::nullopt},
      {"", std::nullopt},
      {".IMP", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"x\x01", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    EXPECT_EQ(InclusionFileName(c.rest), c.name);
  }
}

// Counts the writes and checks that the gate is closed around each.
class CountingGate : public WriteGate {
 public:
  // The gate starts closed, as while the lock is held; each write must open it and the following
  // AfterWrite close it again, so a missed or doubled call fails a check.
  void BeforeWrite() override {
    EXPECT_TRUE(locked);
    locked = false;
    ++writes;
  }
  void AfterWrite() override {
    EXPECT_FALSE(locked);
    locked = true;
  }
  bool locked = true;
  int writes = 0;
};

class RecordingSink : public ByteSink {
 public:
  int Write(std::span<const uint8_t> bytes) override {
    chunks.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Every call is recorded, failing ones included; with fail_from n, each write after the first
    // n returns 101, and -1 never fails.
    return fail_from >= 0 && static_cast<int>(chunks.size()) > fail_from ? 101 : 0;
  }
  std::vector<std::string> chunks;
  int fail_from = -1;
};

TEST(InterchangeWriterTest, BufferIsWrittenOutBetweenBlocksOnly) {
  // Texts up to 12001 bytes, among them texts of CRs only whose output is
  // twice their length: the buffer never overflows, every write ends with an
  // end line or the line before a text, and the output is the blocks one
  // after another, as a writer with the smallest buffer writes them.
  for (const size_t size : kBufferSizes) {
    SCOPED_TRACE(size);
    std::vector<std::string> texts;
    // 40 texts at the smallest buffer and 320 at the larger. (i * 7919) % 12001 + 1 spreads
    // lengths over 1 to 12001; every third text is CRs only, the others have a CR every 71 bytes,
    // and a third of them a blank before each CR, to be trimmed.
    for (size_t i = 0; i < 40 * size / kOutputBufferSize; ++i) {
      const size_t length = (i * 7919u) % 12001 + 1;
      std::string text =
          i % 3 == 0 ? std::string(length - 1, '\r') : std::string(length - 1, 'a' + i % 26);
      if (i % 3 != 0) {
        for (size_t p = 70; p < text.size(); p += 71) text[p] = '\r';
      }
      if (i % 3 == 1) {
        for (size_t p = 69; p < text.size(); p += 71) text[p] = ' ';
      }
      texts.push_back(text + "\x1A");
    }
    texts.push_back(std::string(12000, '\r') + "\x1A");
    // A 12000-CR text at index 5 and another at the end give 24000-byte text outputs early and
    // last.
    texts.insert(texts.begin() + 5, std::string(12000, '\r') + "\x1A");
    RecordingSink sink;
    CountingGate gate;
    InterchangeWriter writer(sink, size);
    writer.set_gate(&gate);
    std::string expected;
    for (const std::string& text : texts) {
      ASSERT_EQ(writer.WriteMessage(PlainHeader(), Bytes(text)), 0);
      ASSERT_LE(writer.fill(), size);
      // The expected bytes come from a fresh writer per block at the smallest buffer, so a block
      // must not depend on the blocks before it.
      expected += Written(PlainHeader(), text);
    }
    ASSERT_EQ(writer.Flush(), 0);
    EXPECT_TRUE(gate.locked);
    EXPECT_EQ(gate.writes, static_cast<int>(sink.chunks.size()));
    std::string all;
    for (const std::string& chunk : sink.chunks) {
      EXPECT_LE(chunk.size(), size);
      // Writes happen only before a block's header lines or before its text, so every chunk ends
      // with an end line or the "TEXT:" line.
      const std::string end = chunk.substr(chunk.size() - 7);
      EXPECT_TRUE(end.ends_with("\xFF\r\n") || end == "TEXT:\r\n");
      all += chunk;
    }
    EXPECT_TRUE(all == expected);
    EXPECT_GT(sink.chunks.size(), 10u);
  }
}

TEST(InterchangeWriterTest, NearlyFullBufferBeforeALongText) {
  for (const size_t size : kBufferSizes) {
    SCOPED_TRACE(size);
    // The fill after the header lines stays below what writes the buffer out
    // before a text of 12001 bytes, yet the text's output (24001 bytes)
    // would not fit behind it.
    RecordingSink sink;
    InterchangeWriter writer(sink, size);
    const std::string filler = std::string(9000, 'f') + "\x1A";
    std::string expected;
    // With the smallest buffer each filler block takes 9074 bytes (69 of header lines, 9000 text
    // bytes, the added CR LF and the end line), so the loop stops after two at a fill of 18148.
    while (writer.fill() + 300 + 9300 < size - kTextRoom - kMaxTextLength) {
      ASSERT_EQ(writer.WriteMessage(PlainHeader(), Bytes(filler)), 0);
      expected += Written(PlainHeader(), filler);
    }
    const size_t fill = writer.fill();
    ASSERT_LT(fill + 300, size - kTextRoom - kMaxTextLength);
    ASSERT_GT(fill + 2 * kMaxTextLength, size);
    ASSERT_TRUE(sink.chunks.empty());
    const std::string big = std::string(12000, '\r') + "\x1A";
    // After the header lines the fill is 18217: 18217 + 12001 + 200 stays below 32768, so the
    // first check writes nothing, but 18217 + 2 * 12001 + 5 exceeds it, so the second check writes
    // the buffer out.
    ASSERT_EQ(writer.WriteMessage(PlainHeader(), Bytes(big)), 0);
    ASSERT_EQ(sink.chunks.size(), 1u);
    // Written out after the header lines, before the text.
    EXPECT_EQ(sink.chunks[0].substr(sink.chunks[0].size() - 7), "TEXT:\r\n");
    ASSERT_EQ(writer.Flush(), 0);
    EXPECT_TRUE(sink.chunks[0] + sink.chunks[1] == expected + Written(PlainHeader(), big));
  }
}

TEST(InterchangeWriterTest, AFailedWriteIsReportedAndKept) {
  RecordingSink sink;
  sink.fail_from = 0;
  CountingGate gate;
  InterchangeWriter writer(sink);
  writer.set_gate(&gate);
  const std::string text = std::string(5000, 'x') + "\x1A";
  int result = 0;
  // Each block of a 5000-byte text takes 5074 bytes; six fit, and on the seventh the text check
  // needs the first write, which fails, so the loop stops with 101.
  for (int i = 0; i < 20 && result == 0; ++i)
    result = writer.WriteMessage(PlainHeader(), Bytes(text));
  EXPECT_EQ(result, 101);
  EXPECT_FALSE(gate.locked);  // the run ends; the lock is not taken again
  // error_ is kept, so both calls return 101 at once without another write.
  EXPECT_EQ(writer.WriteMessage(PlainHeader(), Bytes(text)), 101);
  EXPECT_EQ(writer.Flush(), 101);
}

TEST(InterchangeWriterTest, RoundTripThroughTheReader) {
  struct Message {
    MessageHeader header;
    std::string text;
  };
  std::vector<Message> messages;
  for (int i = 0; i < 200; ++i) {
    MessageHeader h;
    h.ToName = i % 5 == 0 ? "ALL" : "USER " + std::to_string(i);
    h.FromName = "SENDER " + std::to_string(i % 7);
    h.Subject = "Subject " + std::to_string(i);
    h.MsgNumber = static_cast<uint16_t>(i + 1);
    h.CarriedNumber = static_cast<uint16_t>(i * 3);
    h.DateWritten = DayNumber(1990 + i % 10, 1 + i % 12, 1 + i % 28);
    // Rounded down to whole minutes, since the written time drops the seconds and only whole
    // minutes can come back equal.
    h.TimeWritten = static_cast<uint32_t>((i * 617) % 86400) / 60 * 60;
    h.MsgFlags = static_cast<uint16_t>((i % 2 ? MsgPrivate : 0) | (i % 3 ? MsgReceived : 0));
    std::string text;
    for (int l = 0; l < i % 50 + 1; ++l)
      text += std::string(static_cast<size_t>((l * 13 + i) % 80), 'a' + l % 26) + "\r";
    messages.push_back({h, text + "\x1A"});
  }
  MemoryByteSink sink;
  InterchangeWriter writer(sink);
  for (const Message& m : messages) ASSERT_EQ(writer.WriteMessage(m.header, Bytes(m.text)), 0);
  ASSERT_EQ(writer.Flush(), 0);
  // The output is larger than five of the reader's input buffers, so the read runs across many
  // refills.
  ASSERT_GT(sink.bytes().size(), 5 * kInputBufferSize);

  MemoryByteSource source(sink.bytes());
  InterchangeReader reader(source);
  ASSERT_EQ(reader.Start(), 0);
  for (const Message& m : messages) {
    SCOPED_TRACE(m.header.Subject);
    ASSERT_FALSE(reader.Finished());
    InterchangeBlock block;
    BlockStatus status;
    ASSERT_EQ(reader.ReadBlock(&block, &status), 0);
    ASSERT_EQ(status, BlockStatus::kMessage);
    const MessageHeader& r = block.header;
    EXPECT_EQ(r.ToName, m.header.ToName);
    EXPECT_EQ(r.FromName, m.header.FromName);
    EXPECT_EQ(r.Subject, m.header.Subject);
    // The message number is expected back as source_number, and MsgToUser exactly when the name is
    // not ALL.
    EXPECT_EQ(block.source_number, m.header.MsgNumber);
    EXPECT_EQ(r.CarriedNumber, m.header.CarriedNumber);
    EXPECT_EQ(r.DateWritten, m.header.DateWritten);
    EXPECT_EQ(r.TimeWritten, m.header.TimeWritten);
    EXPECT_EQ(r.MsgFlags & (MsgPrivate | MsgReceived), m.header.MsgFlags);
    EXPECT_EQ(static_cast<bool>(r.MsgFlags & MsgToUser), m.header.ToName != "ALL");
    EXPECT_EQ(block.text, m.text);
  }
  EXPECT_TRUE(reader.Finished());
}

// The export writes years from 2000 on with three digits; the import reads
// them back as written, and two-digit years as before.
TEST(InterchangeWriterTest, DatesSurviveTheRoundTrip) {
  // The days lie on both sides of 2000, so two- and three-digit years are both read back.
  for (const uint16_t day :
       {DayNumber(1901, 1, 1), DayNumber(1994, 1, 5), DayNumber(1999, 12, 31),
        DayNumber(2000, 1, 1), DayNumber(2005, 1, 15), DayNumber(2079, 6, 6)}) {
    SCOPED_TRACE(InterchangeDate(day));
    MessageHeader h = PlainHeader();
    h.DateWritten = day;
    const std::string bytes = Written(h, "x\r\x1A");
    MemoryByteSource source(bytes);
    InterchangeReader reader(source);
    ASSERT_EQ(reader.Start(), 0);
    InterchangeBlock block;
    BlockStatus status;
    ASSERT_EQ(reader.ReadBlock(&block, &status), 0);
    ASSERT_EQ(status, BlockStatus::kMessage);
    EXPECT_EQ(block.header.DateWritten, day);
  }
}

}  // namespace
}  // namespace corvale
