// A directory where a table file belongs is no busy table: the program ends
// at once, naming the file, on a single-user and on a networked board alike.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/run_program.h"
#include "tools/boardgen/boardgen.h"
#include "tools/usergen/usergen.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

class TableFilesTest : public ::testing::TestWithParam<uint8_t> {};

TEST_P(TableFilesTest, DirectoryInPlaceOfTheUserDatabaseEndsTheRunAtOnce) {
  TempDir dir;
  boardgen::BoardSpec spec = boardgen::SampleBoard();
  spec.network_kind = GetParam();
  std::string error;
  ASSERT_TRUE(boardgen::WriteBoard(dir.path(), spec, &error)) << error;
  usergen::SampleUser john;
  john.name = "John Smith";
  john.level = "NORMAL";
  ASSERT_EQ(usergen::WriteUserBase(dir.File("USERS/ALLUSERS"), {john}), 0);
  ASSERT_EQ(std::remove(dir.File("USERS/ALLUSERS.DAT").c_str()), 0);
  testsupport::MakeDir(dir.File("USERS/ALLUSERS.DAT"));

  RunOptions options;
  options.working_dir = dir.path();
  options.set_env = {{"WCHOME", dir.path()}, {"WCNODEID", "1"}};
  // The retries for a busy table took 300 seconds.
  options.timeout_seconds = 30;
  const RunResult r = testsupport::Run("mxrptrs", {"READ", "P.TXT", "John", "Smith"}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 5) << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("ALLUSERS.DAT is a directory, not a table file.\n"),
            std::string::npos)
      << r.stdout_text;
}

INSTANTIATE_TEST_SUITE_P(NetworkKinds, TableFilesTest, ::testing::Values(0, 2),
                         [](const auto& info) {
                           return std::string(info.param == 0 ? "SingleUser" : "RegionLocks");
                         });

}  // namespace
