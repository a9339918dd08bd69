// MXRPTRS run as a real program on boards from the sample-board builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/user_record.h"
#include "platform/testing/case_name.h"
#include "support/run_program.h"
#include "tests/conference_records.h"
#include "tools/boardgen/boardgen.h"
#include "tools/usergen/usergen.h"

namespace {

using platform::testing::PrintTo;

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// Conferences at positions 0, 1, 2 and 5 (3 and 4 are empty records).  Level
// "LEVEL A" opens 0 and 2; John Smith's own bit opens 5.
constexpr uint32_t kPositions[] = {0, 1, 2, 5};

// Builds the board that every fixture test starts from. It has four conferences spread over six
// conference records, so positions 3 and 4 exist but are empty. It also has three levels whose
// names differ in case. network_kind is passed on unchanged, and only NetworkedBoardReadsAndWrites
// asks for a non-zero kind.
boardgen::BoardSpec PointerBoard(uint8_t network_kind = 0) {
  boardgen::BoardSpec spec;
  spec.network_kind = network_kind;
  for (uint32_t position : kPositions) {
    spec.conferences.push_back(boardtest::Conf(position, "Conference " + std::to_string(position)));
  }
  spec.conference_records = 6;
  // Level names are matched with their case, which is why "level a" further down finds none of
  // these. "Level B" opens every defined conference, so Sysop's READ shows all four stored
  // pointers.
  spec.levels = {{"NEW USER", {0}}, {"LEVEL A", {0, 2}}, {"Level B", {0, 1, 2, 5}}};
  return spec;
}

// Pointers are stored for the four defined conferences, for position 3 (an empty record) and for
// 999 (no conference). WRITE must leave those two entries, the flags and the rest of the record as
// they are, because WriteCases compares the whole record bytes.
usergen::SampleUser John() {
  usergen::SampleUser u;
  u.name = "John Smith";
  u.level = "LEVEL A";
  u.access = {5};
  // Position 5 holds 65535 so that READ shows it printed as it stands rather than as -1. AllKept
  // shows that writing 65535 back keeps the stored value.
  u.last_read = {{0, 10}, {1, 11}, {2, 12}, {5, 65535}, {3, 33}, {999, 4321}};
  u.flags = {{0, 0x0201}, {5, 0x0200}};
  u.filler = 0x5A;
  return u;
}

// Sysop sees every conference, and John Smith mixes level access with his own access. Lost Level
// names a level that does not exist. John Q Smith differs from John Smith only by a middle word,
// so name lookup must not stop at a prefix.
std::vector<usergen::SampleUser> Users() {
  usergen::SampleUser sysop;
  sysop.name = "Sysop";
  sysop.level = "Level B";
  sysop.last_read = {{0, 1}, {1, 2}, {2, 3}, {5, 4}};
  usergen::SampleUser lost;
  lost.name = "Lost Level";
  lost.level = "level a";  // case counts: no such level
  usergen::SampleUser quincy;
  quincy.name = "John Q Smith";
  quincy.level = "LEVEL A";
  // Only conference 0 has a pointer. READ shows 0 for conference 2, which is open but has no
  // pointer, and -1 for 1 and 5, which LEVEL A does not open and no own bit adds.
  quincy.last_read = {{0, 77}};
  return {sysop, John(), lost, quincy};
}

class MxrptrsTest : public ::testing::Test {
 protected:
  // Each test gets its own TempDir, so every test starts from this board and user base.
  void SetUp() override { MakeBoard(PointerBoard()); }

  // An ASSERT in a void helper ends only the helper. A test that goes on after MakeBoard fails
  // will report more failures from a half-written board. Calling MakeBoard again rewrites the
  // board and user base in place, as the networked test does.
  void MakeBoard(const boardgen::BoardSpec& spec) {
    std::string error;
    ASSERT_TRUE(boardgen::WriteBoard(dir_.path(), spec, &error)) << error;
    ASSERT_EQ(usergen::WriteUserBase(UserBase(), Users()), 0);
  }
  std::string UserBase() const { return dir_.File("USERS/ALLUSERS"); }

