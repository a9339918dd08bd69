/*
 * Tests the table retry loop and its report lines by feeding scripted engine outcomes through
 * RetryTableOperation, then checking how many attempts were made, the waits read back from the
 * fake environment, and the IsamStatus left behind. A parameter table pairs each retry rule with
 * an outcome script and the expected counts. Separate tests pin the random part of a wait and the
 * exact text of the failure lines. Wrapper tests run a real engine on a scratch drive X:. Every
 * fixture installs its FaultEnv in SetUp and removes it in TearDown, so waits and random numbers
 * belong to that test alone.
 */
#include "common/table_retry.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "common/board.h"
#include "isam/isam.h"
#include "platform/fault_env.h"
#include "platform/process.h"
#include "platform/testing/case_name.h"
#include "platform/testing/scratch_drive.h"

namespace corvale {
namespace {

using platform::testing::PrintTo;

// Outcome of one engine attempt: 0 for success, else the error code.
void SetOutcome(int16_t code) {
  // Starts from the default record, which the success rows show means IsamOK with IsamError 0, so
  // a failure's code cannot linger into a later success.
  IsamStatus = IsamStatusRecord{};
  if (code != 0) {
    IsamStatus.IsamOK = false;
    IsamStatus.IsamError = code;
  }
}

class RetryTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetEnv(&env_); }
  void TearDown() override { platform::SetEnv(nullptr); }

  // Runs rule over the outcomes; the last one repeats for ever.
  int RunOutcomes(const std::vector<int16_t>& outcomes, const RetryRule& rule) {
    size_t next = 0;
    const Result<int> attempts = RetryTableOperation(
        [&] {
          // std::min clamps the index so the last outcome repeats once the script runs out. For
          // example, {10355, 9903} gives 10355 and then 9903 on every later attempt. The script
          // must not be empty.
          SetOutcome(outcomes[std::min(next, outcomes.size() - 1)]);
          ++next;
        },
        rule);
    EXPECT_TRUE(attempts.ok());
    // Returning 0 on failure makes the attempt-count comparison fail as well.
    return attempts.ok() ? attempts.value() : 0;
  }

  // Records each wait the retry loop makes and supplies the random numbers for them.
  platform::FaultEnv env_;
};

// One row: the rule under test, its outcome script, and the expected attempts, waits and code left
// in IsamStatus (0 for success).
struct RetryCase {
  const char* name;
  RetryRule rule;
  std::vector<int16_t> outcomes;  // the last repeats
  int attempts;
  size_t waits;
  int16_t final_code;
};

// Under kOpenRetry, the rows show that a wait follows every failure, including the last one. 9903
// stops the loop at three attempts counted from the start, so busy-then-9903 ends at the third
// attempt, while 9903-then-busy goes on. kUserBaseOpenRetry makes the same three attempts without
// waiting. Under kLockRetry, only 10330 is retried, up to 1000 times, and any other code ends the
// loop at once.
const RetryCase kRetryCases[] = {
    {"OpenOfMissingTableTriedThreeTimes", kOpenRetry, {9903}, 3, 3, 9903},
    {"UserBaseOpenOfMissingTableWaitsNever", kUserBaseOpenRetry, {9903}, 3, 0, 9903},
    {"OpenOfBusyTableTriedThousandTimes", kOpenRetry, {10355}, 1000, 1000, 10355},
    {"UserBaseOpenOfBusyTable", kUserBaseOpenRetry, {10355}, 1000, 1000, 10355},
    {"OpenSucceedsAtOnce", kOpenRetry, {0}, 1, 0, 0},
    {"OpenBusyThenOpen", kOpenRetry, {10355, 10355, 0}, 3, 2, 0},
    {"OpenBusyThenMissingStopsAtThird", kOpenRetry, {10355, 9903}, 3, 3, 9903},
    {"OpenMissingThenBusyGoesOn", kOpenRetry, {9903, 10355, 10355, 0}, 4, 3, 0},
    {"LockRefused999TimesThenGranted", kLockRetry,
     [] {
       // 999 refusals put the grant on the 1000th attempt, the last one the rule allows, so no
       // wait follows it.
       std::vector<int16_t> v(999, 10330);
       v.push_back(0);
       return v;
     }(),
     1000, 999, 0},
    {"LockRefusedThousandTimes", kLockRetry, {10330}, 1000, 1000, 10330},
    {"LockOtherFailureEndsAtOnce", kLockRetry, {10340}, 1, 0, 10340},
    {"ReadLockGrantedAtOnce", kLockRetry, {0}, 1, 0, 0},
};

