// A directory or a pipe where a table file belongs is no busy table: the
// program ends at once, naming the file, on a single-user and on a networked
// board alike.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/testing/case_name.h"
#include "support/run_program.h"
#include "tools/boardgen/boardgen.h"
#include "tools/usergen/usergen.h"

namespace {

using platform::testing::PrintTo;

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

struct NoFileCase {
  const char* name;
  uint8_t network_kind;
  const char* file;  // below the board
  bool pipe;         // a named pipe, else a directory
  const char* report;
};

const NoFileCase kNoFileCases[] = {
    {"DirectoryForTheDataFile", 0, "USERS/ALLUSERS.DAT", false,
     "ALLUSERS.DAT is a directory, not a table file."},
    {"DirectoryForTheDataFileOnANetwork", 2, "USERS/ALLUSERS.DAT", false,
     "ALLUSERS.DAT is a directory, not a table file."},
    {"PipeForTheIndexFileOnANetwork", 2, "USERS/ALLUSERS.IX", true,
     "ALLUSERS.IX is a device or pipe, not a table file."},
};

class TableFilesTest : public ::testing::TestWithParam<NoFileCase> {};

TEST_P(TableFilesTest, EndsTheRunAtOnceNamingTheFile) {
  const NoFileCase& c = GetParam();
  TempDir dir;
  boardgen::BoardSpec spec = boardgen::SampleBoard();
  spec.network_kind = c.network_kind;
  std::string error;
  ASSERT_TRUE(boardgen::WriteBoard(dir.path(), spec, &error)) << error;
  usergen::SampleUser john;
  john.name = "John Smith";
  john.level = "NORMAL";
  ASSERT_EQ(usergen::WriteUserBase(dir.File("USERS/ALLUSERS"), {john}), 0);
  const std::string file = dir.File(c.file);
  ASSERT_EQ(std::remove(file.c_str()), 0);
  if (c.pipe) {
    ASSERT_EQ(mkfifo(file.c_str(), 0666), 0);
  } else {
    testsupport::MakeDir(file);
  }

  RunOptions options;
  options.working_dir = dir.path();
  options.set_env = {{"WCHOME", dir.path()}, {"WCNODEID", "1"}};
  // The retries for a busy table took 300 seconds.
  options.timeout_seconds = 30;
  const RunResult r = testsupport::Run("mxrptrs", {"READ", "P.TXT", "John", "Smith"}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 5) << r.stdout_text;
  EXPECT_NE(r.stdout_text.find(std::string(c.report) + "\n"), std::string::npos) << r.stdout_text;
}

INSTANTIATE_TEST_SUITE_P(Kinds, TableFilesTest, ::testing::ValuesIn(kNoFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
