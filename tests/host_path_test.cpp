// Boards and file names at host paths a DOS name could not hold (long, with
// dots, blanks or ";" in directory names, through symbolic links), and the
// drive mapping's own mistakes, through the real programs and isamtool.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/board_fixture.h"

namespace boardtest {
namespace {

class HostPathTest : public BoardFixture {
 protected:
  // A directory below the temporary one whose whole path is at least length characters.
  std::string LongDir(size_t length) const {
    std::string dir = dir_.path();
    while (dir.size() < length) dir += "/a-rather-long-directory-name";
    return dir;
  }
  void MkBoard(const std::string& board) {
    RunResult r = testsupport::Run("mkboard", {board});
    ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
    ASSERT_EQ(r.stdout_text.find("cannot"), std::string::npos) << r.stdout_text;
  }
};

// The sample board made by mkboard at each awkward place answers every
// program as it does at a plain one, and its tables stay inside it.
TEST_F(HostPathTest, BoardsAtAwkwardHostPathsWorkInEveryProgram) {
  const std::string places[] = {
      LongDir(150) + "/wc",         // long: no 64- or 79-character cut
      dir_.File("tmp.4enV/board"),  // a dot in a directory name
      dir_.File("b sp/wc"),         // a blank
      dir_.File("b;1/wc"),          // a ";"
  };
  for (const std::string& board : places) {
    SCOPED_TRACE(board);
    testsupport::MakeDir(board);
    MkBoard(board);
    ASSERT_TRUE(PathExists(board + "/USERS/ALLUSERS.DAT"));
    const std::string parent = board.substr(0, board.rfind('/'));
    EXPECT_FALSE(PathExists(parent + "/tmp.DAT"));

    const std::vector<std::pair<std::string, std::string>> home = {{"WCHOME", board}};
    RunResult r = RunProgram("mxrtop", {"0", "TOP.TXT"}, home);
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(Lines(WorkFile("TOP.TXT")), std::vector<std::string>{"42"});

    r = RunProgram("mxrconf", {"CONF.TXT"}, home);
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(Lines(WorkFile("CONF.TXT")).at(1), "Main Board");

    r = RunProgram("mxrptrs", {"READ", "PTRS.TXT", "John", "Smith"}, home);
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    std::vector<std::string> pointers = Lines(WorkFile("PTRS.TXT"));
    ASSERT_FALSE(pointers.empty());
    pointers[0] = "41";
    std::string text;
    for (const std::string& line : pointers) text += line + "\r\n";
    WriteFile(WorkFile("PTRS.TXT"), text);
    r = RunProgram("mxrptrs", {"WRITE", "PTRS.TXT", "John", "Smith"}, home);
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    r = RunProgram("mxrptrs", {"READ", "AGAIN.TXT", "John", "Smith"}, home);
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(Lines(WorkFile("AGAIN.TXT")).at(0), "41");

    r = RunProgram("mxrsync", {}, home);
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    const std::string marks = ReadFile(WorkFile("MXRNET0.DAT"));
    ASSERT_GE(marks.size(), 8u);
    EXPECT_EQ(static_cast<uint8_t>(marks[4]), 43);  // conference 0: highest 42, plus 1

    // Answer files in the awkward directory itself, named relative and whole.
    working_dir_ = board;
    r = RunProgram("mxrident", {board + "/IDENT.TXT"}, home);
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_TRUE(PathExists(board + "/IDENT.TXT"));
    r = RunProgram("mxrtop", {"0", "TOP.TXT"}, home);
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(Lines(board + "/TOP.TXT"), std::vector<std::string>{"42"});
    working_dir_.clear();

    for (const char* table : {"/USERS/ALLUSERS", "/MSGS/MSG000"}) {
      r = testsupport::Run("isamtool", {"check", board + table});
      EXPECT_EQ(r.exit_code, 0) << table << "\n" << r.stdout_text << r.stderr_text;
    }
  }
}

// A name longer than 79 characters is used whole: it never falls back on a
// shorter file that shares its first 79 characters.
TEST_F(HostPathTest, LongFileNamesFromTheCommandLineAreUsedWhole) {
  MkBoard(BoardDir());
  std::string dir = dir_.File("out");
  while (dir.size() + std::string("/LIST.TXT").size() < 79) dir += "d";
  testsupport::MakeDir(dir);
  const std::string short_name = dir + "/LIST.TXT";
  ASSERT_EQ(short_name.size(), 79u);
  const std::string long_name = short_name + ".NEW";
  const std::vector<std::vector<std::string>> runs = {
      {"mxrconf", long_name},
      {"mxrtop", "0", long_name},
      {"mxrptrs", "READ", long_name, "John", "Smith"},
      {"mxrident", long_name},
      {"mxrpull", "0", "1", long_name},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run[0]);
    WriteFile(short_name, "keep\r\n");
    unlink(long_name.c_str());
    RunResult r = RunProgram(run[0], std::vector<std::string>(run.begin() + 1, run.end()));
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(ReadFile(short_name), "keep\r\n");
    EXPECT_TRUE(PathExists(long_name));
  }
  // Read the same way: WRITE takes its pointers from the long name.
  RunResult r = RunProgram("mxrptrs", {"READ", long_name, "John", "Smith"});
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
  WriteFile(short_name, "not a pointer\r\n");
  r = RunProgram("mxrptrs", {"WRITE", long_name, "John", "Smith"});
  EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
}

// Host paths are matched to the drive whose directory they name, written
// either way and through symbolic links; a ".." after a link is the kernel's.
TEST_F(HostPathTest, HostPathsFindTheirDrive) {
  boardgen::BoardSpec spec;
  spec.conferences = {Conf(0, "Main", "\\WC\\MSGS\\", 42)};
  spec.conferences[0].base_host_dir = BoardDir() + "/MSGS";
  MakeBoard(spec);
  ASSERT_EQ(symlink(XDir().c_str(), dir_.File("dlink").c_str()), 0);
  for (const std::string& home : {BoardDir(), BoardDir() + "\\", dir_.File("x\\WC"),
                                  dir_.File("dlink/WC"), dir_.File("dlink/WC/")}) {
    SCOPED_TRACE(home);
    RunResult r = RunProgram("mxrtop", {"0", "TOP.TXT"}, {{"WCHOME", home}});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(Lines(WorkFile("TOP.TXT")), std::vector<std::string>{"42"});
  }
  // The drive's directory itself is its root.
  boardgen::BoardSpec root_spec;
  root_spec.conferences = {Conf(0, "Main", "\\MSGS\\", 42)};
  root_spec.conferences[0].base_host_dir = YDir() + "/MSGS";
  std::string error;
  ASSERT_TRUE(boardgen::WriteBoard(YDir(), root_spec, &error)) << error;
  for (const std::string& home : {YDir(), YDir() + "/", YDir() + "\\"}) {
    SCOPED_TRACE(home);
    RunResult r = RunProgram("mxrtop", {"0", "TOP.TXT"}, {{"WCHOME", home}});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(Lines(WorkFile("TOP.TXT")), std::vector<std::string>{"42"});
  }

  // dd/lk/.. is the parent of lk's target, not dd.
  testsupport::MakeDir(WorkFile("dd"));
  testsupport::MakeDir(dir_.File("far/sub"));
  ASSERT_EQ(symlink(dir_.File("far/sub").c_str(), WorkFile("dd/lk").c_str()), 0);
  RunResult r = RunProgram("mxrtop", {"0", "dd/lk/../T.TXT"});
  EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_TRUE(PathExists(dir_.File("far/T.TXT")));
  EXPECT_FALSE(PathExists(WorkFile("dd/T.TXT")));
}

// The marker file and MAKEWILD.DAT along a PATH entry that is a drive's
// directory, with no other drive covering it.
TEST_F(HostPathTest, PathEntriesFindTheirDrive) {
  MakeBoard(boardgen::SampleBoard());
  const std::string mk = dir_.File("mk");
  testsupport::MakeDir(mk);
  const std::vector<std::pair<std::string, std::string>> env = {
      {"MXRDRIVE_C", YDir()}, {"MXRDRIVE_D", mk}, {"PATH", "/usr/bin:" + mk}};
  RunResult r = RunProgram("mxrsync", {}, env);
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
  ASSERT_TRUE(PathExists(WorkFile("MXRNET0.DAT")));
  ASSERT_EQ(rename(WorkFile("MXRNET0.DAT").c_str(), (mk + "/MXRNET0.DAT").c_str()), 0);
  r = RunProgram("mxrsync", {}, env);
  EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_FALSE(PathExists(WorkFile("MXRNET0.DAT")));

  r = RunProgram(
      "mxrconf", {"CONF.TXT"},
      {{"MXRDRIVE_C", YDir()}, {"MXRDRIVE_D", BoardDir()}, {"PATH", "/usr/bin:" + BoardDir()}},
      {"WCHOME", "MXRDRIVE_X"});
  EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_EQ(Lines(WorkFile("CONF.TXT")).at(1), "Main Board");
}

// A drive the board names but nobody mapped, and names outside every drive,
// are reported as such instead of as a missing base or file.
TEST_F(HostPathTest, MappingMistakesAreReported) {
  boardgen::BoardSpec spec;
  spec.conferences = {Conf(0, "Main", "D:\\MSGS\\", 42)};
  spec.conferences[0].base_host_dir = YDir() + "/MSGS";
  MakeBoard(spec);
  const std::string unmapped =
      "Path not found for D:\\MSGS\\: drive D: is not mapped (set MXRDRIVE_D).";
  for (const char* program : {"mxrtop", "mxrsync"}) {
    SCOPED_TRACE(program);
    std::vector<std::string> args;
    if (std::string(program) == "mxrtop") args = {"0", "TOP.TXT"};
    RunResult r = RunProgram(program, args, {}, {"MXRDRIVE_D"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.stdout_text, ErrorScreen(3, unmapped));
    r = RunProgram(program, args, {{"MXRDRIVE_D", YDir()}});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
  }
  EXPECT_EQ(Lines(WorkFile("TOP.TXT")), std::vector<std::string>{"42"});

  // C: mapped to the board: the current directory lies outside every drive.
  RunResult r = RunProgram("mxrconf", {"CONF.TXT"}, {{"MXRDRIVE_C", BoardDir()}, {"WCHOME", "b1"}});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.stdout_text,
            ErrorScreen(3,
                        "Path not found for b1\\MAKEWILD.DAT: the current directory lies "
                        "outside the mapped drives."));
  r = RunProgram("mxrconf", {"CONF.TXT"}, {{"MXRDRIVE_C", BoardDir()}, {"WCHOME", WorkDir()}});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.stdout_text, ErrorScreen(3, "Path not found for " + WorkDir() +
                                              "/MAKEWILD.DAT: it lies outside the mapped drives."));

