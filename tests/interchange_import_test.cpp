// Interchange files that are unusual but sound, as mail programs write them,
// imported by mxrpost, and exports read back by it: every message arrives,
// and only a block that is really wrong is reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/day_number.h"
#include "msgbase/interchange_reader.h"
#include "tests/mail_board.h"
#include "tools/mailgen/mailgen.h"

namespace {

using boardgen::SampleMessage;
using boardtest::Message;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::WriteFile;

// The log line mxrpost writes once for each block it rejects; InvalidReports counts its
// occurrences, so the two leading blanks are part of the match.
constexpr char kInvalidReport[] = "  Invalid message detected while importing into conference 0";

// Only subject and lines are set; sender, recipient, date, time and number keep the MailBlock
// defaults, which the tests take to form a valid block.
mailgen::MailBlock Mail(const std::string& subject, std::vector<std::string> lines) {
  mailgen::MailBlock b;
  b.subject = subject;
  b.lines = std::move(lines);
  return b;
}

// Splits on '\n' with no empty last piece: "a\nb\n" gives {"a", "b"}, "a\nb" gives the same, and
// "" gives none; any '\r' stays in its line.
std::vector<std::string> ScreenLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

class InterchangeImportTest : public boardtest::MailBoardTest {
 protected:
  // mxrpost into conference 0 with the longest line limit, so that no text
  // of these tests is split.
  RunResult Post(const std::string& file = "IN.TXT", const std::string& conference = "0") {
    return Run("mxrpost", {conference, file}, {{"MAXLINES", "150"}});
  }
  // Each search restarts one byte past the previous match, so every report in the log is counted
  // once.
  int InvalidReports() const {
    const std::string log = Log();
    int reports = 0;
    for (size_t at = log.find(kInvalidReport); at != std::string::npos;
         at = log.find(kInvalidReport, at + 1)) {
      ++reports;
    }
    return reports;
  }
  // Subjects come in base order, which lets tests compare the arrival order with the input order.
  std::vector<std::string> Subjects(int conference) const {
    std::vector<std::string> subjects;
    for (const auto& m : boardtest::ReadBase(Base(conference)).messages) {
      subjects.push_back(m.header.Subject);
    }
    return subjects;
  }
};

// mkmail writes a text of no bytes as "TEXT:" followed by the end line.
TEST_F(InterchangeImportTest, EmptyTextsArriveAsOneEmptyLine) {
  // A minimum and maximum of 0 make mkmail write texts of no bytes.
  ASSERT_EQ(Run("mkmail", {"IN.TXT", "3", "--min", "0", "--max", "0"}).exit_code, 0);
  ASSERT_NE(ReadFile(File("IN.TXT")).find("TEXT:\r\n\xFF\r\n"), std::string::npos);
  const RunResult r = Post();
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
  const boardtest::BaseContents base = boardtest::ReadBase(Base(0));
  ASSERT_EQ(base.messages.size(), 3u);
  for (size_t i = 0; i < base.messages.size(); ++i) {
    // An empty text is stored as one empty line: a carriage return and the 0x1A end byte, hence
    // length 2.
    EXPECT_EQ(base.TextOf(i), "\r\x1A") << i;
    EXPECT_EQ(base.messages[i].header.TextLength, 2) << i;
  }
  EXPECT_EQ(InvalidReports(), 0) << Log();
  ExpectClean(0);
}

TEST_F(InterchangeImportTest, InvalidBlockLongerThanTheBufferLosesNoBlockAfterIt) {
  // 600 lines of 68 characters make a text of over 40,000 bytes, and the time 99:99 makes the
  // block invalid; all 100 blocks after it must still arrive, in order.
  mailgen::MailBlock bad = Mail("Bad", std::vector<std::string>(600, std::string(68, 'j')));
  bad.time = "99:99";
  std::vector<mailgen::MailBlock> blocks = {bad};
  for (int i = 0; i < 100; ++i) blocks.push_back(Mail("Good " + std::to_string(i), {"text"}));
  WriteFile(File("IN.TXT"), mailgen::InterchangeText(blocks));
  const RunResult r = Post();
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
  const std::vector<std::string> subjects = Subjects(0);
  ASSERT_EQ(subjects.size(), 100u);
  for (size_t i = 0; i < subjects.size(); ++i) EXPECT_EQ(subjects[i], "Good " + std::to_string(i));
  EXPECT_EQ(InvalidReports(), 1) << Log();
  ExpectClean(0);
}

// 140 lines padded with blanks to 250 columns: 35 KB in the file, 1 KB stored.
TEST_F(InterchangeImportTest, LinesPaddedWithBlanksAreReadWhateverTheirLength) {
  std::vector<std::string> lines;
  std::string stored;
  for (int i = 0; i < 140; ++i) {
    const std::string line = "Line " + std::to_string(i);
    lines.push_back(line + std::string(250 - line.size(), ' '));
    stored += line + "\r";
  }
  WriteFile(File("IN.TXT"),
            mailgen::InterchangeText({Mail("Padded", lines), Mail("After", {"after"})}));
  const RunResult r = Post();
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
  const boardtest::BaseContents base = boardtest::ReadBase(Base(0));
  ASSERT_EQ(base.messages.size(), 2u);
  EXPECT_EQ(base.TextOf(0), stored + "\x1A");
  EXPECT_EQ(base.TextOf(1), "after\r\x1A");
  EXPECT_EQ(InvalidReports(), 0) << Log();
}

TEST_F(InterchangeImportTest, ByteOrderMarkAndLineEndsAfterTheLastBlockAreNoBlocks) {
  const std::string blocks =
      mailgen::InterchangeText({Mail("One", {"1"}), Mail("Two", {"2"}), Mail("Three", {"3"})});
  // A UTF-8 byte order mark before the first block and stray line ends after the last must not
  // count as blocks or be reported.
  WriteFile(File("IN.TXT"), "\xEF\xBB\xBF" + blocks + "\r\n\r\n\n");
  const RunResult r = Post();
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_EQ(Subjects(0), (std::vector<std::string>{"One", "Two", "Three"}));
  EXPECT_EQ(InvalidReports(), 0) << Log();
}

TEST_F(InterchangeImportTest, TimesOutsideTheDayAreInvalid) {
  mailgen::MailBlock late = Mail("Late", {"late"});
  // 24:00 is one minute past the day's last valid time; 23:59 is stored as seconds since midnight,
  // 23*3600 + 59*60 = 86340.
  late.time = "24:00";
  mailgen::MailBlock last = Mail("Last", {"last"});
  last.time = "23:59";
  WriteFile(File("IN.TXT"), mailgen::InterchangeText({late, last}));
  const RunResult r = Post();
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
  const boardtest::BaseContents base = boardtest::ReadBase(Base(0));
  ASSERT_EQ(base.messages.size(), 1u);
  EXPECT_EQ(base.messages[0].header.Subject, "Last");
  EXPECT_EQ(base.messages[0].header.TimeWritten, 23u * 3600 + 59 * 60);
  EXPECT_EQ(InvalidReports(), 1) << Log();
}

// An export read back by an import keeps the dates from 2000 on, and names
// longer than a header line arrive cut to it.
TEST_F(InterchangeImportTest, ExportThenImportKeepsDatesAndCutsLongNames) {
  std::vector<SampleMessage> messages;
  // Dates on both sides of 2000, up to 2079, check that the export and import keep the day number.
  for (const uint16_t day : {corvale::DayNumber(1994, 1, 15), corvale::DayNumber(2000, 2, 29),
                             corvale::DayNumber(2005, 1, 15), corvale::DayNumber(2079, 6, 6)}) {
    SampleMessage m = Message("MARY ANN JONES");
    m.header.DateWritten = day;
    messages.push_back(m);
  }
  // Header name fields hold 25 characters: this 30-character name arrives as "A NAME OF THIRTY
  // CHARACTE", and the 26-character sender loses its last character.
  SampleMessage long_names = Message("A NAME OF THIRTY CHARACTERS XY");
  long_names.header.FromName = "SENDER OF TWENTY-SIX CHARS";
  messages.push_back(long_names);
  Fill(0, messages);
  // Exported from conference 0, starting at message 1, then imported into conference 1 so the
  // round trip can be compared.
  ASSERT_EQ(Run("mxrpull", {"0", "1", "OUT.TXT"}).exit_code, 0);
  const RunResult r = Post("OUT.TXT", "1");
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
  const boardtest::BaseContents back = boardtest::ReadBase(Base(1));
  ASSERT_EQ(back.messages.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(back.messages[i].header.DateWritten, messages[i].header.DateWritten) << i;
  }
  EXPECT_EQ(back.messages[4].header.ToName, "A NAME OF THIRTY CHARACTE");
  EXPECT_EQ(back.messages[4].header.FromName, "SENDER OF TWENTY-SIX CHAR");
  EXPECT_EQ(InvalidReports(), 0) << Log();
  ExpectClean(1);
}

// isamtool interchange says of every block what mxrpost does with it.
TEST_F(InterchangeImportTest, DryRunTellsWhatTheImportDoes) {
  mailgen::MailMix mix;
  mix.count = 30;
  mix.min_text = 0;
  mix.max_text = 6000;
  std::vector<mailgen::MailBlock> blocks = mailgen::RealisticMail(mix);
  // Blocks 5 and 10 are made invalid (an hour of 25, a date without two-digit month and day);
  // block 18, with no lines, stays valid as a 2-byte text.
  blocks[4].time = "25:00";
  blocks[9].number = 0;
  blocks[9].date = "1/5/94";
  blocks[17].lines.clear();
  WriteFile(File("IN.TXT"), "\xEF\xBB\xBF" + mailgen::InterchangeText(blocks));
  const RunResult dry = Run("isamtool", {"interchange", "IN.TXT", "--lines", "20"});
  EXPECT_EQ(dry.exit_code, 1) << dry.stdout_text;
  const std::vector<std::string> lines = ScreenLines(dry.stdout_text);
  // One line for each of the 30 blocks plus the summary line.
  ASSERT_EQ(lines.size(), 31u) << dry.stdout_text;
  int parts = 0;
  for (const std::string& line : lines) {
    // The number after the last ", " is the part count, e.g. ", 3 parts" yields 3 because stoi
    // stops at the blank; invalid block lines and the summary line are skipped.
    const size_t at = line.rfind(", ");
    if (line.starts_with("block ") && line.find("INVALID") == std::string::npos &&
        at != std::string::npos) {
      parts += std::stoi(line.substr(at + 2));
    }
  }
  EXPECT_EQ(lines[30], "30 blocks: 28 valid, 2 invalid");
  EXPECT_NE(lines[4].find("block 5 at byte "), std::string::npos);
  EXPECT_NE(lines[4].find(": INVALID: line 7 is no time of day"), std::string::npos) << lines[4];
  EXPECT_NE(lines[9].find(": INVALID: line 6 is not a date MM/DD/YY"), std::string::npos);
  EXPECT_NE(lines[17].find(", text 2 bytes, 1 part"), std::string::npos) << lines[17];

  const RunResult r = Run("mxrpost", {"0", "IN.TXT"}, {{"MAXLINES", "20"}});
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_EQ(boardtest::ReadBase(Base(0)).messages.size(), static_cast<size_t>(parts));
  // More parts than valid blocks shows that at least one text was split at 20 lines.
  EXPECT_GT(parts, 28);
  EXPECT_EQ(InvalidReports(), 2) << Log();
}

TEST_F(InterchangeImportTest, DryRunLinesAndExitCodes) {
  mailgen::MailBlock one = Mail("Hello", {"Hi."});
  // The report upper-cases names and escapes the quotes and the control byte as \x01; the
  // three-digit year 105 is shown as 2005, and "Hi." plus "\r" and 0x1A gives 5 bytes.
  one.from = "Sue \"Q\" \x01";
  one.to = "all";
  one.date = "01/15/105";
  WriteFile(File("ONE.TXT"), mailgen::BlockText(one));
  const RunResult r = Run("isamtool", {"interchange", File("ONE.TXT")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_text,
            "block 1 at byte 0: from \"SUE \\\"Q\\\" \\x01\" to \"ALL\" subject \"Hello\" date "
            "2005-01-15 12:30, text 5 bytes, 1 part\n"
            "1 blocks: 1 valid, 0 invalid\n");
  // Exit 2 for a file that cannot be read (missing, or a directory); exit 3 for usage errors: no
  // file, a line limit above 150, --lines without a value, or two files.
  const struct {
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {{"interchange", "NOFILE.TXT"}, 2},
      {{"interchange", "MSGS"}, 2},
      {{"interchange"}, 3},
      {{"interchange", "ONE.TXT", "--lines", "151"}, 3},
      {{"interchange", "ONE.TXT", "--lines"}, 3},
      {{"interchange", "ONE.TXT", "TWO.TXT"}, 3},
  };
  for (const auto& c : cases) {
    // Each case's last argument differs from every other's, so the trace names the failing case.
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(Run("isamtool", c.args).exit_code, c.exit_code);
  }
}

}  // namespace
