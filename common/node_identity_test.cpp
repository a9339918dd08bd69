/*
 * Tests the pool record in memory, the reading of WCNODEID, AUTONODE.DAT on a scratch drive, node
 * selection and StopEngine. A record holds one byte per node, node n at index n-1; as the cases
 * show, value 1 marks a pool node and 3 a taken one. Disk tests run on a FaultEnv that injects
 * refused opens and records sleeps. Tests that end the run do so inside EXPECT_EXIT, in a child
 * process, and the parent checks the file afterwards.
 */
#include "common/node_identity.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/board.h"
#include "common/frame.h"
#include "isam/isam.h"
#include "platform/fault_env.h"
#include "platform/testing/case_name.h"
#include "platform/testing/scratch_drive.h"

namespace corvale {
namespace {

using platform::testing::PrintTo;

// RecordStarting({3}, 1) is a full pool with node 1 taken: byte 0 is 3 and every other byte is 1.
AutoNodeRecord RecordStarting(std::vector<uint8_t> first, uint8_t rest) {
  AutoNodeRecord record;
  record.fill(rest);
  std::copy(first.begin(), first.end(), record.begin());
  return record;
}

// ---- the table in memory --------------------------------------------------------------------

struct ModeCase {
  const char* name;
  AutoNodeRecord before;
  AutoNodeMode mode;
  // node_in is *node before the call, read by check and give-back; node_out must equal it unless a
  // take succeeds.
  uint16_t node_in;
  AutoNodeOutcome outcome;
  uint16_t node_out;
  AutoNodeRecord after;
};

// Take skips bytes 0, 2 and 3, so {0, 2, 1} yields node 3 and sets that byte to 3; with no free
// pool byte nothing changes. Check conflicts only on a pool byte (node 5 with byte 2 passes), and
// give-back keeps only the pool bit, so 0xFE becomes 0.
const ModeCase kModeCases[] = {
    {"TakeSkipsTakenNodes", RecordStarting({3, 3, 1}, 1), AutoNodeMode::kTake, 0,
     AutoNodeOutcome::kDone, 3, RecordStarting({3, 3, 3}, 1)},
    {"TakeSkipsNodesOutsideThePool", RecordStarting({0, 2, 1}, 1), AutoNodeMode::kTake, 0,
     AutoNodeOutcome::kDone, 3, RecordStarting({0, 2, 3}, 1)},
    {"TakeFromAFreshTable", RecordStarting({}, 1), AutoNodeMode::kTake, 0, AutoNodeOutcome::kDone,
     1, RecordStarting({3}, 1)},
    {"TakeTheLastNode", RecordStarting({}, 3), AutoNodeMode::kTake, 0, AutoNodeOutcome::kNoFreeNode,
     0, RecordStarting({}, 3)},
    {"NoPoolAtAll", RecordStarting({}, 0), AutoNodeMode::kTake, 0, AutoNodeOutcome::kNoFreeNode, 0,
     RecordStarting({}, 0)},
    {"CheckNodeOutsideThePool", RecordStarting({1, 1, 1, 1, 0}, 1), AutoNodeMode::kCheck, 5,
     AutoNodeOutcome::kDone, 5, RecordStarting({1, 1, 1, 1, 0}, 1)},
    {"CheckNodeOfThePool", RecordStarting({}, 1), AutoNodeMode::kCheck, 5,
     AutoNodeOutcome::kConflict, 5, RecordStarting({}, 1)},
    {"CheckNodeTakenButNotInPool", RecordStarting({0, 0, 0, 0, 2}, 0), AutoNodeMode::kCheck, 5,
     AutoNodeOutcome::kDone, 5, RecordStarting({0, 0, 0, 0, 2}, 0)},
    {"GiveBackKeepsOnlyThePoolBit", RecordStarting({3, 3, 3}, 1), AutoNodeMode::kGiveBack, 3,
     AutoNodeOutcome::kDone, 3, RecordStarting({3, 3, 1}, 1)},
    {"GiveBackClearsOtherBits", RecordStarting({0xFE}, 1), AutoNodeMode::kGiveBack, 1,
     AutoNodeOutcome::kDone, 1, RecordStarting({0}, 1)},
};

class ModeCases : public ::testing::TestWithParam<ModeCase> {};

// Works on a copy so each case starts from its own record, then checks the outcome, the node and
// every byte.
TEST_P(ModeCases, Apply) {
  const ModeCase& c = GetParam();
  AutoNodeRecord record = c.before;
  uint16_t node = c.node_in;
  EXPECT_EQ(ApplyAutoNodeMode(&record, c.mode, &node), c.outcome);
  EXPECT_EQ(node, c.node_out);
  EXPECT_EQ(record, c.after);
}

INSTANTIATE_TEST_SUITE_P(Table, ModeCases, ::testing::ValuesIn(kModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only index 249 is free, so the scan must reach the end and give node 250.
TEST(AutoNodeModes, LastNodeOfThePoolIsTaken) {
  AutoNodeRecord record;
  record.fill(3);
  record[249] = 1;
  uint16_t node = 0;
  EXPECT_EQ(ApplyAutoNodeMode(&record, AutoNodeMode::kTake, &node), AutoNodeOutcome::kDone);
  EXPECT_EQ(node, 250);
  EXPECT_EQ(record[249], 3);
}

// Leading blanks pass but trailing text does not ("5x" gives 0); negative and above-250 values
// come back as they are for SelectNodeId to refuse, and an overlong number still compares above
// 250.
TEST(NodeIdText, WholeNumbersOnly) {
  EXPECT_EQ(NodeIdFromText(std::nullopt), 0);
  EXPECT_EQ(NodeIdFromText(""), 0);
  EXPECT_EQ(NodeIdFromText("abc"), 0);
  EXPECT_EQ(NodeIdFromText("5x"), 0);
  EXPECT_EQ(NodeIdFromText("0"), 0);
  EXPECT_EQ(NodeIdFromText("5"), 5);
  EXPECT_EQ(NodeIdFromText(" 7"), 7);
  EXPECT_EQ(NodeIdFromText("250"), 250);
  EXPECT_EQ(NodeIdFromText("251"), 251);
  EXPECT_EQ(NodeIdFromText("-3"), -3);
  EXPECT_GT(NodeIdFromText("99999999999999999999999"), 250);
}

// ---- the table on disk and the engine start -------------------------------------------------

class NodeFilesTest : public ::testing::Test {
 protected:
  // A located, networked board with automatic nodes and home X:; cases that need other facts
  // change facts_ and call SetBoardForTesting again.
  void SetUp() override {
    platform::SetEnv(&env_);
    facts_.located = true;
    facts_.home_dir = "X:";
    facts_.network_kind = 2;
    facts_.auto_node = true;
    SetBoardForTesting(facts_);
  }
  void TearDown() override { platform::SetEnv(nullptr); }
  static void Start() {
    static char name[] = "mxrptrs";
    static char a1[] = "READ", a2[] = "P.TXT", a3[] = "X";
    char* argv[] = {name, a1, a2, a3};
    StartProgram(ProgramId::kMxrPtrs, 4, argv);
  }
  static std::string Bytes(const AutoNodeRecord& record) {
    return std::string(record.begin(), record.end());
  }
  static void ExpectFailure(const Status& status, int code, std::string_view text) {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.failure().kind, Failure::Kind::kFatal);
    EXPECT_EQ(status.failure().code, code);
    EXPECT_EQ(status.failure().text, text);
  }

  // Makes X the working directory, so relative paths such as the ifstream in the completion work
  // reach the file in X:.
  platform::testing::ScratchDrive drive_{'X', platform::testing::ScratchCwd::kEnter};
  platform::FaultEnv env_;
  BoardFacts facts_;
};

// A missing file is created as a full pool and node 1 is taken; give-back restores the full-pool
// record and clears the auto-node flag.
TEST_F(NodeFilesTest, MissingTableIsCreatedWithItsRecordAndNodeOneTaken) {
  ASSERT_TRUE(AutoNodeTable(AutoNodeMode::kTake).ok());
  EXPECT_EQ(NodeNumber(), 1);
  EXPECT_TRUE(AutoNodeTaken());
  EXPECT_EQ(drive_.ReadFile("AUTONODE.DAT"), Bytes(RecordStarting({3}, 1)));
  ASSERT_TRUE(AutoNodeTable(AutoNodeMode::kGiveBack).ok());
  EXPECT_FALSE(AutoNodeTaken());
  EXPECT_EQ(drive_.ReadFile("AUTONODE.DAT"), Bytes(RecordStarting({}, 1)));
}

// WCNODEID 5 with automatic nodes on checks node 5 against a newly created full pool; the conflict
// comes before any update, but the created file already holds a whole record.
TEST_F(NodeFilesTest, ConflictOnANewTableLeavesAWholeRecord) {
  env_.SetVariable("WCNODEID", "5");
  ExpectFailure(SelectNodeId(), 255, "Cannot use selected Node ID due to an autonode conflict.");
  EXPECT_EQ(drive_.ReadFile("AUTONODE.DAT"), Bytes(RecordStarting({}, 1)));
}

// 249 bytes is one short of a record: the read fails with 100, nothing is written and the file is
// closed again.
TEST_F(NodeFilesTest, ShortTableIsAnIoError) {
  drive_.WriteFile("AUTONODE.DAT", std::string(249, '\1'));
  ExpectFailure(AutoNodeTable(AutoNodeMode::kTake), 100, "I/O Error accessing X:\\AUTONODE.DAT.");
  EXPECT_EQ(drive_.ReadFile("AUTONODE.DAT"), std::string(249, '\1'));
  EXPECT_EQ(env_.Calls(platform::EnvOp::kClose), env_.Calls(platform::EnvOp::kOpen));
}

// Each of three refusals waits 300..599 ms; the fourth open succeeds and takes node 3.
TEST_F(NodeFilesTest, RefusedOpenIsWaitedFor) {
  drive_.WriteFile("AUTONODE.DAT", Bytes(RecordStarting({3, 3, 1}, 1)));
  env_.Inject(platform::Fault::Fail(platform::EnvOp::kOpen, platform::kDosAccessDenied)
                  .OnPath("AUTONODE")
                  .Times(3));
  ASSERT_TRUE(AutoNodeTable(AutoNodeMode::kTake).ok());
  EXPECT_EQ(NodeNumber(), 3);
  ASSERT_EQ(env_.Sleeps().size(), 3u);
  for (uint32_t wait : env_.Sleeps()) {
    EXPECT_GE(wait, kAutoNodeWaitMs);
    EXPECT_LT(wait, kAutoNodeWaitMs + kAutoNodeWaitRandomMs);
  }
  EXPECT_EQ(drive_.ReadFile("AUTONODE.DAT"), Bytes(RecordStarting({3, 3, 3}, 1)));
}

// Fifty refused opens but only 49 waits: no wait follows the last refusal, whose code 5 becomes
// the failure.
TEST_F(NodeFilesTest, OpenRefusedFiftyTimesEndsWithAccessDenied) {
  drive_.WriteFile("AUTONODE.DAT", Bytes(RecordStarting({}, 1)));
  env_.Inject(platform::Fault::Fail(platform::EnvOp::kOpen, platform::kDosAccessDenied)
                  .OnPath("AUTONODE")
                  .Always());
  ExpectFailure(AutoNodeTable(AutoNodeMode::kTake), 5,
                "Access denied -- accessing X:\\AUTONODE.DAT.");
  EXPECT_EQ(env_.Sleeps().size(), static_cast<size_t>(kAutoNodeRefusals - 1));
}

struct SelectCase {
  const char* name;
  uint8_t network_kind;
  bool auto_node;
  const char* wcnodeid;  // nullptr: unset
  int code;
  std::string_view text;
};

// A zero or unreadable WCNODEID is only an error when there is no pool to take from; values
// outside 0..250 fail even with one. Each case must fail before the engine starts.
const SelectCase kSelectFailures[] = {
    {"UnsetWithoutAutoNode", 2, false, nullptr, 255, kNoNodeIdText},
    {"EmptyWithoutAutoNode", 2, false, "", 255, kNoNodeIdText},
    {"NonNumericWithoutAutoNode", 2, false, "node5", 255, kNoNodeIdText},
    {"ZeroWithoutAutoNode", 2, false, "0", 255, kNoNodeIdText},
    {"AboveTheLastNode", 2, false, "251", 255, kNodeIdRangeText},
    {"AboveTheLastNodeWithAutoNode", 2, true, "300", 255, kNodeIdRangeText},
    {"Negative", 2, true, "-1", 255, kNodeIdRangeText},
    // Network kinds 3 to 8 reach the engine, which refuses them.
    {"KindTheEngineRefuses", 3, false, "4", 10310, "BTree Isam Error"},
};

class SelectFailures : public NodeFilesTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(SelectFailures, AreFatal) {
  const SelectCase& c = GetParam();
  facts_.network_kind = c.network_kind;
  facts_.auto_node = c.auto_node;
  SetBoardForTesting(facts_);
  if (c.wcnodeid != nullptr) {
    env_.SetVariable("WCNODEID", c.wcnodeid);
  } else {
    env_.UnsetVariable("WCNODEID");
  }
  ExpectFailure(SelectNodeId(), c.code, c.text);
  EXPECT_FALSE(EngineStarted());
  if (!c.auto_node) {
    EXPECT_EQ(drive_.ReadFile("AUTONODE.DAT"), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SelectFailures, ::testing::ValuesIn(kSelectFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// WCNODEID 77 and the file are ignored on a single-user board; the child exits with 4, 1 or 2 to
// name the failed check, and with 0 when node 1, engine station 1 and no open were all seen.
TEST_F(NodeFilesTest, SingleUserBoardRunsAsNodeOneWithoutTheTable) {
  facts_.network_kind = 0;
  SetBoardForTesting(facts_);
  env_.SetVariable("WCNODEID", "77");
  drive_.WriteFile("AUTONODE.DAT", Bytes(RecordStarting({}, 1)));
  env_.ResetCounts();
  EXPECT_EXIT(
      {
        Start();
        if (!SelectNodeId().ok()) EndProgram(4);
        if (NodeNumber() != 1 || IsamStation != 1 || !EngineStarted()) EndProgram(1);
        if (env_.Calls(platform::EnvOp::kOpen) != 0) EndProgram(2);
        EndProgram(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(drive_.ReadFile("AUTONODE.DAT"), Bytes(RecordStarting({}, 1)));
}

// The completion work runs in the exit handler before the give-back and exits with 3 unless bytes
// 0..2 all read 3. A second exit status is accepted for the run that ends through Require; either
// way, the parent finds node 3 free again.
TEST_F(NodeFilesTest, TakenNodeIsGivenBackByTheExitHandler) {
  drive_.WriteFile("AUTONODE.DAT", Bytes(RecordStarting({3, 3, 1}, 1)));
  env_.UnsetVariable("WCNODEID");
  EXPECT_EXIT(
      {
        Start();
        SetCompletionWork([] {
          // Before the give-back: node 3 is marked taken.
          std::ifstream in("AUTONODE.DAT", std::ios::binary);
          if (in.get() != 3 || in.get() != 3 || in.get() != 3) EndProgram(3);
        });
        // The engine may refuse the network kind: the run ends either way.
        Require(SelectNodeId());
        EndProgram(0);
      },
      [](int status) {
        return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 70);
      },
      "");
  EXPECT_EQ(drive_.ReadFile("AUTONODE.DAT"), Bytes(RecordStarting({3, 3, 1}, 1)));
}

// Starts the engine directly and opens a table by hand; StopEngine must unlock it, close it and
// null the handle. The handle is static so that it outlives its registration, and it is
// unregistered so that no later test reaches it.
TEST_F(NodeFilesTest, StopEngineClosesRegisteredTables) {
  IsamStartup(0, kEngineReserve);
  ASSERT_TRUE(IsamStatus.IsamOK);
  IsamCreateTable("X:\\T", 30, 0, IsamKeyDescs{});
  static IsamFile* table = nullptr;
  IsamOpenTable(&table, "X:\\T", false, false, false, false);
  ASSERT_TRUE(IsamStatus.IsamOK);
  RegisterEngineTable(&table, TableRelease::kUnlockThenClose);
  EXPECT_TRUE(StopEngine().ok());
  EXPECT_EQ(table, nullptr);
  UnregisterEngineTable(&table);
  IsamShutdown();
  EXPECT_FALSE(IsamStatus.IsamOK);  // already shut down
}

}  // namespace
}  // namespace corvale
