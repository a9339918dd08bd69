// Finding the board and resolving its directories, through real programs:
// MXRCONF (which only locates the board and reads CONFDESC.DAT) and MXRTOP
// (which also resolves the conference's message directory).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/board_fixture.h"

namespace boardtest {
namespace {

// Tests how MXRCONF and MXRTOP locate a board and resolve its directories, running them against
// boards built on disk. The home directory is found from WCHOME, from the current directory, or
// from PATH. LocateBoardTest builds a two-conference board before each test and checks MXRCONF's
// answer file against a fixed list. The other tests build their own boards through BoardFixture,
// including one written straight into a drive root and one made by the mkboard tool. Failures are
// checked by exit code and by the exact error screen on stdout.
boardgen::BoardSpec TwoConferences() {
  boardgen::BoardSpec spec;
  spec.conferences = {Conf(0, "Main Board", "MSGS\\", 5), Conf(1, "Chatter", "MSGS\\", 9)};
  return spec;
}

// Each conference gives three answer lines: its number, its name and an empty line, in file order.
const std::vector<std::string> kTwoConferenceList = {"0", "Main Board", "", "1", "Chatter", ""};

class LocateBoardTest : public BoardFixture {
 protected:
  // The base SetUp runs first, and then every test starts on the two-conference board; tests that
  // call MakeBoard again replace it.
  void SetUp() override {
    BoardFixture::SetUp();
    MakeBoard(TwoConferences());
  }
  // Inside the class this member hides the conference-record builder named Conf, which is why
  // TwoConferences sits outside the class; env sets variables and unset removes them for the run.
  RunResult Conf(const std::vector<std::pair<std::string, std::string>>& env,
                 const std::vector<std::string>& unset = {}) {
    return RunProgram("mxrconf", {"CONF.TXT"}, env, unset);
  }
  // answer_dir is the run's current directory, where MXRCONF writes CONF.TXT; success also means
  // nothing was printed.
  void ExpectList(const RunResult& r, const std::string& answer_dir) {
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_EQ(Lines(answer_dir + "/CONF.TXT"), kTwoConferenceList);
  }
};

TEST_F(LocateBoardTest, WcHomeWithOrWithoutATrailingSeparator) {
  // The board given by its drive form with and without a backslash, by its host path with and
  // without a slash, and in lower case; all of them must find it.
  for (const std::string& home : {std::string("X:\\WC"), std::string("X:\\WC\\"), BoardDir(),
                                  BoardDir() + "/", std::string("x:\\wc")}) {
    SCOPED_TRACE(home);
    ExpectList(Conf({{"WCHOME", home}}), WorkDir());
  }
}

TEST_F(LocateBoardTest, FoundInTheCurrentDirectory) {
  // WCHOME is unset and PATH leads only to the work directory, so MAKEWILD.DAT can come only from
  // the current directory, and the answer lands there.
  working_dir_ = BoardDir();
  ExpectList(Conf({{"PATH", WorkDir()}}, {"WCHOME"}), BoardDir());
}

TEST_F(LocateBoardTest, FoundAlongThePath) {
  for (const std::string& path :
       {WorkDir() + ":" + BoardDir(), std::string("X:\\NONE;Y:;X:\\WC"), std::string("X:\\WC\\")}) {
    SCOPED_TRACE(path);
    ExpectList(Conf({{"PATH", path}}, {"WCHOME"}), WorkDir());
  }
}

TEST_F(LocateBoardTest, NotFoundAnywhere) {
  // Neither PATH entry holds MAKEWILD.DAT, so the run exits 2, and the log gets the program banner
  // followed by the CRLF-framed error line.
  RunResult r = Conf({{"PATH", "X:\\NONE;Y:"}}, {"WCHOME"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.stdout_text, ErrorScreen(2, "MAKEWILD.DAT file not found."));
  EXPECT_NE(Log().find("MXRCONF v2.5  --  "), std::string::npos);
  EXPECT_NE(Log().find("\r\n  Error      2:  MAKEWILD.DAT file not found.\r\n"), std::string::npos);
  // An empty WCHOME is no WCHOME: the search is made.
  r = Conf({{"PATH", "X:\\NONE"}, {"WCHOME", ""}});
  EXPECT_EQ(r.exit_code, 2);
}

TEST_F(LocateBoardTest, WcHomeWithoutTheFileIsNotSearched) {
  working_dir_ = BoardDir();  // a MAKEWILD.DAT in the current directory does not count
  // WCHOME names a drive without the file: the error gives the full DOS file name, and no fallback
  // search is made.
  RunResult r = Conf({{"WCHOME", "Y:\\"}});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.stdout_text, ErrorScreen(2, "File not found: Y:\\MAKEWILD.DAT."));
}

TEST_F(LocateBoardTest, AShortConfigurationIsAnIoError) {
  std::string config = ReadFile(BoardFile("MAKEWILD.DAT"));
  // Dropping the last byte leaves the configuration one byte short, and reading it fails with code
  // 100, naming the file by its DOS path.
  WriteFile(BoardFile("MAKEWILD.DAT"), config.substr(0, config.size() - 1));
  RunResult r = Conf({});
  EXPECT_EQ(r.exit_code, 100);
  EXPECT_EQ(r.stdout_text, ErrorScreen(100, "I/O Error accessing X:\\WC\\MAKEWILD.DAT."));
}

TEST_F(LocateBoardTest, VersionByte) {
  const struct {
    const char* version;
    bool taken;
  } cases[] = {{"3.0", true},  {"3.00", true}, {"4.0", true}, {"3.5", true},
               {"3.50", true}, {"2.5", true},  {"3.9", true}, {"3.1", false},
               {"3.4", false}, {"3", false},   {"", false},   {"3.x", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    boardgen::BoardSpec spec = TwoConferences();
    spec.version = c.version;
    MakeBoard(spec);
    RunResult r = Conf({});
    if (c.taken) {
      ExpectList(r, WorkDir());
    } else {
      EXPECT_EQ(r.exit_code, 255);
      EXPECT_EQ(r.stdout_text, ErrorScreen(255, "WildCat version " + std::string(c.version) +
                                                    " is not supported at this time."));
    }
  }
}

TEST_F(LocateBoardTest, MisplacedColonInAConfiguredDirectory) {
  // A colon first, a colon after three letters and a colon after two letters all give exit 255
  // with the directory echoed after two spaces, a dash and two spaces.
  for (const char* dir : {":X", "ABC:X", "US:ERS"}) {
    SCOPED_TRACE(dir);
    boardgen::BoardSpec spec = TwoConferences();
    spec.user_dir = dir;
    spec.user_host_dir = XDir();
    MakeBoard(spec);
    RunResult r = Conf({});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.stdout_text, ErrorScreen(255, std::string("Invalid path  -  ") + dir));
  }
}

// A board in the root of a drive: the home directory is the drive alone.
TEST_F(BoardFixture, BoardInTheRootOfADrive) {
  boardgen::BoardSpec spec;
  // An empty directory puts the conference's base in the home directory, which here is the drive
  // root, so the run answers 77.
  spec.conferences = {Conf(0, "Main", "", 77)};
  spec.conferences[0].base_host_dir = YDir();
  std::string error;
  ASSERT_TRUE(boardgen::WriteBoard(YDir(), spec, &error)) << error;
  for (const char* home : {"Y:", "Y:\\"}) {
    SCOPED_TRACE(home);
    RunResult r = RunProgram("mxrtop", {"0", "TOP.TXT"}, {{"WCHOME", home}});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(Lines(WorkFile("TOP.TXT")), std::vector<std::string>{"77"});
  }
  // CONFDESC.DAT is looked for as Y:\CONFDESC.DAT.
  testsupport::WriteFile(YDir() + "/CONFDESC.DAT", "");
  // An empty CONFDESC.DAT at the root makes MXRTOP fail with 255 and MXRCONF report it as
  // corrupted.
  RunResult r = RunProgram("mxrtop", {"0", "TOP.TXT"}, {{"WCHOME", "Y:"}});
  EXPECT_EQ(r.exit_code, 255);
  r = RunProgram("mxrconf", {"C.TXT"}, {{"WCHOME", "Y:"}});
  EXPECT_EQ(r.stdout_text, ErrorScreen(255, "CONFDESC.DAT file is corrupted."));
}

// Each directory form of a conference leads MXRTOP to the base the
// resolution names; each base holds a different highest number.
TEST_F(BoardFixture, ConferenceDirectoriesAreResolvedAgainstTheHomeDirectory) {
  const struct {
    const char* dir;
    const char* host_dir;  // relative to the temporary directory
  } cases[] = {
      {"", "x/WC"},               // the home directory itself
      {"X:", "x/WC"},             // the home drive alone
      {"Y:", "y"},                // another drive alone: its current directory (root)
      {"X:\\USERS", "x/USERS"},   // absolute
      {"X:USERS", "x/WC/USERS"},  // relative to the home drive
      {"\\USERS\\", "x/USERS"},   // on the home drive
      {"USERS\\", "x/WC/USERS"},  // relative
      {"x:OTHER\\", "x/OTHER"},   // lower-case drive: kept, relative to x's root
  };
  boardgen::BoardSpec spec;
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    boardgen::Conference c = Conf(i, "Conference " + std::to_string(i), cases[i].dir);
    // Conference i reads highest 100+i from its own base, so the answer shows which base the
    // resolution reached; for example, case 4 "X:USERS" must yield 104 from x/WC/USERS.
    c.highest = static_cast<uint16_t>(100 + i);
    c.base_host_dir = dir_.File(cases[i].host_dir);
    spec.conferences.push_back(c);
  }
  spec.conferences.push_back(Conf(8, "Colon first", ":X"));
  spec.conferences.push_back(Conf(9, "Colon late", "ABC:X"));
  MakeBoard(spec);
  // Not the base: the home directory's name with MSG000 glued on.
  std::string error;
  // A resolution that reached this decoy would answer 999.
  ASSERT_TRUE(boardgen::WriteMessageBase(XDir() + "/WCMSG000", 999, true, &error)) << error;