class RetryCases : public RetryTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryCases, AttemptsWaitsAndOutcome) {
  const RetryCase& c = GetParam();
  EXPECT_EQ(RunOutcomes(c.outcomes, c.rule), c.attempts);
  EXPECT_EQ(env_.Sleeps().size(), c.waits);
  EXPECT_EQ(IsamStatus.IsamOK, c.final_code == 0);
  EXPECT_EQ(IsamStatus.IsamError, c.final_code);
  // Each wait must lie in [wait_ms, wait_ms + wait_random_ms).
  for (uint32_t wait : env_.Sleeps()) {
    EXPECT_GE(wait, c.rule.wait_ms);
    EXPECT_LT(wait, c.rule.wait_ms + c.rule.wait_random_ms);
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, RetryCases, ::testing::ValuesIn(kRetryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RetryTest, WaitsUseTheRandomPart) {
  // Three waits take the three queued numbers in order. 200, 399 and 257 show each number added to
  // a fixed 200.
  env_.QueueRandom({0, 199, 57});
  RunOutcomes({9903}, kOpenRetry);
  EXPECT_EQ(env_.Sleeps(), (std::vector<uint32_t>{200, 399, 257}));
}

TEST(ReportLines, OpenFailurePadsTheCodeToSix) {
  // The code is right-aligned in six columns: 9903 gets two leading spaces, 10355 one.
  EXPECT_EQ(OpenFailureLine(9903, "C:\\WC\\MSG005"), "  Error   9903 opening C:\\WC\\MSG005");
  EXPECT_EQ(OpenFailureLine(10355, "X"), "  Error  10355 opening X");
  EXPECT_EQ(kOpenFailureSecondLine, "  BTree Isam Error.");
}

TEST(ReportLines, LockFailureFollowsTheLabelDirectly) {
  // The label is prepended exactly as given, including its own trailing space.
  EXPECT_EQ(LockFailureLine("MSG007: ", 10330), "MSG007: 10330:  BTree Isam Error");
  EXPECT_EQ(LockFailureLine("ALLUSERS: ", 10332), "ALLUSERS: 10332:  BTree Isam Error");
}

// ---- the wrappers' failures ------------------------------------------------------------------

class WrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetEnv(&env_);
    BoardFacts facts;
    facts.located = true;
    facts.home_dir = "X:";
    SetBoardForTesting(facts);
  }
  void TearDown() override {
    // Clears any termination request a test raised so it cannot end a later test's retry.
    platform::ForgetTerminationRequest();
    platform::SetEnv(nullptr);
  }

  // Declared before env_, so the drive is set up first and removed last.
  platform::testing::ScratchDrive drive_{'X', platform::testing::ScratchCwd::kEnter};
  platform::FaultEnv env_;
};

TEST_F(WrapperTest, MissingTableIsASoftFailureShowingAndLoggingTheOpenLines) {
  IsamStartup(0, 3072);
  IsamFile* table = nullptr;
  const Status opened = OpenTableWithRetry(&table, "X:\\MSG005");
  // Shutting down before the ASSERTs means an early return cannot leave the engine running.
  IsamShutdown();
  ASSERT_FALSE(opened.ok());
  const Failure& f = opened.failure();
  EXPECT_EQ(f.kind, Failure::Kind::kSoft);
  EXPECT_EQ(f.code, 9903);
  const std::vector<std::string> lines = {"  Error   9903 opening X:\\MSG005",
                                          "  BTree Isam Error."};
  EXPECT_EQ(f.screen_lines, lines);
  EXPECT_EQ(f.log_lines, lines);
}

TEST_F(WrapperTest, DirectoryWhereATableFileBelongsIsFatalAtOnce) {
  // Replaces each of the table's two files in turn with a directory of the same name. The open
  // must then fail fatally with code 5, naming that file and making no wait.
  for (const std::string extension : {"DAT", "IX"}) {
    const std::string table = "X:\\" + extension;
    const std::string file = table + "." + extension;
    IsamKeyDescs keys{};
    keys[0].key_length = 4;
    IsamStartup(0, 3072);
    IsamCreateTable(table, 30, 1, keys);
    ASSERT_TRUE(IsamStatus.IsamOK);
    // Shutting down closes the new table so its file can be deleted.
    IsamShutdown();
    ASSERT_EQ(env_.Delete(file), 0);
    ASSERT_EQ(env_.MakeDirectory(file), 0);
    IsamStartup(0, 3072);
    IsamFile* opened = nullptr;
    const Status status = OpenTableWithRetry(&opened, table);
    IsamShutdown();
    ASSERT_FALSE(status.ok()) << file;
    EXPECT_EQ(status.failure().kind, Failure::Kind::kFatal);
    EXPECT_EQ(status.failure().code, 5);
    EXPECT_EQ(status.failure().text, file + " is a directory, not a table file.");
    EXPECT_TRUE(env_.Sleeps().empty());
  }
}

TEST_F(WrapperTest, TerminationRequestEndsARetryAtItsWait) {
  // Raised before the loop: the first attempt still runs, then the loop ends at its first wait
  // without sleeping.
  platform::RaiseTerminationRequest(SIGTERM);
  int attempts = 0;
  const Result<int> result = RetryTableOperation(
      [&] {
        ++attempts;
        SetOutcome(10330);
      },
      kLockRetry);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure().text, "Terminated by SIGTERM.");
  EXPECT_EQ(result.failure().code, 255);
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(env_.Sleeps().empty());
}

TEST_F(WrapperTest, ExistingTableOpensWithoutWaiting) {
  IsamStartup(0, 3072);
  IsamCreateTable("X:\\T", 30, 0, IsamKeyDescs{});
  ASSERT_TRUE(IsamStatus.IsamOK);
  IsamFile* table = nullptr;
  ASSERT_TRUE(OpenTableWithRetry(&table, "X:\\T").ok());
  EXPECT_TRUE(IsamTableIsOpen(table));
  EXPECT_TRUE(env_.Sleeps().empty());
  const Result<LockContinuity> locked = LockTableForUpdate("T: ", table);
  ASSERT_TRUE(locked.ok());
  EXPECT_EQ(locked.value(), LockContinuity::kKept);
  EXPECT_TRUE(LockTableForReading("T: ", table).ok());
  // Unlock, close, then shut down, the reverse of how they were taken.
  IsamUnlock(table);
  IsamCloseTable(&table);
  IsamShutdown();
}

}  // namespace
}  // namespace corvale
