// SIGTERM and SIGHUP end a program at its next safe point (a retry wait, the
// reading of an input file) with a report and exit code 255; SIGINT follows
// the program's own Ctrl-C rule.  Real programs, real signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/testing/case_name.h"
#include "support/run_program.h"
#include "tests/conference_records.h"
#include "tools/boardgen/boardgen.h"
#include "tools/usergen/usergen.h"

namespace {

using platform::testing::PrintTo;

using testsupport::RunningProgram;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

constexpr int kNoRegionLocks = 10310 & 0xFF;

struct SignalCase {
  const char* name;
  int signal;
  const char* report;
};

const SignalCase kSignalCases[] = {
    {"Term", SIGTERM, "Error    255:  Terminated by SIGTERM."},
    {"Hangup", SIGHUP, "Error    255:  Terminated by SIGHUP."},
};

class SignalBoard : public ::testing::Test {
 protected:
  void MakeBoard(uint8_t network_kind) {
    boardgen::BoardSpec spec;
    spec.network_kind = network_kind;
    spec.conferences.push_back(boardtest::Conf(0, "Conference 0"));
    spec.levels = {{"NORMAL", {0}}};
    std::string error;
    ASSERT_TRUE(boardgen::WriteBoard(dir_.path(), spec, &error)) << error;
    usergen::SampleUser john;
    john.name = "John Smith";
    john.level = "NORMAL";
    ASSERT_EQ(usergen::WriteUserBase(dir_.File("USERS/ALLUSERS"), {john}), 0);
  }

  RunOptions Options(const char* node = "1") const {
    RunOptions options;
    options.working_dir = dir_.path();
    options.set_env = {{"WCHOME", dir_.path()}, {"WCNODEID", node}};
    options.timeout_seconds = 60;
    return options;
  }

  void ExpectEndedBy(const SignalCase& c, const RunResult& r) const {
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.stdout_text, std::string("\n") + c.report + "\n");
    const std::string log = testsupport::ReadFile(dir_.File("MXR.LOG"));
    EXPECT_NE(log.find(std::string("  ") + c.report + "\r\n"), std::string::npos) << log;
  }

  TempDir dir_;
};

class SignalTest : public SignalBoard, public ::testing::WithParamInterface<SignalCase> {};

// An input that never ends: without a safe point in the reading the run
// would go on until killed.
TEST_P(SignalTest, EndsMxrptrsReadingAnEndlessPointerFile) {
  const SignalCase& c = GetParam();
  MakeBoard(0);
  RunningProgram run("mxrptrs", {"WRITE", "/dev/zero", "John", "Smith"}, Options());
  ASSERT_TRUE(run.WaitUntilCatching(c.signal));
  run.Signal(c.signal);
  ExpectEndedBy(c, run.Wait());
}

// Another station holds the write lock far longer than the run is given.
TEST_P(SignalTest, EndsMxrptrsWaitingForALock) {
  const SignalCase& c = GetParam();
  MakeBoard(2);
  RunOptions holder_options = Options("3");
  holder_options.stdin_text = "open shared\nlockwrite\nsleep 50000\nunlock\n";
  RunningProgram holder("isamtool",
                        {"apply", "--net", "2", "--station", "3", dir_.File("USERS/ALLUSERS")},
                        holder_options);
  if (!holder.WaitForOutput("ok\nok\n")) {
    const RunResult r = holder.Wait();
    if (r.exit_code == 2 && r.stdout_text.find(std::to_string(10310)) != std::string::npos) {
      GTEST_SKIP() << "no region locks here";
    }
    FAIL() << r.stdout_text;
  }
  RunningProgram run("mxrptrs", {"READ", "P.TXT", "John", "Smith"}, Options());
  ASSERT_TRUE(run.WaitUntilCatching(c.signal));
  run.Signal(c.signal);
  ExpectEndedBy(c, run.Wait());
}

// A program that leaves Ctrl-C alone reads its input through the same safe
// point: DOOR.SYS without a line end.
TEST_P(SignalTest, EndsMxrdropReadingAnEndlessDoorFile) {
  const SignalCase& c = GetParam();
  ASSERT_EQ(symlink("/dev/zero", dir_.File("DOOR.SYS").c_str()), 0);
  RunningProgram run("mxrdrop", {}, Options());
  ASSERT_TRUE(run.WaitUntilCatching(c.signal));
  run.Signal(c.signal);
  ExpectEndedBy(c, run.Wait());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::ValuesIn(kSignalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// MXRPTRS ignores Ctrl-C: SIGINT does not end it, SIGTERM still does.
TEST_F(SignalBoard, MxrptrsIgnoresCtrlCButNotTermination) {
  MakeBoard(0);
  RunningProgram run("mxrptrs", {"WRITE", "/dev/zero", "John", "Smith"}, Options());
  ASSERT_TRUE(run.WaitUntilCatching(SIGINT));
  run.Signal(SIGINT);
  run.Signal(SIGTERM);
  const RunResult r = run.Wait();
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.stdout_text, "\nError    255:  Terminated by SIGTERM.\n");
}

}  // namespace
