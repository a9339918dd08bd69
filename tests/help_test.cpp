// --help and --version as the only argument: every program of the suite (the
// three not built yet through frametest, which poses as them), mkboard and
// isamtool answer and end with 0 without touching a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/case_name.h"
#include "support/run_program.h"
#include "tools/boardgen/boardgen.h"

namespace {

using platform::testing::PrintTo;

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

struct HelpCase {
  const char* name;
  std::vector<std::string> command;  // program, then arguments before the one asked
  const char* usage;                 // first line of --help
  const char* version;               // the --version line
  const char* mentions;              // a line --help also holds
};

const HelpCase kHelpCases[] = {
    {"Mxrpost",
     {"frametest", "MXRPOST", "--"},
     "Command Format:  MXRPOST   ConfNumber   FileName",
     "MXRPOST v2.5",
     "  MAXLINES"},
    {"Mxrpull",
     {"frametest", "MXRPULL", "--"},
     "Usage:  MXRPULL   ConfNumber   StartNumber   FileName",
     "MXRPULL v2.5",
     "  MXRLOG"},
    {"Mxrmark",
     {"frametest", "MXRMARK", "--"},
     "Usage:  MXRMARK   ConfNumber   Start#   Stop#   User Name",
     "MXRMARK v2.5",
     "  WCNODEID"},
    {"Mxrptrs",
     {"mxrptrs"},
     "Usage:  MXRPTRS   [READ or WRITE]   FileName   User Name",
     "MXRPTRS v2.5",
     "  WCHOME"},
    {"Mxrtop",
     {"mxrtop"},
     "Usage:  MXRTOP   ConfNumber   FileName",
     "MXRTOP v2.5",
     "  MXRDRIVE_<X>"},
    {"Mxrconf", {"mxrconf"}, "Usage:  MXRCONF   FileName", "MXRCONF v2.5", "  WCHOME"},
    {"Mxrsync", {"mxrsync"}, "Usage:  MXRSYNC", "MXRSYNC v2.5", "  MXRNET"},
    {"Mxrdrop", {"mxrdrop"}, "Usage:  MXRDROP", "MXRDROP v2.5", "DOOR.SYS"},
    {"Mxrident", {"mxrident"}, "Usage:  MXRIDENT  FileName", "MXRIDENT v2.5", "  FileName"},
    {"Mkboard",
     {"mkboard"},
     "Usage: mkboard DIR [--version TEXT] [--network KIND] [--auto-node] [--no-bases]",
     "mkboard (Corvale) v2.5",
     "  --force"},
    {"Isamtool",
     {"isamtool"},
     "usage: isamtool check [--var | --messages] NAME",
     "isamtool (Corvale) v2.5",
     "3 usage error."},
};

class HelpTest : public ::testing::TestWithParam<HelpCase> {
 protected:
  // The names below the board directory.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      names.insert(entry.path().string());
    }
    return names;
  }

  RunResult Ask(const std::string& what) const {
    const HelpCase& c = GetParam();
    std::vector<std::string> args(c.command.begin() + 1, c.command.end());
    args.push_back(what);
    RunOptions options;
    options.working_dir = dir_.path();
    options.set_env = {{"WCHOME", dir_.path()}, {"MXRLOG", "1"}};
    options.timeout_seconds = 60;
    return testsupport::Run(c.command[0], args, options);
  }

  TempDir dir_;
};

TEST_P(HelpTest, AnswersWithoutTouchingAFile) {
  const HelpCase& c = GetParam();
  // A board in the current directory: mxrsync would rebuild its marker file,
  // mxrconf and mxrident would write a file named after the argument.
  std::string error;
  ASSERT_TRUE(boardgen::WriteBoard(dir_.path(), boardgen::SampleBoard(), &error)) << error;
  const std::set<std::string> before = Files();

  const RunResult help = Ask("--help");
  EXPECT_EQ(help.exit_code, 0) << help.stdout_text;
  EXPECT_TRUE(help.stdout_text.starts_with(std::string(c.usage) + "\n")) << help.stdout_text;
  EXPECT_NE(help.stdout_text.find(c.mentions), std::string::npos) << help.stdout_text;

  const RunResult version = Ask("--version");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.stdout_text, std::string(c.version) + "\n");

  EXPECT_EQ(Files(), before);
}

INSTANTIATE_TEST_SUITE_P(Programs, HelpTest, ::testing::ValuesIn(kHelpCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