  // The temp directory is both the working directory and WCHOME, so relative names such as P.TXT
  // land there. WCNODEID is listed for removal so that a node id in the runner's own environment
  // is not inherited. The networked test passes a node id through env.
  RunResult Ptrs(const std::vector<std::string>& args,
                 std::vector<std::pair<std::string, std::string>> env = {}) {
    RunOptions options;
    options.working_dir = dir_.path();
    options.set_env = {{"WCHOME", dir_.path()}};
    for (auto& e : env) options.set_env.push_back(std::move(e));
    options.unset_env = {"WCNODEID"};
    return testsupport::Run("mxrptrs", args, options);
  }

  // Uses EXPECT rather than ASSERT. A name that is not found records a failure tagged with the
  // name and returns a default record, so the caller's byte comparison fails as well.
  corvale::UserRecord Record(const std::string& name) {
    corvale::UserRecord record;
    EXPECT_EQ(usergen::ReadUserRecordByName(UserBase(), name, &record), 0) << name;
    return record;
  }

  // Splits on CR LF, the line end the program writes.
  std::vector<std::string> Lines(const std::string& file) {
    return testsupport::SplitCrLfLines(testsupport::ReadFile(dir_.File(file)));
  }

  TempDir dir_;
};

// ---- READ ---------------------------------------------------------------------------------------

TEST_F(MxrptrsTest, ReadWritesOneLinePerDefinedConference) {
  const RunResult r = Ptrs({"READ", "P.TXT", "John", "Smith"});
  EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
  // A successful run prints nothing at all.
  EXPECT_EQ(r.stdout_text, "");
  // 0 and 2 by the level, 5 by the user's own bit, 1 closed; 65535 as it stands.
  EXPECT_EQ(Lines("P.TXT"), (std::vector<std::string>{"10", "-1", "12", "65535"}));
  // A successful run writes no log file.
  EXPECT_FALSE(testsupport::PathExists(dir_.File("MXR.LOG")));
}

TEST_F(MxrptrsTest, NameIsFoundWhateverItsCaseAndWordSplit) {
  // All three spellings must find John Smith: the name words are joined and compared without
  // regard to case.
  for (const std::vector<std::string>& name :
       {std::vector<std::string>{"john", "smith"}, {"JOHN SMITH"}, {"John", "Smith"}}) {
    std::vector<std::string> args = {"READ", "P.TXT"};
    args.insert(args.end(), name.begin(), name.end());
    const RunResult r = Ptrs(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(Lines("P.TXT").size(), 4u);
  }
  // A middle initial stays part of the name: SMITH JOHN Q is another user.
  EXPECT_EQ(Ptrs({"READ", "Q.TXT", "John", "Q", "Smith"}).exit_code, 0);
  EXPECT_EQ(Lines("Q.TXT"), (std::vector<std::string>{"77", "-1", "0", "-1"}));
}

TEST_F(MxrptrsTest, UnknownUserOrLevelEndsWithOneAndAnEmptyFile) {
  // "Nobody" has no record. "Lost Level" has a record, but its level is missing from the board.
  // Both runs end with 1.
  for (const char* name : {"Nobody", "Lost Level"}) {
    // Old contents are written first, so an empty result proves the file was truncated rather than
    // left alone or deleted.
    testsupport::WriteFile(dir_.File("P.TXT"), "old\r\n");
    const RunResult r = Ptrs({"READ", "P.TXT", name});
    EXPECT_EQ(r.exit_code, 1) << name;
    EXPECT_EQ(r.stdout_text, "") << name;
    EXPECT_TRUE(testsupport::PathExists(dir_.File("P.TXT")));
    EXPECT_EQ(testsupport::ReadFile(dir_.File("P.TXT")), "") << name;
  }
  // Neither failure writes MXR.LOG, unlike the engine errors further down.
  EXPECT_FALSE(testsupport::PathExists(dir_.File("MXR.LOG")));
}

// ---- WRITE --------------------------------------------------------------------------------------

struct WriteCase {
  // Becomes the test name through the INSTANTIATE lambda, so it must be a valid gtest name.
  const char* name;
  const char* file;
  // Non-zero means StoreOrRefuse expects the 106 screen message and an unchanged record.
  int exit_code;
  // New pointers of positions 0, 1, 2, 5; empty: the record is unchanged.
  std::vector<uint16_t> pointers;
};

// File lines go in order to the defined conferences 0, 1, 2 and 5. First case: 10 sets position 0,
// -1 keeps 11, 25 sets position 2, and position 5 gets no line so it becomes 0. AllKept shows that
// 65535 keeps a value just as -1 does: 0 stays 10 and 2 stays 12. A value outside -1 to 65535, or
// one with text stuck to it, ends the run with 106 and stores nothing.
const WriteCase kWriteCases[] = {
    {"MinusOneKeepsAndTheRestBecomeZero", "10\r\n-1\r\n25\r\n", 0, {10, 11, 25, 0}},
    {"EmptyLinesAreSkipped", "10\r\n\r\n\r\n20\r\n", 0, {10, 20, 0, 0}},
    {"SecondNumberOnALineIsIgnored", "12 99\r\n7\r\n", 0, {12, 7, 0, 0}},
    {"AllKept", "65535\r\n-1\r\n65535\r\n-1\r\n", 0, {10, 11, 12, 65535}},
    {"EmptyFileSetsAllToZero", "", 0, {0, 0, 0, 0}},
    {"CtrlZEndsTheFile",
     "5\r\n\x1a"
     "6\r\n",
     0,
     {5, 0, 0, 0}},
    {"BlanksTabsAndBareLineFeeds", "\t 1\n2\n  3 x\n4", 0, {1, 2, 3, 4}},
    {"PlusSignAndLeadingZeros", "+7\r\n0008\r\n0\r\n65534\r\n", 0, {7, 8, 0, 65534}},
    {"ExtraLinesAreNotRead", "1\r\n2\r\n3\r\n4\r\nrubbish\r\n", 0, {1, 2, 3, 4}},
    {"NotANumber", "1\r\nabc\r\n", 106, {}},
    {"NumberWithTrailingText", "1\r\n2x\r\n", 106, {}},
    {"AboveTheField", "1\r\n65536\r\n", 106, {}},
    {"BelowMinusOne", "-2\r\n", 106, {}},
    {"Huge", "99999999999999999999999999\r\n", 106, {}},
    {"SignAlone", "-\r\n", 106, {}},
};

// Runs each kWriteCases entry on a fresh board from the MxrptrsTest fixture.
class WriteCases : public MxrptrsTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteCases, StoreOrRefuse) {
  const WriteCase& c = GetParam();
  // Both records are read before the run. The expected record is derived from John Smith's by
  // setting only the positions the case lists.
  const corvale::UserRecord before = Record("John Smith");
  const corvale::UserRecord sysop = Record("Sysop");
  testsupport::WriteFile(dir_.File("W.TXT"), c.file);
  const RunResult r = Ptrs({"WRITE", "W.TXT", "John", "Smith"});
  EXPECT_EQ(r.exit_code, c.exit_code) << r.stdout_text;
  corvale::UserRecord expected = before;
  if (c.exit_code == 0) {
    EXPECT_EQ(r.stdout_text, "");
    // i indexes kPositions, so the case's values line up with conferences 0, 1, 2 and 5. On
    // failure pointers is empty, so expected stays equal to the record read before the run.
    for (size_t i = 0; i < c.pointers.size(); ++i) {
      expected.SetLastRead(kPositions[i], c.pointers[i]);
    }
  } else {
    // The message names the pointer file as it was given on the command line.
    EXPECT_EQ(r.stdout_text, "\nError    106:  I/O Error accessing W.TXT.\n");
  }
  // Nothing but the pointers of defined conferences changes.
  EXPECT_EQ(Record("John Smith").bytes, expected.bytes);
  // Only the named user's record may be written.
  EXPECT_EQ(Record("Sysop").bytes, sysop.bytes);
}

INSTANTIATE_TEST_SUITE_P(Files, WriteCases, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MxrptrsTest, WriteIgnoresAccess) {
  testsupport::WriteFile(dir_.File("W.TXT"), "1\r\n2\r\n3\r\n4\r\n");
  EXPECT_EQ(Ptrs({"WRITE", "W.TXT", "John", "Smith"}).exit_code, 0);
  // Conference 1 is closed to John Smith, where READ shows -1, yet WRITE stores its line.
  EXPECT_EQ(Record("John Smith").LastRead(1), 2);  // closed to the user, written all the same
}

// READ output fed back to WRITE must leave each record byte for byte. The -1 for a closed
// conference and a stored 65535 both keep their values, and open conferences get their own
// pointers back.
TEST_F(MxrptrsTest, ReadThenWriteLeavesEveryPointer) {
  for (const char* user : {"John Smith", "Sysop", "John Q Smith"}) {
    const corvale::UserRecord before = Record(user);
    ASSERT_EQ(Ptrs({"READ", "P.TXT", user}).exit_code, 0);
    ASSERT_EQ(Ptrs({"WRITE", "P.TXT", user}).exit_code, 0);
    EXPECT_EQ(Record(user).bytes, before.bytes) << user;
  }
}

// Checks that a failed lookup writes nothing into another user's record.
TEST_F(MxrptrsTest, WriteForUnknownUserEndsWithOneAndChangesNothing) {
  const corvale::UserRecord before = Record("John Smith");
  testsupport::WriteFile(dir_.File("W.TXT"), "1\r\n2\r\n3\r\n4\r\n");
  for (const char* name : {"Nobody", "Lost Level"}) {
    EXPECT_EQ(Ptrs({"WRITE", "W.TXT", name}).exit_code, 1);
  }
  EXPECT_EQ(Record("John Smith").bytes, before.bytes);
}

// ---- arguments and bad input --------------------------------------------------------------------

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  const char* screen;  // contained in the screen output
};

