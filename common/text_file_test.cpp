/*
 * Exercises TextWriter and TextReader on files in a scratch directory through a FaultEnv. The
 * FaultEnv can inject failed or short operations and a disk-space limit, and it records the size
 * of each read and write. Writer tests cover line ends, flushing by buffer size, truncate versus
 * append, and a failure that persists until Close. Reader tests cover every accepted line end,
 * Ctrl-Z, NUL and high bytes kept as characters, long lines cut to the length asked for, a CR LF
 * across the buffer boundary, and mapped read failures.
 */
#include "common/text_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fault_env.h"
#include "platform/testing/scratch_drive.h"

namespace corvale {
namespace {

using platform::EnvOp;
using platform::Fault;
using platform::FaultEnv;

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetEnv(&env_); }
  void TearDown() override { platform::SetEnv(nullptr); }
  // Lines as (first max characters of each) until the end of the file.
  std::vector<std::string> ReadAll(const std::string& name, size_t max) {
    TextReader reader;
    EXPECT_EQ(reader.Open(dir_.Host(name)), 0);
    std::vector<std::string> lines;
    while (!reader.AtEnd() && lines.size() < 1000) {
      std::string line;
      EXPECT_EQ(reader.ReadLine(max, &line), 0);
      lines.push_back(line);
    }
    return lines;
  }

  // Files are named through dir_.Host and read or written back through dir_.
  platform::testing::ScratchDrive dir_{platform::testing::kNoDrive};
  FaultEnv env_;
};

TEST_F(TextFileTest, WriterEndsLinesWithCrLf) {
  TextWriter writer;
  ASSERT_EQ(writer.Create(dir_.Host("out.txt")), 0);
  EXPECT_EQ(writer.WriteLine("one"), 0);
  // Write adds no line end, so "tw" and "o" form the single line "two".
  EXPECT_EQ(writer.Write("tw"), 0);
  EXPECT_EQ(writer.WriteLine("o"), 0);
  EXPECT_EQ(writer.WriteLine(""), 0);
  EXPECT_EQ(writer.Close(), 0);
  EXPECT_EQ(dir_.ReadFile("out.txt"), "one\r\ntwo\r\n\r\n");
}

TEST_F(TextFileTest, WriterGoesOutInPiecesOfItsBufferSize) {
  // 4000 lines of 10 bytes: a 32000-byte buffer needs two writes, the
  // default one twenty.
  for (const size_t size : {size_t{32000}, kTextBufferSize}) {
    env_.ResetCounts();
    TextWriter writer(size);
    ASSERT_EQ(writer.Create(dir_.Host("list.txt")), 0);
    for (int i = 0; i < 4000; ++i) ASSERT_EQ(writer.WriteLine("12345678"), 0);
    ASSERT_EQ(writer.Close(), 0);
    const std::vector<uint32_t> sizes = env_.WriteSizes();
    // Rounds up. With 10-byte lines the default buffer flushes at 2050 bytes, 19 times, and Close
    // writes the rest: 20 writes. The 32000-byte buffer flushes once, then Close writes 8000: 2
    // writes.
    EXPECT_EQ(sizes.size(), (40000 + size - 1) / size) << size;
    EXPECT_EQ(dir_.ReadFile("list.txt").size(), 40000u);
  }
}

TEST_F(TextFileTest, CreateTruncatesAndAppendAdds) {
  dir_.WriteFile("out.txt", "old content that is long\r\n");
  TextWriter writer;
  ASSERT_EQ(writer.Create(dir_.Host("out.txt")), 0);
  ASSERT_EQ(writer.WriteLine("new"), 0);
  ASSERT_EQ(writer.Close(), 0);
  // Appends after "new\r\n"; the old content is already gone.
  ASSERT_EQ(writer.OpenAppend(dir_.Host("out.txt")), 0);
  ASSERT_EQ(writer.WriteLine("more"), 0);
  ASSERT_EQ(writer.Close(), 0);
  EXPECT_EQ(dir_.ReadFile("out.txt"), "new\r\nmore\r\n");
}

