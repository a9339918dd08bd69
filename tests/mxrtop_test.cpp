// MXRTOP as a real process on boards made by the board builder.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/board_fixture.h"

namespace boardtest {
namespace {

class MxrTopTest : public BoardFixture {
 protected:
  RunResult Top(const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return RunProgram("mxrtop", args, env);
  }
  // Runs conference n and expects the one-line answer.
  void ExpectAnswer(const std::string& n, const std::string& answer) {
    SCOPED_TRACE("conference " + n);
    RunResult r = Top({n, "TOP.TXT"});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_EQ(ReadFile(WorkFile("TOP.TXT")), answer + "\r\n");
  }
};

// The sample board holds 42, 7, an empty record, no base, 1250 and 3 at positions 0 to 5, so
// position 3 answers 0 and "+1" is read as position 1 and answers 7.
TEST_F(MxrTopTest, AnswersTheHighestNumberOfTheSampleBoard) {
  MakeBoard(boardgen::SampleBoard());
  ExpectAnswer("0", "42");
  ExpectAnswer("4", "1250");
  ExpectAnswer("5", "3");
  ExpectAnswer("3", "0");  // defined, but without a base
  ExpectAnswer("+1", "7");
  EXPECT_EQ(Log(), "");  // nothing to report
}

TEST_F(MxrTopTest, BaseNamesHaveThreeDigits) {
  boardgen::BoardSpec spec;
  spec.conference_records = 1000;
  // Numbers at the edges of one, two and three digits; each base name is padded to three digits,
  // so 9 becomes MSG009.DAT, and 1000 records make position 999 exist.
  const uint16_t numbers[] = {0, 9, 10, 99, 100, 999};
  for (uint16_t n : numbers) {
    // Each base's highest number is 1000 + n, so every answer differs and shows which base was
    // read.
    spec.conferences.push_back(
        Conf(n, "Conference " + std::to_string(n), "MSGS\\", static_cast<uint16_t>(1000 + n)));
  }
  MakeBoard(spec);
  ASSERT_TRUE(PathExists(BoardFile("MSGS/MSG009.DAT")));
  ASSERT_TRUE(PathExists(BoardFile("MSGS/MSG999.DAT")));
  for (uint16_t n : numbers) ExpectAnswer(std::to_string(n), std::to_string(1000 + n));
}

TEST_F(MxrTopTest, TheHighestNumberIsUnsigned) {
  boardgen::BoardSpec spec;
  spec.conferences = {Conf(0, "Full", "MSGS\\", 65535)};
  MakeBoard(spec);
  // 65535 must come out unsigned, not as -1.
  ExpectAnswer("0", "65535");
}

TEST_F(MxrTopTest, InvalidConferenceNumbers) {
  MakeBoard(boardgen::SampleBoard());
  // Each argument is rejected before the answer file is made: 1000 is past position 999, and the
  // others are negative, not digits, empty, a fraction, or too large for any integer.
  for (const char* arg : {"1000", "-1", "ABC", "", "1.5", "99999999999999999999"}) {
    SCOPED_TRACE(arg);
    RunResult r = Top({arg, "TOP.TXT"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.stdout_text, ErrorScreen(255, "Command line parameter #1 is invalid"));
    EXPECT_FALSE(PathExists(WorkFile("TOP.TXT")));
  }
}

TEST_F(MxrTopTest, TooFewArguments) {
  // With one argument the usage banner comes before the error screen.
  RunResult r = Top({"1"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.stdout_text,
            "\nWildCat 3.0/3.5 Corvale v2.5\nUsage:  MXRTOP   ConfNumber   FileName\n" +
                ErrorScreen(255, "There are less than 2 command line parameters"));
}

TEST_F(MxrTopTest, ConferencesThatAreNotDefined) {
  boardgen::BoardSpec spec;
  spec.conference_records = 10;
  spec.conferences = {Conf(0, "Main", "MSGS\\", 5)};  // positions 1 to 9: empty names
  MakeBoard(spec);
  const struct {
    const char* n;
    int exit_code;
    bool fatal;
  } cases[] = {{"10", 255, true}, {"11", 0, false}, {"999", 0, false}, {"3", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    // MXR.LOG is emptied before each run so the non-fatal check sees exactly its two lines.
    testsupport::WriteFile(WorkFile("MXR.LOG"), "");
    RunResult r = Top({c.n, "TOP.TXT"});
    const std::string text = "Conference " + std::string(c.n) + " is not defined.";
    EXPECT_EQ(r.exit_code, c.exit_code);
    if (c.fatal) {
      EXPECT_EQ(r.stdout_text, ErrorScreen(255, text));
      EXPECT_NE(Log().find("\r\n  Error    255:  " + text + "\r\n"), std::string::npos) << Log();
    } else {
      EXPECT_EQ(r.stdout_text, "\n" + text + "\n");
      std::vector<std::string> log = Lines(WorkFile("MXR.LOG"));
      ASSERT_EQ(log.size(), 2u);
      EXPECT_EQ(log[0].rfind("MXRTOP v2.5  --  ", 0), 0u) << log[0];
      EXPECT_EQ(log[1], text);
    }
    // The answer file was made before the lookup and is left empty.
    EXPECT_TRUE(PathExists(WorkFile("TOP.TXT")));
    EXPECT_EQ(ReadFile(WorkFile("TOP.TXT")), "");
  }
}

TEST_F(MxrTopTest, BrokenBoardFiles) {
  boardgen::BoardSpec spec;
  spec.conferences = {Conf(0, "Main", "MSGS\\", 5), Conf(1, "Broken", "MSGS\\"),
                      Conf(2, "Directory", "MSGS\\")};
  MakeBoard(spec);
  // A data file without a whole record 1.
  WriteFile(BoardFile("MSGS/MSG001.DAT"), std::string(600, '\0'));
  RunResult r = Top({"1", "TOP.TXT"});
  EXPECT_EQ(r.exit_code, 100);
  EXPECT_EQ(r.stdout_text, ErrorScreen(100, "I/O Error accessing X:\\WC\\MSGS\\MSG001.DAT."));
  EXPECT_EQ(ReadFile(WorkFile("TOP.TXT")), "");

  // A directory of that name is no base.
  testsupport::MakeDir(BoardFile("MSGS/MSG002.DAT"));
  ExpectAnswer("2", "0");
  // CONFDESC.DAT missing.
  std::remove(BoardFile("CONFDESC.DAT").c_str());
  // Without CONFDESC.DAT the path is reported in the board's drive form, X:\WC\.
  r = Top({"0", "TOP.TXT"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.stdout_text, ErrorScreen(2, "File not found: X:\\WC\\CONFDESC.DAT."));
}

TEST_F(MxrTopTest, AnAnswerThatCannotBeWrittenIsNoSuccess) {
  MakeBoard(boardgen::SampleBoard());
  // The directory part of the answer name does not exist, which gives exit 3.
  RunResult r = Top({"0", "NODIR\\TOP.TXT"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.stdout_text, ErrorScreen(3, "Path not found for NODIR\\TOP.TXT."));
  // A full disk: the line goes out only when the file is closed.
  r = Top({"0", "/dev/full"});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.stdout_text, ErrorScreen(101, "I/O Error accessing /dev/full."));
}

}  // namespace
}  // namespace boardtest
