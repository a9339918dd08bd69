// MXRSYNC as a real process on boards made by the board builder.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/board_fixture.h"

namespace boardtest {
namespace {

constexpr uint16_t kNotSet = 65535;

// The two words of marker record r (1 = conference position 0).
std::pair<uint16_t, uint16_t> Entry(const std::string& file, size_t record) {
  auto word = [&](size_t offset) {
    return static_cast<uint16_t>(static_cast<uint8_t>(file[offset]) |
                                 (static_cast<uint8_t>(file[offset + 1]) << 8));
  };
  return {word(record * 4), word(record * 4 + 2)};
}

std::pair<uint16_t, uint16_t> Both(uint16_t mark) { return {mark, mark}; }

// The sample board's bases hold 42, 7, (empty record), (no base), 1250, 3.
const std::vector<std::pair<uint16_t, uint16_t>> kSampleMarks = {
    Both(43), Both(8), Both(kNotSet), Both(1), Both(1251), Both(4)};

class MxrSyncTest : public BoardFixture {
 protected:
  RunResult Sync(const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return RunProgram("mxrsync", {}, env);
  }
  // Checks records 1..1000 against the marks of positions 0..; the rest not set.
  void ExpectEntries(const std::string& file,
                     const std::vector<std::pair<uint16_t, uint16_t>>& leading) {
    ASSERT_GE(file.size(), 4004u);
    for (size_t record = 1; record <= 1000; ++record) {
      auto expected = record <= leading.size() ? leading[record - 1] : Both(kNotSet);
      ASSERT_EQ(Entry(file, record), expected) << "record " << record;
    }
  }
};

TEST_F(MxrSyncTest, CreatesTheFileAndSetsEveryEntry) {
  boardgen::BoardSpec spec;
  spec.conferences = {Conf(1, "Middle", "MSGS\\", 41)};
  spec.conference_records = 3;
  MakeBoard(spec);
  RunResult r = Sync();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_text, "");
  EXPECT_EQ(Log(), "");
  std::string file = ReadFile(WorkFile("MXRNET0.DAT"));
  ASSERT_EQ(file.size(), 4004u);
  EXPECT_EQ(file.substr(0, 4), std::string(4, '\0'));
  ExpectEntries(file, {Both(kNotSet), Both(42), Both(kNotSet)});
}

TEST_F(MxrSyncTest, TheSampleBoard) {
  MakeBoard(boardgen::SampleBoard());
  RunResult r = Sync({{"MXRNET", "AB"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(PathExists(WorkFile("MXRNET0.DAT")));
  ExpectEntries(ReadFile(WorkFile("MXRNETA.DAT")), kSampleMarks);
}

TEST_F(MxrSyncTest, AFileAlongThePathIsUpdatedInPlace) {
  MakeBoard(boardgen::SampleBoard());
  testsupport::MakeDir(dir_.File("net"));
  // Record 0 and the records past 1000 belong to someone else.
  std::string before = "HEAD" + std::string(4000, '\x11') + "TAIL-TAIL-";
  WriteFile(dir_.File("net/MXRNET0.DAT"), before);
  for (const std::string& path : {dir_.File("net"), std::string("X:\\NONE;") + dir_.File("net")}) {
    SCOPED_TRACE(path);
    RunResult r = Sync({{"PATH", path}});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_FALSE(PathExists(WorkFile("MXRNET0.DAT")));
    std::string file = ReadFile(dir_.File("net/MXRNET0.DAT"));
    ASSERT_EQ(file.size(), before.size());
    EXPECT_EQ(file.substr(0, 4), "HEAD");
    EXPECT_EQ(file.substr(4004), "TAIL-TAIL-");
    ExpectEntries(file, kSampleMarks);
  }
  // One in the current directory comes first.
  WriteFile(WorkFile("MXRNET0.DAT"), "");
  WriteFile(dir_.File("net/MXRNET0.DAT"), before);
  RunResult r = Sync({{"PATH", dir_.File("net")}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(ReadFile(dir_.File("net/MXRNET0.DAT")), before);
  std::string file = ReadFile(WorkFile("MXRNET0.DAT"));
  ASSERT_EQ(file.size(), 4004u);  // grown from nothing; record 0 never written
  ExpectEntries(file, kSampleMarks);
}

TEST_F(MxrSyncTest, DirectoriesAreResolvedAsForTheOtherPrograms) {
  boardgen::BoardSpec spec;
  spec.conferences = {Conf(0, "Relative", "MSGS\\", 10), Conf(1, "Drive relative", "X:MSGS\\", 20),
                      Conf(2, "Home", "", 30)};
  spec.conferences[1].base_host_dir = BoardFile("MSGS");
  MakeBoard(spec);
  // Decoys where the unresolved texts would lead from the current directory.
  MakeBase(WorkFile("MSGS"), 0, 900);
  MakeBase(XDir() + "/MSGS", 1, 901);
  RunResult r = Sync();
  EXPECT_EQ(r.exit_code, 0);
  ExpectEntries(ReadFile(WorkFile("MXRNET0.DAT")), {Both(11), Both(21), Both(31)});
  // MXRTOP reads the same bases.
  for (int n = 0; n < 3; ++n) {
    r = RunProgram("mxrtop", {std::to_string(n), "TOP.TXT"});
    EXPECT_EQ(Lines(WorkFile("TOP.TXT")), std::vector<std::string>{std::to_string(10 * (n + 1))});
  }
}

TEST_F(MxrSyncTest, ChoicesAtTheEndsOfTheRanges) {
  boardgen::BoardSpec spec;
  spec.conference_records = 1003;
  spec.conferences = {
      Conf(0, "Full base", "MSGS\\", 65535),      // 65535 + 1 does not fit: stays 65535
      Conf(1, "Number beyond 999", "MSGS\\", 5),  // no base name of three digits
      Conf(2, "Number differs", "MSGS\\", 6),     // the number field names the base
      Conf(999, "Last position", "MSGS\\", 7),
      Conf(1000, "Beyond the table", "MSGS\\", 8),  // no entry
      Conf(1002, "Far beyond", "MSGS\\", 9),
  };
  spec.conferences[1].number = 1000;
  spec.conferences[2].number = 7;
  MakeBoard(spec);
  std::string before(4 + 4000, '\0');
  before += std::string(8, '\x22');
  WriteFile(WorkFile("MXRNET0.DAT"), before);
  RunResult r = Sync();
  EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
  std::string file = ReadFile(WorkFile("MXRNET0.DAT"));
  ASSERT_EQ(file.size(), before.size());
  std::vector<std::pair<uint16_t, uint16_t>> expected(1000, Both(kNotSet));
  expected[0] = Both(65535);
  expected[2] = Both(7);  // MSG007 holds 6
  expected[999] = Both(8);
  ExpectEntries(file, expected);
  EXPECT_EQ(file.substr(4004), std::string(8, '\x22'));
}

TEST_F(MxrSyncTest, FailuresLeaveTheEntriesAsTheyWere) {
  boardgen::BoardSpec spec;
  spec.conferences = {Conf(0, "Main", "MSGS\\", 5), Conf(1, "Broken", "MSGS\\")};
  MakeBoard(spec);

  // No board: a new file has been made, with every entry not set.
  RunResult r = Sync({{"WCHOME", "Y:\\"}});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.stdout_text, ErrorScreen(2, "File not found: Y:\\MAKEWILD.DAT."));
  std::string file = ReadFile(WorkFile("MXRNET0.DAT"));
  ASSERT_EQ(file.size(), 4004u);
  ExpectEntries(file, {});

  // A data file without record 1.
  WriteFile(BoardFile("MSGS/MSG001.DAT"), std::string(700, '\0'));
  r = Sync();
  EXPECT_EQ(r.exit_code, 100);
  EXPECT_EQ(r.stdout_text, ErrorScreen(100, "I/O Error accessing X:\\WC\\MSGS\\MSG001.DAT."));
  EXPECT_EQ(ReadFile(WorkFile("MXRNET0.DAT")), file);

  // A directory text with a misplaced colon.
  spec.conferences[1].message_dir = "ABC:X";
  spec.conferences[1].base_host_dir = XDir();
  MakeBoard(spec);
  r = Sync();
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.stdout_text, ErrorScreen(255, "Invalid path  -  ABC:X"));
  EXPECT_EQ(ReadFile(WorkFile("MXRNET0.DAT")), file);

  // A conference directory of less than one record.
  WriteFile(BoardFile("CONFDESC.DAT"), std::string(599, '\0'));
  r = Sync();
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.stdout_text, ErrorScreen(255, "CONFDESC.DAT file is corrupted."));
  EXPECT_EQ(ReadFile(WorkFile("MXRNET0.DAT")), file);
}

TEST_F(MxrSyncTest, AMarkerFileThatCannotBeWritten) {
  MakeBoard(boardgen::SampleBoard());
  testsupport::MakeDir(WorkFile("MXRNET0.DAT"));  // a directory is not the file
  RunResult r = Sync();
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.stdout_text, ErrorScreen(5, "Access denied -- accessing MXRNET0.DAT."));
}

}  // namespace
}  // namespace boardtest
