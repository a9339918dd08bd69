// MXRCONF as a real process on boards made by the board builder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/board_fixture.h"

namespace boardtest {
namespace {

// Each test builds a board with MakeBoard, runs mxrconf naming CONF.TXT as its answer file, and
// reads that answer back line by line from the work directory.
class MxrConfTest : public BoardFixture {
 protected:
  RunResult List() { return RunProgram("mxrconf", {"CONF.TXT"}); }
  std::vector<std::string> Answer() const { return Lines(WorkFile("CONF.TXT")); }
};

// Each conference gives three lines: its number, the first 15 characters of its name, then the
// rest. "Main Board" has 10 characters, so its third line is empty; "International Forum" has 19,
// so it splits into 15 and "orum". A success prints nothing and leaves the log empty.
TEST_F(MxrConfTest, ThreeLinesPerConferenceInRecordOrder) {
  boardgen::BoardSpec spec;
  spec.conferences = {Conf(0, "Main Board"), Conf(2, "International Forum")};
  MakeBoard(spec);
  RunResult r = List();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_text, "");
  EXPECT_EQ(Answer(),
            (std::vector<std::string>{"0", "Main Board", "", "2", "International F", "orum"}));
  EXPECT_EQ(Log(), "");
}

// Names are kept to 25 characters and split at 15. Exactly 15 leaves the third line empty, and 16
// leaves "P". The 30-character name is cut to 25, which gives 15 plus "PQRSTUVWXY". The
// 26-character fourth name keeps its case and leading blank but loses its last blank.
TEST_F(MxrConfTest, NamesAreCutAt15And25AndWrittenAsStored) {
  boardgen::BoardSpec spec;
  spec.conferences = {
      Conf(0, "ABCDEFGHIJKLMNO"),                 // 15: empty third line
      Conf(1, "ABCDEFGHIJKLMNOP"),                // 16: one character
      Conf(2, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"),  // beyond 25: cut
      Conf(3, " lower case, blanks kept  "),
  };
  // The first line comes from the record's number field, so the record in position 1 is listed as
  // 77.
  spec.conferences[1].number = 77;  // the number field, not the position
  MakeBoard(spec);
  RunResult r = List();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Answer(), (std::vector<std::string>{"0", "ABCDEFGHIJKLMNO", "", "77", "ABCDEFGHIJKLMNO",
                                                "P", "2", "ABCDEFGHIJKLMNO", "PQRSTUVWXY", "3",
                                                " lower case, bl", "anks kept "}));
}

// Records whose name is empty give no lines, so four such records leave CONF.TXT empty.
TEST_F(MxrConfTest, EveryNameEmptyGivesAnEmptyFile) {
  boardgen::BoardSpec spec;
  spec.conference_records = 4;
  MakeBoard(spec);
  RunResult r = List();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(ReadFile(WorkFile("CONF.TXT")), "");
}

// Truncated files: at 0 or 599 bytes the file is reported as corrupted with exit 255 and no lines
// are written. At 1300 bytes the two whole records are listed and the partial third is dropped.
TEST_F(MxrConfTest, WholeRecordsOnly) {
  boardgen::BoardSpec spec;
  spec.conferences = {Conf(0, "First"), Conf(1, "Second"), Conf(2, "Third")};
  MakeBoard(spec);
  const std::string whole = ReadFile(BoardFile("CONFDESC.DAT"));
  const struct {
    size_t size;
    int exit_code;
    std::vector<std::string> answer;
  } cases[] = {
      {0, 255, {}},
      {599, 255, {}},
      {1300, 0, {"0", "First", "", "1", "Second", ""}},  // a partial third record
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // Every case cuts from the same full copy read once above, so one case's truncation never
    // feeds the next.
    WriteFile(BoardFile("CONFDESC.DAT"), whole.substr(0, c.size));
    RunResult r = List();
    EXPECT_EQ(r.exit_code, c.exit_code);
    if (c.exit_code == 255) {
      EXPECT_EQ(r.stdout_text, ErrorScreen(255, "CONFDESC.DAT file is corrupted."));
    }
    EXPECT_EQ(Answer(), c.answer);
  }
}

// With 1002 records, numbers 999 and 1001 are both listed, so the listing does not stop at a
// thousand records.
TEST_F(MxrConfTest, ListsRecordsBeyondTheThousandth) {
  boardgen::BoardSpec spec;
  spec.conference_records = 1002;
  spec.conferences = {Conf(0, "First"), Conf(999, "Last Of The Range"), Conf(1001, "Beyond")};
  MakeBoard(spec);
  RunResult r = List();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Answer(), (std::vector<std::string>{"0", "First", "", "999", "Last Of The Ran", "ge",
                                                "1001", "Beyond", ""}));
}

// A missing CONFDESC.DAT exits 2, and the message names the board path in DOS form. With no
// argument the usage lines are printed before the error screen, and the exit code is 255.
TEST_F(MxrConfTest, MissingDirectoryOrArgument) {
  boardgen::BoardSpec spec;
  spec.conferences = {Conf(0, "First")};
  MakeBoard(spec);
  std::remove(BoardFile("CONFDESC.DAT").c_str());
  RunResult r = List();
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.stdout_text, ErrorScreen(2, "File not found: X:\\WC\\CONFDESC.DAT."));

  r = RunProgram("mxrconf", {});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.stdout_text, "WildCat 3.0/3.5 Corvale v2.5\nUsage:  MXRCONF   FileName\n" +
                               ErrorScreen(255, "Missing the required command line parameter"));
}

// /dev/full opens but refuses writes, so the answer fails with DOS I/O error 101 rather than a
// success.
TEST_F(MxrConfTest, AnAnswerThatCannotBeWrittenIsNoSuccess) {
  MakeBoard(boardgen::SampleBoard());
  RunResult r = RunProgram("mxrconf", {"/dev/full"});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.stdout_text, ErrorScreen(101, "I/O Error accessing /dev/full."));
}

// The sample board has no conference numbered 2, and "Programmers Network Echo" splits into 15 and
// "work Echo ".
TEST_F(MxrConfTest, TheSampleBoard) {
  MakeBoard(boardgen::SampleBoard());
  RunResult r = List();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Answer(), (std::vector<std::string>{
                          "0", "Main Board", "", "1", "Local Chatter", "", "3", "International F",
                          "orum", "4", "Programmers Net", "work Echo ", "5", "Sysop Only", ""}));
}

}  // namespace
}  // namespace boardtest
