// The Debian package as `make package` builds it (packaging/deb.sh, lintian
// included when installed), unpacked into a temporary root: its programs run
// and its manual pages render.  Runs only where dpkg-deb is.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/host_tools.h"
#include "support/run_program.h"

namespace {

using testsupport::FindOnPath;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::SourceDir;
using testsupport::TempDir;

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FindOnPath("dpkg-deb").empty()) GTEST_SKIP() << "no dpkg-deb";
    // The build directory of the programs under test.
    const std::string build = std::filesystem::path(testsupport::BinDir()).parent_path().string();
    RunOptions options;
    options.timeout_seconds = 300;
    std::vector<std::string> args = {SourceDir() + "/packaging/deb.sh"};
    // lintian judges what is shipped, not a sanitizer build's programs.
    if (testsupport::ReadFile(build + "/CMakeCache.txt").find("CORVALE_SANITIZE:BOOL=ON") ==
        std::string::npos) {
      args.push_back("--lintian");
    }
    args.insert(args.end(), {build, dir_.File("out")});
    const RunResult made = testsupport::Run("/bin/bash", args, options);
    ASSERT_EQ(made.exit_code, 0) << made.stdout_text << made.stderr_text;
    // The script's last line names the package.
    std::string out = made.stdout_text;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    deb_ = out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
    ASSERT_TRUE(deb_.ends_with(".deb")) << made.stdout_text;
    const RunResult unpacked = testsupport::Run(FindOnPath("dpkg-deb"), {"-x", deb_, Root()});
    ASSERT_EQ(unpacked.exit_code, 0) << unpacked.stderr_text;
  }

  std::string Root() const { return dir_.File("root"); }

  TempDir dir_;
  std::string deb_;
};

// One test: the package is built once (lintian takes seconds).
TEST_F(PackageTest, HoldsProgramsThatRunAndPagesThatRender) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Root())) {
    if (entry.is_regular_file()) {
      files.insert(std::filesystem::relative(entry.path(), Root()).string());
    }
  }
  for (const char* prog : {"mxrpost", "mxrpull", "mxrmark", "mxrptrs", "mxrtop", "mxrconf",
                           "mxrsync", "mxrdrop", "mxrident", "isamtool", "mkboard", "mkmail"}) {
    EXPECT_TRUE(files.contains(std::string("usr/bin/") + prog)) << prog;
    EXPECT_TRUE(files.contains(std::string("usr/share/man/man1/") + prog + ".1.gz")) << prog;
  }
  EXPECT_TRUE(files.contains("usr/share/man/man5/corvale-interchange.5.gz"));
  EXPECT_TRUE(files.contains("usr/share/doc/corvale/copyright"));
  EXPECT_TRUE(files.contains("usr/share/doc/corvale/changelog.gz"));
  // Nothing but gzipped pages under man.
  for (const std::string& f : files) {
    if (f.starts_with("usr/share/man/")) {
      EXPECT_TRUE(f.ends_with(".gz")) << f;
    }
  }
  EXPECT_EQ(files.size(), 12u * 2 + 1 + 2);

  // Run from where the package put them.
  const RunResult version = testsupport::Run(Root() + "/usr/bin/mxrident", {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.stdout_text, "MXRIDENT v2.5\n");
  const RunResult tool = testsupport::Run(Root() + "/usr/bin/isamtool", {"--version"});
  EXPECT_EQ(tool.stdout_text, "isamtool (Corvale) v2.5\n");

  const std::string man = FindOnPath("man");
  if (man.empty()) GTEST_SKIP() << "no man (bash tools/deps.sh --man installs it)";
  RunOptions options;
  options.set_env = {{"LC_ALL", "C.UTF-8"}, {"MANWIDTH", "80"}};
  for (const char* page :
       {"/usr/share/man/man1/mxrpost.1.gz", "/usr/share/man/man5/corvale-interchange.5.gz"}) {
    const RunResult shown = testsupport::Run(man, {"--warnings", "-l", Root() + page}, options);
    EXPECT_EQ(shown.exit_code, 0) << page;
    EXPECT_EQ(shown.stderr_text, "") << page;
    EXPECT_NE(shown.stdout_text.find("SEE ALSO"), std::string::npos) << page;
  }
}

}  // namespace