// The mode must be upper-case READ or WRITE. Fewer than three parameters also prints the usage
// line. A missing pointer file for WRITE ends with 2.
const FailureCase kArgumentFailures[] = {
    {"LowerCaseMode",
     {"read", "P.TXT", "Sysop"},
     255,
     "\nError    255:  Command line parameter #1 is invalid\n"},
    {"UnknownMode",
     {"SHOW", "P.TXT", "Sysop"},
     255,
     "\nError    255:  Command line parameter #1 is invalid\n"},
    {"TooFewArguments",
     {"READ", "P.TXT"},
     255,
     "WildCat 3.0/3.5 Corvale v2.5\nUsage:  MXRPTRS   [READ or WRITE]   FileName   User Name\n"
     "\nError    255:  There are less than 3 command line parameters\n"},
    {"MissingPointerFile",
     {"WRITE", "NOPE.TXT", "Sysop"},
     2,
     "\nError      2:  File not found: NOPE.TXT.\n"},
};

class ArgumentFailures : public MxrptrsTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ArgumentFailures, Report) {
  const FailureCase& c = GetParam();
  // Sysop's record shows that no argument failure writes to the user base.
  const corvale::UserRecord before = Record("Sysop");
  const RunResult r = Ptrs(c.args);
  EXPECT_EQ(r.exit_code, c.exit_code);
  EXPECT_NE(r.stdout_text.find(c.screen), std::string::npos) << r.stdout_text;
  EXPECT_EQ(Record("Sysop").bytes, before.bytes);
}