TEST_F(TextFileTest, AppendWritesOverEndOfFileMark) {
  dir_.WriteFile("log.txt", "a\r\n\x1A");
  TextWriter writer;
  ASSERT_EQ(writer.OpenAppend(dir_.Host("log.txt")), 0);
  ASSERT_EQ(writer.WriteLine("b"), 0);
  ASSERT_EQ(writer.Close(), 0);
  // The 0x1A is overwritten, not kept between the lines.
  EXPECT_EQ(dir_.ReadFile("log.txt"), "a\r\nb\r\n");
}

TEST_F(TextFileTest, LargeOutputPassesThroughTheBuffer) {
  TextWriter writer;
  ASSERT_EQ(writer.Create(dir_.Host("big.txt")), 0);
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string line = "line " + std::to_string(i);
    ASSERT_EQ(writer.WriteLine(line), 0);
    expected += line + "\r\n";
  }
  ASSERT_EQ(writer.Close(), 0);
  EXPECT_EQ(dir_.ReadFile("big.txt"), expected);
}

TEST_F(TextFileTest, WriterFailures) {
  const struct {
    const char* what;
    Fault fault;
    bool disk_full;
    int expected;
  } cases[] = {
      {"disk full", Fault::Fail(EnvOp::kSeek, 0), true, kDosWriteFailed},
      {"short write", Fault::Short(EnvOp::kWrite, 3), false, kDosWriteFailed},
      {"device failure", Fault::Fail(EnvOp::kWrite, platform::kDosGeneralFailure), false,
       kDosWriteFault},
      {"drive not ready", Fault::Fail(EnvOp::kWrite, platform::kDosNotReady), false,
       kDosDriveNotReady},
      {"access denied", Fault::Fail(EnvOp::kWrite, platform::kDosAccessDenied), false,
       platform::kDosAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    env_.ClearFaults();
    if (c.disk_full) {
      // With only 2 bytes free, flushing the 10 bytes of "buffered\r\n" comes up short and gives
      // 101.
      env_.SetDiskSpace(2);
    } else {
      env_.Inject(c.fault);
    }
    TextWriter writer;
    ASSERT_EQ(writer.Create(dir_.Host("out.txt")), 0);
    // 10 bytes stay below the 2048-byte buffer.
    EXPECT_EQ(writer.WriteLine("buffered"), 0) << "nothing is written before the flush";
    EXPECT_EQ(writer.Flush(), c.expected);
    EXPECT_EQ(writer.WriteLine("later"), c.expected) << "the failure stays";
    // Returns the stored failure, yet the handle is released.
    EXPECT_EQ(writer.Close(), c.expected);
    EXPECT_FALSE(writer.IsOpen());
  }
  env_.ClearFaults();
}

TEST_F(TextFileTest, CloseReportsFailureOfTheLastFlush) {
  // Five bytes free against the 12 of "1234567890\r\n": the failure shows only at Close's flush.
  env_.SetDiskSpace(5);
  TextWriter writer;
  ASSERT_EQ(writer.Create(dir_.Host("out.txt")), 0);
  ASSERT_EQ(writer.WriteLine("1234567890"), 0);
  EXPECT_EQ(writer.Close(), kDosWriteFailed);
}

TEST_F(TextFileTest, OpenAndCreateFailures) {
  TextWriter writer;
  // On failure the writer stays closed, so the later calls give 103.
  EXPECT_EQ(writer.Create(dir_.Host("missing/out.txt")), platform::kDosPathNotFound);
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_EQ(writer.WriteLine("x"), kDosFileNotOpen);
  EXPECT_EQ(writer.Close(), kDosFileNotOpen);
  EXPECT_EQ(writer.OpenAppend(dir_.Host("absent.txt")), platform::kDosFileNotFound);
  TextReader reader;
  EXPECT_EQ(reader.Open(dir_.Host("absent.txt")), platform::kDosFileNotFound);
  std::string text;
  EXPECT_EQ(reader.ReadLineStart(5, &text), kDosFileNotOpen);
  EXPECT_EQ(reader.SkipLine(), kDosFileNotOpen);
}

TEST_F(TextFileTest, ReaderLineEnds) {
  const struct {
    const char* what;
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF", "ab\r\ncd\r\n", {"ab", "cd"}},
      {"LF", "ab\ncd\n", {"ab", "cd"}},
      {"lone CR", "ab\rcd", {"ab", "cd"}},
      {"no end at the end", "ab\r\ncd", {"ab", "cd"}},
      {"empty lines", "\r\n\r\nx\r\n", {"", "", "x"}},
      {"empty file", "", {}},
      {"Ctrl-Z ends the file",
       "ab\r\n\x1A"
       "cd\r\n",
       {"ab"}},
      {"Ctrl-Z inside a line",
       "ab\x1A"
       "cd\r\nef\r\n",
       {"ab"}},
      {"NUL is a character", std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
      {"high bytes", "\xFF\xFE\x80\r\n", {"\xFF\xFE\x80"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.WriteFile("in.txt", c.content);
    // 255 is longer than any line here, so lines come back whole.
    EXPECT_EQ(ReadAll("in.txt", 255), c.lines);
  }
}

TEST_F(TextFileTest, ReaderKeepsOnlyTheStartOfLongLines) {
  std::string content = std::string(100000, 'x') + "\r\n" + "second\r\n" + std::string(5000, 'y');
  dir_.WriteFile("in.txt", content);
  TextReader reader;
  ASSERT_EQ(reader.Open(dir_.Host("in.txt")), 0);
  std::string text;
  EXPECT_EQ(reader.ReadLineStart(5, &text), 0);
  EXPECT_EQ(text, "xxxxx");
  // Continues from the sixth x; SkipLine then consumes the remaining 99992.
  EXPECT_EQ(reader.ReadLineStart(3, &text), 0);
  EXPECT_EQ(text, "xxx") << "reading goes on where it stopped";
  EXPECT_EQ(reader.SkipLine(), 0);
  EXPECT_EQ(reader.ReadLine(6, &text), 0);
  EXPECT_EQ(text, "second");
  // The last line has no line end; ReadLine skips its remaining y's up to the end, so AtEnd() is
  // true.
  EXPECT_EQ(reader.ReadLine(2, &text), 0);
  EXPECT_EQ(text, "yy");
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.ReadLine(2, &text), 0);
  EXPECT_EQ(text, "") << "past the end lines are empty";
  EXPECT_EQ(reader.Close(), 0);
}

TEST_F(TextFileTest, CrLfSplitAcrossBufferBoundary) {
  // The CR is the last byte of the first buffer, the LF the first of the next.
  std::string content = std::string(kTextBufferSize - 1, 'a') + "\r\nb\r\n";
  dir_.WriteFile("in.txt", content);
  const std::vector<std::string> lines = ReadAll("in.txt", 3);
  // The split CR LF gives one line end, not an extra empty line.
  EXPECT_EQ(lines, (std::vector<std::string>{"aaa", "b"}));
}

TEST_F(TextFileTest, ReaderUsesBuffersOf2048Bytes) {
  dir_.WriteFile("in.txt", std::string(5000, 'z'));
  TextReader reader;
  ASSERT_EQ(reader.Open(dir_.Host("in.txt")), 0);
  // Resets the counts after Open so only SkipLine's reads are counted. Each read asks for a full
  // buffer even when fewer bytes remain.
  env_.ResetCounts();
  EXPECT_EQ(reader.SkipLine(), 0);
  ASSERT_FALSE(env_.ReadSizes().empty());
  for (uint32_t size : env_.ReadSizes()) EXPECT_EQ(size, kTextBufferSize);
}

TEST_F(TextFileTest, ReaderFailures) {
  const struct {
    int injected, expected;
  } cases[] = {
      {platform::kDosGeneralFailure, kDosReadFault},
      {platform::kDosNotReady, kDosDriveNotReady},
      {platform::kDosAccessDenied, platform::kDosAccessDenied},
  };
  dir_.WriteFile("in.txt", "abc\r\ndef\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.injected);
    env_.ClearFaults();
    env_.Inject(Fault::Fail(EnvOp::kRead, c.injected));
    TextReader reader;
    ASSERT_EQ(reader.Open(dir_.Host("in.txt")), 0);
    std::string text = "old";
    EXPECT_EQ(reader.ReadLineStart(5, &text), c.expected);
    // The first Fill fails, so the text is cleared from "old" and stays empty.
    EXPECT_EQ(text, "");
    // SkipLine returns the stored code without reading again.
    EXPECT_EQ(reader.SkipLine(), c.expected);
    EXPECT_EQ(reader.Close(), 0);
  }
  env_.ClearFaults();
}

}  // namespace
}  // namespace corvale
