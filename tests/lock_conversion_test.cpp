// Two stations that want the user database's write lock while a third holds
// its read lock: real processes on a region-lock board.  A station that kept
// its own read lock while waiting for the write lock would wait for the other
// converter for ever; the test's timeouts catch that.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/user_record.h"
#include "support/run_program.h"
#include "tests/conference_records.h"
#include "tools/boardgen/boardgen.h"
#include "tools/usergen/usergen.h"

namespace {

using testsupport::RunningProgram;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

constexpr int kNoRegionLocks = 10310 & 0xFF;  // engine refused network kind 2
constexpr int kTimeout = 30;                  // a hang here lasted over 1000 s

class LockConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boardgen::BoardSpec spec;
    spec.network_kind = 2;
    for (uint32_t position : {0u, 1u}) {
      spec.conferences.push_back(
          boardtest::Conf(position, "Conference " + std::to_string(position)));
    }
    spec.levels = {{"NORMAL", {0, 1}}};
    std::string error;
    ASSERT_TRUE(boardgen::WriteBoard(dir_.path(), spec, &error)) << error;
    usergen::SampleUser john;
    john.name = "John Smith";
    john.level = "NORMAL";
    john.last_read = {{0, 1}, {1, 2}};
    ASSERT_EQ(usergen::WriteUserBase(UserBase(), {john}), 0);
  }

  std::string UserBase() const { return dir_.File("USERS/ALLUSERS"); }

  RunOptions Options(const char* node) const {
    RunOptions options;
    options.working_dir = dir_.path();
    options.set_env = {{"WCHOME", dir_.path()}, {"WCNODEID", node}};
    options.timeout_seconds = kTimeout;
    return options;
  }

  // A third station holds the read lock for ms milliseconds; returns once it
  // holds it (nullptr when it could not take it).
  std::unique_ptr<RunningProgram> HoldReadLock(int ms) {
    RunOptions options = Options("3");
    options.stdin_text = "open shared\nlockread\nsleep " + std::to_string(ms) + "\nunlock\n";
    auto holder = std::make_unique<RunningProgram>(
        "isamtool", std::vector<std::string>{"apply", "--net", "2", "--station", "3", UserBase()},
        options);
    if (!holder->WaitForOutput("ok\nok\n")) return nullptr;
    return holder;
  }

  bool HaveRegionLocks() const {
    return testsupport::Run("nodetest", {"locate", "select"}, Options("9")).exit_code !=
           kNoRegionLocks;
  }

  TempDir dir_;
};

TEST_F(LockConversionTest, TwoWritersOfOneUserBothWriteAfterTheReaderLetsGo) {
  if (!HaveRegionLocks()) GTEST_SKIP() << "no region locks here";
  testsupport::WriteFile(dir_.File("N1.TXT"), "100\r\n-1\r\n");
  testsupport::WriteFile(dir_.File("N2.TXT"), "-1\r\n200\r\n");
  std::unique_ptr<RunningProgram> holder = HoldReadLock(3000);
  ASSERT_NE(holder, nullptr);
  RunningProgram node1("mxrptrs", {"WRITE", "N1.TXT", "John", "Smith"}, Options("1"));
  RunningProgram node2("mxrptrs", {"WRITE", "N2.TXT", "John", "Smith"}, Options("2"));
  const RunResult r1 = node1.Wait();
  const RunResult r2 = node2.Wait();
  const RunResult held = holder->Wait();
  EXPECT_EQ(held.stdout_text, "ok\nok\nok\nok\n");
  for (const RunResult& r : {r1, r2}) {
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(r.stdout_text, "");
  }
  corvale::UserRecord john;
  ASSERT_EQ(usergen::ReadUserRecordByName(UserBase(), "John Smith", &john), 0);
  EXPECT_EQ(john.LastRead(0), 100);
  EXPECT_EQ(john.LastRead(1), 200);
}

// The lock wrapper itself: both stations read under the read lock, then ask
// for the write lock while the third still reads.  Each must give its read
// lock up (and say so) for the other to get through.
TEST_F(LockConversionTest, ConvertersGiveTheirReadLocksUpInsteadOfWaitingForEachOther) {
  if (!HaveRegionLocks()) GTEST_SKIP() << "no region locks here";
  std::unique_ptr<RunningProgram> holder = HoldReadLock(3000);
  ASSERT_NE(holder, nullptr);
  std::vector<std::unique_ptr<RunningProgram>> nodes;
  for (const char* node : {"1", "2"}) {
    const std::string mine = dir_.File(std::string("READ") + node);
    const std::string other = dir_.File(std::string("READ") + (node[0] == '1' ? "2" : "1"));
    nodes.push_back(std::make_unique<RunningProgram>(
        "nodetest",
        std::vector<std::string>{"locate", "select", "userbase", "fatal", "lock", "read", "touch",
                                 mine, "await", other, "lock", "write", "unlock"},
        Options(node)));
  }
  for (auto& node : nodes) {
    const RunResult r = node->Wait();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find("locked\nlocked, read lock given up\nunlocked\n"),
              std::string::npos)
        << r.stdout_text;
  }
  holder->Wait();
}

}  // namespace
