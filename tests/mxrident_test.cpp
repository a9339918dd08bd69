// MXRIDENT as a real process.
#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunResult;

// The two CRLF lines every successful run must write to the named file.
constexpr char kIdentity[] = "2\r\nCorvale for WC 3 -- Aldenbrook\r\n";

// Ident runs in the fixture's directory. IdentIn takes a directory, so table cases can each use a
// fresh one; env pairs are set for the child process.
class MxrIdentTest : public ::testing::Test {
 protected:
  RunResult Ident(const std::vector<std::string>& args,
                  std::vector<std::pair<std::string, std::string>> env = {}) {
    return IdentIn(dir_, args, std::move(env));
  }
  static RunResult IdentIn(const testsupport::TempDir& dir, const std::vector<std::string>& args,
                           std::vector<std::pair<std::string, std::string>> env = {}) {
    testsupport::RunOptions options;
    options.working_dir = dir.path();
    options.set_env = std::move(env);
    return testsupport::Run("mxrident", args, options);
  }
  testsupport::TempDir dir_;
};

// With no arguments only the usage is printed and the exit is 0, with no log written.
TEST_F(MxrIdentTest, WithoutArgumentsShowsUsageOnly) {
  const RunResult r = Ident({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_text, "WildCat 3.0/3.5 Corvale 2.5\nUsage:  MXRIDENT  FileName\n");
  EXPECT_FALSE(testsupport::PathExists(dir_.File("MXR.LOG")));
}

// The existing "id.txt" is the file replaced, so the name is matched regardless of case.
// Backslashes become host subdirectories. The second argument is ignored and never created.
TEST_F(MxrIdentTest, WritesTheIdentityFile) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string existing;  // written before the run as host file `file`
    std::string file;      // host name that must hold the identity
  } cases[] = {
      {"new file", {"ID.TXT"}, "", "ID.TXT"},
      {"second argument ignored", {"ID.TXT", "OTHER.TXT"}, "", "ID.TXT"},
      {"existing file replaced", {"ID.TXT"}, std::string(500, 'x'), "ID.TXT"},
      {"existing name in another case", {"ID.TXT"}, "old\r\n", "id.txt"},
      {"DOS path in a subdirectory", {"SUB\\ID.TXT"}, "", "SUB/ID.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    // SUB exists in every case so the DOS-path case has its directory.
    testsupport::MakeDir(dir.File("SUB"));
    if (!c.existing.empty()) testsupport::WriteFile(dir.File(c.file), c.existing);
    const RunResult r = IdentIn(dir, c.args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_EQ(ReadFile(dir.File(c.file)), kIdentity);
    EXPECT_FALSE(testsupport::PathExists(dir.File("OTHER.TXT")));
    EXPECT_FALSE(testsupport::PathExists(dir.File("MXR.LOG")));
  }
}

// MXRDRIVE_D maps drive D: to a host directory, so "D:\IDENT.TXT" lands inside it.
TEST_F(MxrIdentTest, DriveMappedPath) {
  testsupport::TempDir drive;
  const RunResult r = Ident({"D:\\IDENT.TXT"}, {{"MXRDRIVE_D", drive.path()}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(ReadFile(drive.File("IDENT.TXT")), kIdentity);
}

// The DOS codes are 3 for a missing directory, 5 for a name that is a directory, and 101 for a
// failed write. MXR.LOG is emptied before each case so that it holds only this run's two lines.
TEST_F(MxrIdentTest, FailuresAreReportedWithTheDosResult) {
  testsupport::MakeDir(dir_.File("ADIR"));
  const struct {
    std::string name;
    int exit_code;
    std::string text;
  } cases[] = {
      {"NODIR\\OUT.TXT", 3, "Path not found for NODIR\\OUT.TXT."},
      {"ADIR", 5, "Access denied -- accessing ADIR."},
      // The lines reach the disk at the close: a full disk is not a success.
      {"/dev/full", 101, "I/O Error accessing /dev/full."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteFile(dir_.File("MXR.LOG"), "");
    const RunResult r = Ident({c.name});
    EXPECT_EQ(r.exit_code, c.exit_code);
    char field[16];
    snprintf(field, sizeof field, "%6d", c.exit_code);
    const std::string line = std::string("Error ") + field + ":  " + c.text;
    EXPECT_EQ(r.stdout_text, "\n" + line + "\n");
    const std::vector<std::string> log =
        testsupport::SplitCrLfLines(ReadFile(dir_.File("MXR.LOG")));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].starts_with("MXRIDENT v2.5  --  ")) << log[0];
    EXPECT_EQ(log[1], "  " + line);
  }
}

}  // namespace
