/*
 * Tests for FaultEnv. Each test builds its files on scratch drive X through the host Env, then
 * calls env_ directly and checks results, counters and what the host file holds afterwards. Only
 * the clock test installs env_ with SetEnv, and TearDown undoes that. The power-cut tests write
 * through Written and read the outcome back with the drive's ReadFile after PowerOn.
 */
#include "platform/fault_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/testing/scratch_drive.h"

namespace platform {
namespace {

class FaultEnvTest : public ::testing::Test {
 protected:
  // Resets the global Env after every test, so it never keeps pointing at an env_ that is
  // destroyed along with its test.
  void TearDown() override { SetEnv(nullptr); }

  // Goes through HostEnv rather than env_, so the setup is matched by no rule, is missing from
  // Calls and WriteSizes, and is already on disk as committed when TrackCommits runs later.
  void CreateWith(const char* name, const std::string& content) {
    int handle = -1;
    EXPECT_EQ(HostEnv().Create(name, &handle), kDosOk);
    uint32_t done = 0;
    EXPECT_EQ(HostEnv().Write(handle, content.data(), static_cast<uint32_t>(content.size()), &done),
              kDosOk);
    EXPECT_EQ(HostEnv().Close(handle), kDosOk);
  }

  platform::testing::ScratchDrive drive_{'X'};
  FaultEnv env_;
};

TEST_F(FaultEnvTest, FailRuleSkipsThenFiresTheGivenNumberOfTimes) {
  // The first Open passes (skip 1), the next two fire (Times 2) and the fourth passes again. Only
  // the two successful opens are closed, hence a Close count of 2.
  env_.Inject(Fault::Fail(EnvOp::kOpen, kDosTooManyOpenFiles).After(1).Times(2));
  CreateWith("X:\\a.dat", "abc");
  std::vector<int> results;
  for (int i = 0; i < 4; ++i) {
    int handle = -1;
    int result = env_.Open("X:\\a.dat", Access::kReadOnly, &handle);
    results.push_back(result);
    if (result == kDosOk) {
      EXPECT_EQ(env_.Close(handle), kDosOk);
    }
  }
  EXPECT_EQ(results,
            (std::vector<int>{kDosOk, kDosTooManyOpenFiles, kDosTooManyOpenFiles, kDosOk}));
  EXPECT_EQ(env_.Calls(EnvOp::kOpen), 4);
  EXPECT_EQ(env_.Calls(EnvOp::kClose), 2);
}

TEST_F(FaultEnvTest, PathRulesFollowHandlesAndIgnoreCase) {
  CreateWith("X:\\MSG005.IX", "index");
  CreateWith("X:\\MSG005.DAT", "data");
  // Lower-case text still matches "X:\MSG005.IX". Reads match on the path their handle was opened
  // with, so reads on the .DAT handle are untouched.
  env_.Inject(Fault::Fail(EnvOp::kRead, kDosGeneralFailure).OnPath("msg005.ix").Always());
  int ix = -1, dat = -1;
  ASSERT_EQ(env_.Open("X:\\MSG005.IX", Access::kReadWrite, &ix), kDosOk);
  ASSERT_EQ(env_.Open("x:\\msg005.dat", Access::kReadWrite, &dat), kDosOk);
  char buffer[16];
  // Preset to a nonzero value, to show that a failed Read leaves done at 0.
  uint32_t done = 9;
  EXPECT_EQ(env_.Read(ix, buffer, sizeof buffer, &done), kDosGeneralFailure);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(env_.Read(ix, buffer, sizeof buffer, &done), kDosGeneralFailure);
  EXPECT_EQ(env_.Read(dat, buffer, sizeof buffer, &done), kDosOk);
  EXPECT_EQ(std::string(buffer, done), "data");
  env_.ClearFaults();
  EXPECT_EQ(env_.Read(ix, buffer, sizeof buffer, &done), kDosOk);
  EXPECT_EQ(std::string(buffer, done), "index");
  // Faulted reads are recorded as well: four calls, each asking for 16 bytes.
  EXPECT_EQ(env_.ReadSizes(), (std::vector<uint32_t>(4, 16)));
  EXPECT_EQ(env_.Close(ix), kDosOk);
  EXPECT_EQ(env_.Close(dat), kDosOk);
}

TEST_F(FaultEnvTest, ShortReadAndFailedCloseStillCloses) {
  CreateWith("X:\\n.dat", "0123456789");
  env_.Inject(Fault::Short(EnvOp::kRead, 3));
  // Times defaults to 1, so only the first Read is short and only the first Close fails. The host
  // Close below shows that the handle was closed anyway.
  env_.Inject(Fault::Fail(EnvOp::kClose, kDosInvalidHandle));
  int handle = -1;
  ASSERT_EQ(env_.Open("X:\\n.dat", Access::kReadOnly, &handle), kDosOk);
  char buffer[10];
  uint32_t done = 0;
  EXPECT_EQ(env_.Read(handle, buffer, 10, &done), kDosOk);
  EXPECT_EQ(std::string(buffer, done), "012");
  EXPECT_EQ(env_.Read(handle, buffer, 10, &done), kDosOk);
  EXPECT_EQ(std::string(buffer, done), "3456789");
  EXPECT_EQ(env_.Close(handle), kDosInvalidHandle);
  // The handle is gone underneath too.
  EXPECT_EQ(HostEnv().Close(handle), kDosInvalidHandle);
}

TEST_F(FaultEnvTest, DiskSpaceMakesWritesShortButLetsTruncationThrough) {
  // Trace: the first 8 bytes fit and leave 2, the next write gets 2 and the third gets 0. The
  // 0-byte truncation at position 4 is not limited, so the size drops to 4.
  env_.SetDiskSpace(10);
  int handle = -1;
  ASSERT_EQ(env_.Create("X:\\full.dat", &handle), kDosOk);
  std::string data(8, 'x');
  uint32_t done = 0;
  EXPECT_EQ(env_.Write(handle, data.data(), 8, &done), kDosOk);
  EXPECT_EQ(done, 8u);
  EXPECT_EQ(env_.Write(handle, data.data(), 8, &done), kDosOk);
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(env_.Write(handle, data.data(), 8, &done), kDosOk);
  EXPECT_EQ(done, 0u);
  uint32_t size = 0;
  ASSERT_EQ(env_.SeekEnd(handle, &size), kDosOk);
  EXPECT_EQ(size, 10u);
  ASSERT_EQ(env_.Seek(handle, 4), kDosOk);
  EXPECT_EQ(env_.Write(handle, data.data(), 0, &done), kDosOk);
  ASSERT_EQ(env_.SeekEnd(handle, &size), kDosOk);
  EXPECT_EQ(size, 4u);
  // Records the counts asked for, not the counts transferred.
  EXPECT_EQ(env_.WriteSizes(), (std::vector<uint32_t>{8, 8, 8, 0}));
  EXPECT_EQ(env_.Close(handle), kDosOk);
}

TEST_F(FaultEnvTest, RefusedLocksAndRenameOnEitherName) {
  CreateWith("X:\\MSG001.DIA", "s");
  // Matches any path that contains ".DIA". Unlocks are not refused, and they are counted under
  // kLock's neighbour kUnlock, not kLock.
  env_.RefuseLocks(".DIA");
  int handle = -1;
  ASSERT_EQ(env_.Open("X:\\MSG001.DIA", Access::kReadWrite, &handle), kDosOk);
  EXPECT_EQ(env_.LockRegion(handle, 0, 1), kDosLockViolation);
  EXPECT_EQ(env_.LockRegion(handle, 3, 8), kDosLockViolation);
  EXPECT_EQ(env_.UnlockRegion(handle, 0, 1), kDosOk);
  EXPECT_EQ(env_.Calls(EnvOp::kLock), 2);
  EXPECT_EQ(env_.Close(handle), kDosOk);

  // The text matches only the target name. The rule fires once, so the second Rename really moves
  // the file.
  env_.Inject(Fault::Fail(EnvOp::kRename, kDosAccessDenied).OnPath("MSG001.DAT"));
  EXPECT_EQ(env_.Rename("X:\\MSG001.DIA", "X:\\MSG001.DAT"), kDosAccessDenied);
  EXPECT_EQ(env_.Rename("X:\\MSG001.DIA", "X:\\MSG001.DAT"), kDosOk);
}

TEST_F(FaultEnvTest, ClockMovesOnlyWhenToldAndAcrossMidnight) {
  SetEnv(&env_);
  LocalTime start = env_.Now();
  EXPECT_EQ(start.year, 1996);
  EXPECT_EQ(start.hour, 10);
  LocalTime t;
  t.year = 2000;
  t.month = 2;
  t.day = 28;
  t.hour = 23;
  t.minute = 59;
  t.second = 59;
  t.hundredths = 90;
  env_.SetNow(t);
  // 23:59:59.90 is 86399 s plus 900 ms, which is 86399900 ms.
  EXPECT_EQ(MillisecondsSinceMidnight(), 86399900u);
  env_.SleepMs(150);
  env_.SleepMs(200);
  EXPECT_EQ(env_.Sleeps(), (std::vector<uint32_t>{150, 200}));
  EXPECT_EQ(env_.SleptMs(), 350u);
  // Sleeping 350 ms brings the clock to 86400250 ms, past midnight: 00:00:00.25 on 29 February.
  LocalTime after = env_.Now();
  EXPECT_EQ(after.month, 2);
  EXPECT_EQ(after.day, 29);  // 2000 is a leap year
  EXPECT_EQ(after.hour, 0);
  EXPECT_EQ(after.second, 0);
  EXPECT_EQ(after.hundredths, 25);
  env_.AdvanceMs(86400000);
  after = env_.Now();
  EXPECT_EQ(after.month, 3);
  EXPECT_EQ(after.day, 1);

  // Each Now moves the clock 10 ms, so the second reading comes out 10 ms after the first.
  env_.SetAdvancePerNow(10);
  uint32_t first = MillisecondsSinceMidnight();
  EXPECT_EQ(MillisecondsSinceMidnight(), first + 10);
}

TEST_F(FaultEnvTest, RandomIsSeededAndScriptable) {
  // Every FaultEnv starts from the same fixed seed, so the two sequences match.
  FaultEnv other;
  std::vector<uint32_t> a, b;
  for (int i = 0; i < 5; ++i) {
    a.push_back(env_.Random(200));
    b.push_back(other.Random(200));
  }
  EXPECT_EQ(a, b);
  // Queued values are reduced modulo the range: 7 stays 7 and 205 becomes 5. After that the queue
  // is empty, and a range of 0 gives 0.
  env_.QueueRandom({7, 205});
  EXPECT_EQ(env_.Random(200), 7u);
  EXPECT_EQ(env_.Random(200), 5u);
  EXPECT_EQ(env_.Random(0), 0u);
  env_.SeedRandom(42);
  other.SeedRandom(42);
  EXPECT_EQ(env_.Random(1000), other.Random(1000));
}

TEST_F(FaultEnvTest, VariablesOverrideTheProcessEnvironment) {
  // Set in the real process environment, so the first GetEnv reaches the wrapped Env. It is
  // removed again at the end.
  setenv("CORVALE_FAULT_VAR", "host", 1);
  std::string value;
  ASSERT_TRUE(env_.GetEnv("CORVALE_FAULT_VAR", &value));
  EXPECT_EQ(value, "host");
  env_.SetVariable("CORVALE_FAULT_VAR", "test");
  ASSERT_TRUE(env_.GetEnv("CORVALE_FAULT_VAR", &value));
  EXPECT_EQ(value, "test");
  env_.UnsetVariable("CORVALE_FAULT_VAR");
  EXPECT_FALSE(env_.GetEnv("CORVALE_FAULT_VAR", &value));
  unsetenv("CORVALE_FAULT_VAR");
}

// ---- power cuts ----------------------------------------------------------------

std::string Written(FaultEnv& env, int handle, uint32_t at, const std::string& bytes) {
  // Seeks before writing so each write lands at its own offset, and returns the bytes for use in
  // expectations.
  uint32_t done = 0;
  EXPECT_EQ(env.Seek(handle, at), kDosOk);
  EXPECT_EQ(env.Write(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &done), kDosOk);
  return bytes;
}

TEST_F(FaultEnvTest, PowerCutKeepsWhatWasCommittedAndWhatTheRuleKeeps) {
  struct Case {
    const char* name;
    FaultEnv::KeepRule keep;
    std::string after;
  };
  // The file is "0123456789" and the writes, in order 1 to 4, are AB at 2, CD at 4, EF at 6 and xy
  // at 10. Under "torn", each write keeps only its first byte: A, C, E and x.
  const Case cases[] = {
      {"none", FaultEnv::KeepNone(), "0123456789"},
      {"all", FaultEnv::KeepAll(), "01ABCDEF89xy"},
      {"first", [](const FaultEnv::UnsyncedWrite& w) { return w.order == 1 ? w.size : 0u; },
       "01AB456789"},
      {"torn", [](const FaultEnv::UnsyncedWrite& w) { return w.size / 2; }, "01A3C5E789x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Recreating the file and calling TrackCommits again restarts tracking, so no case inherits
    // the previous one's pending writes.
    CreateWith("X:\\p.dat", "0123456789");
    env_.TrackCommits();
    int handle = -1;
    ASSERT_EQ(env_.Open("X:\\p.dat", Access::kReadWrite, &handle), kDosOk);
    Written(env_, handle, 2, "AB");
    Written(env_, handle, 4, "CD");
    Written(env_, handle, 6, "EF");
    Written(env_, handle, 10, "xy");
    env_.PowerCut(c.keep);
    uint32_t done = 0;
    EXPECT_EQ(env_.Write(handle, "z", 1, &done), kDosNotReady);
    // Close reports kDosNotReady while the power is off, but still closes the handle, so the next
    // case leaks nothing.
    EXPECT_EQ(env_.Close(handle), kDosNotReady);
    env_.PowerOn();
    EXPECT_EQ(drive_.ReadFile("p.dat"), c.after);
  }
}

TEST_F(FaultEnvTest, CommitMakesWritesSurviveAndCutPowerAtCountsWritesAndCommits) {
  CreateWith("X:\\c.dat", "abcdef");
  env_.TrackCommits();
  // Counted calls: write X is 1, the commit is 2, write Y is 3, and write Z is 4, which cuts the
  // power before it is done. Only X was committed, so Y is lost.
  env_.CutPowerAt(4);
  int handle = -1;
  ASSERT_EQ(env_.Open("X:\\c.dat", Access::kReadWrite, &handle), kDosOk);
  Written(env_, handle, 0, "X");           // 1
  EXPECT_EQ(env_.Commit(handle), kDosOk);  // 2
  Written(env_, handle, 1, "Y");           // 3: lost
  uint32_t done = 0;
  EXPECT_EQ(env_.Write(handle, "Z", 1, &done), kDosNotReady);  // 4: the cut
  EXPECT_TRUE(env_.powered_off());
  EXPECT_EQ(env_.TrackedCalls(), 4u);
  EXPECT_EQ(env_.Close(handle), kDosNotReady);
  env_.PowerOn();
  EXPECT_EQ(drive_.ReadFile("c.dat"), "Xbcdef");
}

TEST_F(FaultEnvTest, PowerCutFollowsRenamesAndUndoesTruncation) {
  CreateWith("X:\\old.dat", "keep me");
  env_.TrackCommits();
  int handle = -1;
  ASSERT_EQ(env_.Create("X:\\new.tmp", &handle), kDosOk);
  Written(env_, handle, 0, "fresh");
  ASSERT_EQ(env_.Close(handle), kDosOk);
  ASSERT_EQ(env_.Rename("X:\\new.tmp", "X:\\new.dat"), kDosOk);
  // Create truncates old.dat without a commit, so PowerCut brings back the "keep me" it held when
  // tracking started. new.dat keeps its renamed name, but its uncommitted "fresh" is dropped.
  ASSERT_EQ(env_.Create("X:\\old.dat", &handle), kDosOk);  // truncated, not committed
  ASSERT_EQ(env_.Close(handle), kDosOk);
  env_.PowerCut();
  env_.PowerOn();
  EXPECT_EQ(drive_.ReadFile("new.dat"), "");  // the name stays, the contents are lost
  EXPECT_EQ(drive_.ReadFile("old.dat"), "keep me");
}

}  // namespace
}  // namespace platform