  for (uint32_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].dir);
    RunResult r = RunProgram("mxrtop", {std::to_string(i), "TOP.TXT"});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(Lines(WorkFile("TOP.TXT")), std::vector<std::string>{std::to_string(100 + i)});
  }
  // The two colon cases come after the valid ones and each is refused with 255, naming its
  // directory.
  for (const auto& [n, dir] : {std::pair{8, ":X"}, std::pair{9, "ABC:X"}}) {
    RunResult r = RunProgram("mxrtop", {std::to_string(n), "TOP.TXT"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.stdout_text, ErrorScreen(255, std::string("Invalid path  -  ") + dir));
  }
}

TEST_F(BoardFixture, MkboardWritesASampleBoardFromTheShell) {
  const std::string board = dir_.File("sample");
  // --auto-node makes mkboard write AUTONODE.DAT as 250 bytes, each 0x01.
  RunResult r = testsupport::Run("mkboard", {board, "--version", "3.0", "--auto-node"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("Main Board"), std::string::npos) << r.stdout_text;
  EXPECT_EQ(ReadFile(board + "/AUTONODE.DAT"), std::string(250, '\x01'));
  const std::string config = ReadFile(board + "/MAKEWILD.DAT");
  ASSERT_EQ(config.size(), 5379u);
  // The file opens with a length byte of 3 followed by the three characters of the version.
  EXPECT_EQ(config.substr(0, 4),
            "\x03"
            "3.0");
  // Byte 2 of the word at offset 807, bit 0x40, is bit 2*8+6 = 22.
  EXPECT_EQ(static_cast<uint8_t>(config[807 + 2]) & 0x40, 0x40);  // bit 22 of the flag word

  r = RunProgram("mxrtop", {"4", "TOP.TXT"}, {{"WCHOME", board}});
  EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
  // Conference 4 of the sample board has 1250 as its highest number.
  EXPECT_EQ(Lines(WorkFile("TOP.TXT")), std::vector<std::string>{"1250"});

  // The user database comes with the board; mxrptrs reads it.
  r = RunProgram("mxrptrs", {"READ", "PTRS.TXT", "John", "Smith"}, {{"WCHOME", board}});
  EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_FALSE(Lines(WorkFile("PTRS.TXT")).empty());

  const std::string bare = dir_.File("bare");
  // --no-users and --no-bases leave out the user database and the message bases.
  r = testsupport::Run("mkboard", {bare, "--no-users", "--no-bases"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_FALSE(testsupport::PathExists(bare + "/USERS/ALLUSERS.DAT"));
  EXPECT_FALSE(testsupport::PathExists(bare + "/MSGS/MSG000.DAT"));

  r = testsupport::Run("mkboard", {dir_.File("other"), "--network", "x"});
  // An unknown option gives exit 255 and the usage text on stderr, and it creates no directory.
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.stderr_text.find("Usage: mkboard DIR"), std::string::npos);
  EXPECT_FALSE(testsupport::PathExists(dir_.File("other")));
}

}  // namespace
}  // namespace boardtest