  // A WCHOME that does not exist, and one without the configuration.
  r = RunProgram("mxrconf", {"CONF.TXT"}, {{"WCHOME", dir_.File("none")}});
  EXPECT_EQ(r.exit_code, 3);
  r = RunProgram("mxrconf", {"CONF.TXT"}, {{"WCHOME", YDir() + "/MSGS"}});
  EXPECT_EQ(r.exit_code, 2);
}

// A board directory that does not exist is named in the style WCHOME is
// written in: a host path with "/" throughout, a DOS path with "\".
TEST_F(HostPathTest, MissingBoardIsNamedInOneSeparatorStyle) {
  MakeBoard(boardgen::SampleBoard());
  const std::string host = XDir() + "/NONE";
  struct Case {
    std::string wchome;
    std::string named;
  };
  const std::vector<Case> cases = {
      {host, host + "/MAKEWILD.DAT"},
      {host + "/", host + "/MAKEWILD.DAT"},
      {XDir() + "\\NONE", host + "/MAKEWILD.DAT"},
      {"X:\\NONE", "X:\\NONE\\MAKEWILD.DAT"},
      {"X:\\NONE\\", "X:\\NONE\\MAKEWILD.DAT"},
      {"NONE", "NONE\\MAKEWILD.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wchome);
    const RunResult r = RunProgram("mxrconf", {"CONF.TXT"}, {{"WCHOME", c.wchome}});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.stdout_text, ErrorScreen(3, "Path not found for " + c.named + "."));
  }
}

TEST_F(HostPathTest, NetworkCharacterMustNameAFile) {
  MakeBoard(boardgen::SampleBoard());
  for (const char* network : {"/", "\\x", "\x01", "\xE9", " "}) {
    SCOPED_TRACE(testsupport::ShowControls(network));
    RunResult r = RunProgram("mxrsync", {}, {{"MXRNET", network}});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.stdout_text,
              ErrorScreen(255,
                          "MXRNET must not begin with /, \\, a blank or a character that "
                          "is not printable ASCII"));
  }
  EXPECT_FALSE(PathExists(WorkFile("MXRNET")));
  RunResult r = RunProgram("mxrsync", {}, {{"MXRNET", "7"}});
  EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_TRUE(PathExists(WorkFile("MXRNET7.DAT")));
}

}  // namespace
}  // namespace boardtest