INSTANTIATE_TEST_SUITE_P(Args, ArgumentFailures, ::testing::ValuesIn(kArgumentFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MxrptrsTest, SecurityLevelsWithoutRecordOneAreAReadError) {
  // Record 0 alone, then record 0 and half a level.
  for (size_t size : {size_t{592}, size_t{592 + 100}, size_t{0}}) {
    testsupport::WriteFile(dir_.File("SECLEVEL.DAT"), std::string(size, '\0'));
    testsupport::WriteFile(dir_.File("W.TXT"), "1\r\n");
    const corvale::UserRecord before = Record("John Smith");
    // The name is given as a single argument here.
    const RunResult r = Ptrs({"WRITE", "W.TXT", "John Smith"});
    EXPECT_EQ(r.exit_code, 100) << size;
    EXPECT_NE(r.stdout_text.find("Error    100:  I/O Error accessing "), std::string::npos);
    EXPECT_NE(r.stdout_text.find("SECLEVEL.DAT.\n"), std::string::npos) << r.stdout_text;
    EXPECT_EQ(Record("John Smith").bytes, before.bytes);
  }
}

TEST_F(MxrptrsTest, MissingSecurityLevelsAreReported) {
  // The ASSERT also proves that the board builder wrote SECLEVEL.DAT.
  ASSERT_EQ(std::remove(dir_.File("SECLEVEL.DAT").c_str()), 0);
  const RunResult r = Ptrs({"READ", "P.TXT", "Sysop"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.stdout_text.find("File not found: "), std::string::npos);
}

TEST_F(MxrptrsTest, ShortConferenceDirectoryIsCorrupted) {
  // A conference file of 599 zero bytes is refused as corrupted, with exit code 255.
  testsupport::WriteFile(dir_.File("CONFDESC.DAT"), std::string(599, '\0'));
  const RunResult r = Ptrs({"READ", "P.TXT", "Sysop"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.stdout_text.find("Error    255:  CONFDESC.DAT file is corrupted."),
            std::string::npos);
}

TEST_F(MxrptrsTest, MissingUserDatabaseEndsWithTheEngineCode) {
  // The results of remove are ignored, so a file the builder did not write does not stop the test.
  for (const char* ext : {".DAT", ".IX", ".DIA"}) std::remove((UserBase() + ext).c_str());
  const RunResult r = Ptrs({"READ", "P.TXT", "Sysop"});
  // An exit status keeps only its low eight bits, so the engine's 9903 comes out as 175.
  EXPECT_EQ(r.exit_code, 9903 & 0xFF);
  EXPECT_EQ(r.stdout_text, "\nError   9903:  ALLUSERS: BTree Isam Error\n");
  // The same error goes to MXR.LOG with two leading spaces and a CR LF.
  EXPECT_NE(testsupport::ReadFile(dir_.File("MXR.LOG"))
                .find("  Error   9903:  ALLUSERS: BTree Isam Error\r\n"),
            std::string::npos);
}

TEST_F(MxrptrsTest, DamagedNameIndexIsAnEngineErrorNotAnUnknownUser) {
  std::string index = testsupport::ReadFile(UserBase() + ".IX");
  ASSERT_GT(index.size(), 1000u);
  // Overwriting the second half of the index with 0xFF damages it without touching the data file.
  // The size check keeps that half large enough to matter.
  std::fill(index.begin() + static_cast<long>(index.size() / 2), index.end(), '\xFF');
  testsupport::WriteFile(UserBase() + ".IX", index);
  const RunResult r = Ptrs({"READ", "P.TXT", "John", "Smith"});
  // Exit 1 would mean the user was not found, so the run must end with some other code.
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.exit_code, 1);
  EXPECT_NE(r.stdout_text.find(":  ALLUSERS: BTree Isam Error\n"), std::string::npos)
      << r.stdout_text;
}

TEST_F(MxrptrsTest, UserRecordsOfAnotherLengthAreRefused) {
  for (const char* ext : {".DAT", ".IX", ".DIA"}) std::remove((UserBase() + ext).c_str());
  // Rebuilds the user table with 4000-byte records holding one user.
  ASSERT_EQ(usergen::WriteTableOfLength(UserBase(), 4000, {"John Smith"}, 0x11), 0);
  const std::string data_before = testsupport::ReadFile(UserBase() + ".DAT");
  testsupport::WriteFile(dir_.File("W.TXT"), "1\r\n2\r\n3\r\n4\r\n");
  const RunResult r = Ptrs({"WRITE", "W.TXT", "John Smith"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.stdout_text, "\nError    255:  ALLUSERS: records are not 4870 bytes long.\n");
  // The data file must be unchanged byte for byte after the refusal.
  EXPECT_EQ(testsupport::ReadFile(UserBase() + ".DAT"), data_before);
}

// Sysop's level does not open conference 1000, and WRITE ignores access. So the unchanged record
// after a fifth line of 5 shows that a position beyond what the user record holds is not written.
TEST_F(MxrptrsTest, ConferencesBeyondTheRecordsEntriesReadAsClosed) {
  boardgen::BoardSpec spec = PointerBoard();
  spec.conferences.push_back(boardtest::Conf(1000, "Far Away"));
  spec.conference_records = 1001;
  std::string error;
  // Rewrites only the board; the user base from SetUp stays.
  ASSERT_TRUE(boardgen::WriteBoard(dir_.path(), spec, &error)) << error;
  ASSERT_EQ(Ptrs({"READ", "P.TXT", "Sysop"}).exit_code, 0);
  EXPECT_EQ(Lines("P.TXT"), (std::vector<std::string>{"1", "2", "3", "4", "-1"}));
  const corvale::UserRecord before = Record("Sysop");
  testsupport::WriteFile(dir_.File("W.TXT"), "1\r\n2\r\n3\r\n4\r\n5\r\n");
  ASSERT_EQ(Ptrs({"WRITE", "W.TXT", "Sysop"}).exit_code, 0);
  EXPECT_EQ(Record("Sysop").bytes, before.bytes);
}

// Uses no fixture. The board and users come from the sample generators. The environment is the
// same as in Ptrs, except that WCNODEID is not unset.
TEST(MxrptrsSampleBoard, PointersOfTheSampleUsers) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(boardgen::WriteBoard(dir.path(), boardgen::SampleBoard(), &error)) << error;
  ASSERT_EQ(usergen::WriteUserBase(dir.File("USERS/ALLUSERS"), usergen::SampleUsers()), 0);
  RunOptions options;
  options.working_dir = dir.path();
  options.set_env = {{"WCHOME", dir.path()}};
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  };
  // Each user gets five lines, one per conference the sample board defines.
  for (const Case& c : {Case{"John Smith", {"40", "5", "0", "1200", "0"}},
                        Case{"Mary Ann Jones", {"0", "0", "-1", "-1", "-1"}},
                        Case{"Sysop", {"42", "7", "0", "1250", "3"}}}) {
    const RunResult r = testsupport::Run("mxrptrs", {"READ", "P.TXT", c.name}, options);
    EXPECT_EQ(r.exit_code, 0) << c.name << r.stdout_text;
    EXPECT_EQ(testsupport::SplitCrLfLines(testsupport::ReadFile(dir.File("P.TXT"))), c.lines)
        << c.name;
  }
}

// ---- networked boards
// -----------------------------------------------------------------------------

TEST_F(MxrptrsTest, NetworkedBoardReadsAndWrites) {
  // Rebuilds the board as network kind 2 in the same directory, and writes the user base again.
  MakeBoard(PointerBoard(2));
  const RunResult r = Ptrs({"READ", "P.TXT", "John", "Smith"}, {{"WCNODEID", "3"}});
  // A low byte of 70, from the engine's 10310, makes the test skip rather than fail.
  if (r.exit_code == (10310 & 0xFF)) GTEST_SKIP() << "the engine has no region locks yet";
  EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_EQ(Lines("P.TXT"), (std::vector<std::string>{"10", "-1", "12", "65535"}));
  const corvale::UserRecord before = Record("John Smith");
  // Writing back what READ gave leaves the record unchanged on a networked board as well.
  EXPECT_EQ(Ptrs({"WRITE", "P.TXT", "John", "Smith"}, {{"WCNODEID", "3"}}).exit_code, 0);
  EXPECT_EQ(Record("John Smith").bytes, before.bytes);
}

}  // namespace
