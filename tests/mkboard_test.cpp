// mkboard from the shell: it never writes over a board unasked, and says so
// in its exit code when a part of the board could not be written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

RunResult Mkboard(const std::vector<std::string>& args) {
  RunOptions options;
  options.timeout_seconds = 60;
  return testsupport::Run("mkboard", args, options);
}

TEST(MkboardTest, LeavesAnExistingBoardAloneUnlessForced) {
  TempDir dir;
  const std::string board = dir.File("wc");
  ASSERT_EQ(Mkboard({board}).exit_code, 0);
  const std::string users = board + "/USERS/ALLUSERS.DAT";
  const std::string changed = testsupport::ReadFile(users) + "changed by the board";
  testsupport::WriteFile(users, changed);

  const RunResult refused = Mkboard({board, "--network", "2"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.stdout_text, "");
  EXPECT_NE(refused.stderr_text.find(board + " already holds a board (MAKEWILD.DAT); --force"),
            std::string::npos)
      << refused.stderr_text;
  EXPECT_EQ(testsupport::ReadFile(users), changed);

  const RunResult forced = Mkboard({board, "--force"});
  EXPECT_EQ(forced.exit_code, 0) << forced.stderr_text;
  EXPECT_NE(testsupport::ReadFile(users), changed);
}

TEST(MkboardTest, APartThatCannotBeWrittenEndsWithOne) {
  TempDir dir;
  const std::string board = dir.File("wc");
  // A directory where the user database's data file belongs.
  testsupport::MakeDir(board + "/USERS/ALLUSERS.DAT");
  const RunResult r = Mkboard({board});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.stderr_text.find("mkboard: cannot write the user database"), std::string::npos)
      << r.stderr_text;
}

}  // namespace
