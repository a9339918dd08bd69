// Node selection, the engine start and stop, the table retries and the user
// database in real processes: nodetest drives them the way the programs do,
// MXRPTRS shows them in a program of the suite.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/case_name.h"
#include "support/run_program.h"
#include "tools/boardgen/boardgen.h"
#include "tools/usergen/usergen.h"

namespace {

using platform::testing::PrintTo;

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// Exit codes keep only the low byte, so engine error 10310 arrives as 70 (10310 - 40 * 256).
constexpr int kNoRegionLocks = 10310 & 0xFF;  // engine refused network kind 2

// Builds a 250-byte AUTONODE.DAT image: the bytes of first, then rest repeated; Record({3, 3, 1},
// 1) is 3, 3, 1 followed by 247 bytes of 1. In the cases, byte i-1 belongs to node i, and a node
// is taken where it holds 1.
std::string Record(std::vector<uint8_t> first, uint8_t rest) {
  std::string bytes(250, static_cast<char>(rest));
  for (size_t i = 0; i < first.size(); ++i) bytes[i] = static_cast<char>(first[i]);
  return bytes;
}

class NodeTest : public ::testing::Test {
 protected:
  // Kind 0 is the single-user board and kind 2 the networked one; the user base holds the sysop
  // first, then John Smith with flag word 4 preset to 0x0200.
  void MakeBoard(uint8_t network_kind, bool auto_node) {
    boardgen::BoardSpec spec = boardgen::SampleBoard();
    spec.network_kind = network_kind;
    spec.auto_node = auto_node;
    std::string error;
    ASSERT_TRUE(boardgen::WriteBoard(dir_.path(), spec, &error)) << error;
    usergen::SampleUser john;
    john.name = "John Smith";
    john.level = "NORMAL";
    john.flags = {{4, 0x0200}};
    usergen::SampleUser sysop;
    sysop.name = "Sysop";
    sysop.second_name = "The Boss";
    sysop.level = "SYSOP";
    ASSERT_EQ(usergen::WriteUserBase(dir_.File("USERS/ALLUSERS"), {sysop, john}), 0);
  }

  // WCNODEID is either set or removed, so a value from the test runner's own environment never
  // reaches the program.
  RunOptions Options(const char* wcnodeid) const {
    RunOptions options;
    options.working_dir = dir_.path();
    options.set_env = {{"WCHOME", dir_.path()}};
    if (wcnodeid != nullptr) {
      options.set_env.push_back({"WCNODEID", wcnodeid});
    } else {
      options.unset_env = {"WCNODEID"};
    }
    return options;
  }

  // Steps are nodetest commands, run in the order given.
  RunResult Node(const std::vector<std::string>& steps, const char* wcnodeid = nullptr) const {
    return testsupport::Run("nodetest", steps, Options(wcnodeid));
  }

  std::string AutoNode() const { return testsupport::ReadFile(dir_.File("AUTONODE.DAT")); }
  std::string Log() const { return testsupport::ReadFile(dir_.File("MXR.LOG")); }

  // True when a networked engine can be started here.
  bool HaveRegionLocks() const {
    // Probes as node 9; exit 70 means the engine refused network kind 2.
    return Node({"locate", "select"}, "9").exit_code != kNoRegionLocks;
  }

  TempDir dir_;
};

// ---- AUTONODE.DAT -------------------------------------------------------------------------------

struct AutoCase {
  const char* name;
  bool table;  // AUTONODE.DAT present
  std::string before;
  const char* wcnodeid;
  // Matched as a substring of stdout, so the error cases need only the start of the text.
  const char* outcome;  // the exit line, or the error text
  std::string after;
};

const AutoCase kAutoCases[] = {
    {"TakesTheFirstFreeNodeAndGivesItBack", true, Record({3, 3, 1}, 1), nullptr,
     "exit: node 3 auto 1", Record({3, 3, 1}, 1)},
    {"GivenNodeOutsideThePool", true, Record({1, 1, 1, 1, 0}, 1), "5", "exit: node 5 auto 0",
     Record({1, 1, 1, 1, 0}, 1)},
    {"GivenNodeOfThePool", true, Record({}, 1), "5",
     "Error    255:  Cannot use selected Node ID due to an autonode conflict.", Record({}, 1)},
    {"NewTableFirstNode", false, "", nullptr, "exit: node 1 auto 1", Record({}, 1)},
    {"NewTableGivenNode", false, "", "5",
     "Error    255:  Cannot use selected Node ID due to an autonode conflict.", Record({}, 1)},
    {"NoPool", true, Record({}, 0), nullptr,
     "Error    255:  Unable to select an automatic Node ID.", Record({}, 0)},
    {"AllTaken", true, Record({}, 3), "", "Error    255:  Unable to select an automatic Node ID.",
     Record({}, 3)},
    {"ShortTable", true, std::string(100, '\1'), nullptr, "Error    100:  I/O Error accessing ",
     std::string(100, '\1')},
    {"NodeAboveTheTable", true, Record({}, 1), "251",
     "Error    255:  WCNODEID is out of range, use a Node ID from 1 to 250.", Record({}, 1)},
};

class AutoCases : public NodeTest, public ::testing::WithParamInterface<AutoCase> {};

TEST_P(AutoCases, SelectOnAnAutoNodeBoard) {
  const AutoCase& c = GetParam();
  MakeBoard(2, true);
  // Removed first because the board builder may write a table; cases without one must start with
  // none.
  std::remove(dir_.File("AUTONODE.DAT").c_str());
  if (c.table) testsupport::WriteFile(dir_.File("AUTONODE.DAT"), c.before);
  const RunResult r = Node({"locate", "select"}, c.wcnodeid);
  EXPECT_NE(r.stdout_text.find(c.outcome), std::string::npos) << r.stdout_text;
  const bool selected = std::string(c.outcome).rfind("exit:", 0) == 0;
  if (selected) {
    // Without region locks the engine start fails after the node was chosen;
    // the exit handler gives the node back all the same.
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == kNoRegionLocks) << r.exit_code;
  } else {
    EXPECT_NE(r.exit_code, 0);
  }
  // A chosen node is given back, a failure leaves the table as it was, and a missing table is
  // created with every byte 1, even when selection then fails.
  EXPECT_EQ(AutoNode(), c.after);
}

INSTANTIATE_TEST_SUITE_P(Tables, AutoCases, ::testing::ValuesIn(kAutoCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NodeTest, NodeStaysTakenUntilTheEndOfTheRun) {
  MakeBoard(2, true);
  testsupport::WriteFile(dir_.File("AUTONODE.DAT"), Record({3, 3, 1, 1}, 1));
  // While the run lasts, node 3's byte reads 3; after the exit it is back to 1.
  const RunResult r = Node({"locate", "autonode", "0", "show-autonode", "end", "0"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_text, "node 3\nautonode 3 3 3 1\nexit: node 3 auto 1\n");
  EXPECT_EQ(AutoNode(), Record({3, 3, 1, 1}, 1));
}

TEST_F(NodeTest, SingleUserBoardIsNodeOneAndLeavesTheTableAlone) {
  MakeBoard(0, true);
  testsupport::WriteFile(dir_.File("AUTONODE.DAT"), Record({}, 0));
  // A single-user board ignores WCNODEID, even invalid or missing, and is always node 1.
  for (const char* wcnodeid : {"77", "0", "abc", static_cast<const char*>(nullptr)}) {
    const RunResult r = Node({"locate", "select"}, wcnodeid);
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(r.stdout_text, "node 1\nexit: node 1 auto 0\n");
  }
  EXPECT_EQ(AutoNode(), Record({}, 0));
}

TEST_F(NodeTest, WcnodeidOnANetworkedBoardWithoutAutoNode) {
  MakeBoard(2, false);
  struct Case {
    const char* value;
    const char* text;
  };
  // Missing, empty, non-numeric and zero count as not defined; 65537 is out of range rather than
  // wrapping to 1 in 16 bits.
  for (const Case& c : {Case{nullptr, "WCNODEID is not defined, use the SET command."},
                        Case{"", "WCNODEID is not defined, use the SET command."},
                        Case{"five", "WCNODEID is not defined, use the SET command."},
                        Case{"0", "WCNODEID is not defined, use the SET command."},
                        Case{"251", "WCNODEID is out of range, use a Node ID from 1 to 250."},
                        Case{"65537", "WCNODEID is out of range, use a Node ID from 1 to 250."}}) {
    const RunResult r = Node({"locate", "select"}, c.value);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.stdout_text, "\nError    255:  " + std::string(c.text) + "\nexit: node 0 auto 0\n");
  }
  // Without auto node no table is created.
  EXPECT_FALSE(testsupport::PathExists(dir_.File("AUTONODE.DAT")));
  // 250 is the upper end of the accepted range.
  const RunResult r = Node({"locate", "select"}, "250");
  EXPECT_NE(r.stdout_text.find("exit: node 250 auto 0"), std::string::npos);
}

TEST_F(NodeTest, MxrptrsGivesItsAutomaticNodeBack) {
  MakeBoard(2, true);
  testsupport::WriteFile(dir_.File("AUTONODE.DAT"), Record({3, 3, 1}, 1));
  RunOptions options = Options(nullptr);
  // No WCNODEID on an auto-node board: mxrptrs takes node 3 from the table and must give it back.
  const RunResult r = testsupport::Run("mxrptrs", {"READ", "P.TXT", "Sysop"}, options);
  EXPECT_TRUE(r.exit_code == 0 || r.exit_code == kNoRegionLocks) << r.stdout_text;
  EXPECT_EQ(AutoNode(), Record({3, 3, 1}, 1));
}

// ---- table retries ------------------------------------------------------------------------------

TEST_F(NodeTest, MissingTableIsOpenedThreeTimesThenReported) {
  MakeBoard(0, false);
  const std::string name = dir_.File("NOPE");
  // With the fake clock, waits are counted and summed instead of slept.
  const RunResult r = Node({"fake-clock", "locate", "select", "open", name});
  EXPECT_EQ(r.exit_code, 0);
  // Three attempts, each followed by a wait of 200 to 399 ms on the test clock.
  const std::string expected = "node 1\n\n  Error   9903 opening " + name +
                               "\n  BTree Isam Error.\nexit: node 1 auto 0 waits 3 slept ";
  ASSERT_EQ(r.stdout_text.substr(0, expected.size()), expected) << r.stdout_text;
  // Three waits of 200 to 399 ms sum to 600 to 1197, hence the bound below 1200.
  const int slept = std::stoi(r.stdout_text.substr(expected.size()));
  EXPECT_GE(slept, 600);
  EXPECT_LT(slept, 1200);
  const std::string log = Log();
  EXPECT_NE(log.find("  Error   9903 opening " + name + "\r\n  BTree Isam Error.\r\n"),
            std::string::npos)
      << log;
  // The log opens with the MXRSYNC banner.
  EXPECT_EQ(log.find("MXRSYNC v2.5  --  "), 0u);
}

TEST_F(NodeTest, MissingUserDatabase) {
  MakeBoard(0, false);
  for (const char* ext : {".DAT", ".IX", ".DIA"})
    std::remove(dir_.File(std::string("USERS/ALLUSERS") + ext).c_str());
  // In "log" mode a missing base is logged and the run goes on; in "fatal" mode it ends with 9903
  // & 0xFF, which is 175.
  RunResult r = Node({"fake-clock", "locate", "select", "userbase", "log"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_text, "node 1\nuserbase not open\nexit: node 1 auto 0 waits 0 slept 0\n");
  EXPECT_NE(Log().find("\r\n  ALLUSERS: BTree Isam Error 9903\r\n"), std::string::npos) << Log();
  r = Node({"fake-clock", "locate", "select", "userbase", "fatal"});
  EXPECT_EQ(r.exit_code, 9903 & 0xFF);
  EXPECT_EQ(
      r.stdout_text,
      "node 1\n\nError   9903:  ALLUSERS: BTree Isam Error\nexit: node 1 auto 0 waits 0 slept 0\n");
}

TEST_F(NodeTest, UsersAreFoundAndMarked) {
  MakeBoard(0, false);
  // Lookup ignores case but not word order, and the second name "The Boss" finds the sysop at
  // record 1. Word 4 was preset, so its mark is already set; word 3 is marked once, and an
  // uppercase name then finds it set.
  const RunResult r =
      Node({"locate", "select",   "userbase",   "log",   "find", "1",          "John Smith",
            "find",   "1",        "john smith", "find",  "1",    "Smith John", "find",
            "4",      "The Boss", "mark",       "1",     "4",    "John Smith", "mark",
            "1",      "3",        "John Smith", "mark",  "1",    "3",          "JOHN SMITH",
            "mark",   "4",        "3",          "Nobody"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_text,
            "node 1\nuserbase open\nfound 2\nfound 2\nnot found\nfound 1\n"
            "already set\nmarked\nalready set\nnot found\nexit: node 1 auto 0\n");
  corvale::UserRecord john;
  ASSERT_EQ(usergen::ReadUserRecordByName(dir_.File("USERS/ALLUSERS"), "John Smith", &john), 0);
  EXPECT_EQ(john.FlagWord(3), 0x0200);
  EXPECT_EQ(john.FlagWord(4), 0x0200);
}

// ---- busy tables (region locks between stations)
// -------------------------------------------------

TEST_F(NodeTest, BusyUserDatabaseIsTriedAThousandTimes) {
  MakeBoard(2, false);
  // Skipped where the engine cannot start a networked board.
  if (!HaveRegionLocks()) GTEST_SKIP() << "the engine has no region locks yet";
  // Locks are refused before the base opens, so the open fails after 1000 waits and exits with
  // 10355 & 0xFF, which is 115.
  const RunResult r = Node(
      {"fake-clock", "refuse-locks", "ALLUSERS", "locate", "select", "userbase", "fatal"}, "4");
  EXPECT_EQ(r.exit_code, 10355 & 0xFF);
  EXPECT_NE(r.stdout_text.find("Error  10355:  ALLUSERS: BTree Isam Error\n"), std::string::npos);
  EXPECT_NE(r.stdout_text.find("waits 1000 "), std::string::npos) << r.stdout_text;
}

TEST_F(NodeTest, RefusedLockIsReportedAfterAThousandAttempts) {
  MakeBoard(2, false);
  if (!HaveRegionLocks()) GTEST_SKIP() << "the engine has no region locks yet";
  // Here the base is already open, so only the write lock fails; error 10330 is reported and
  // logged, but the run ends with 0.
  const RunResult r = Node({"fake-clock", "locate", "select", "userbase", "fatal", "refuse-locks",
                            "ALLUSERS", "lock", "write"},
                           "4");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.stdout_text.find("\nALLUSERS: 10330:  BTree Isam Error\n"), std::string::npos)
      << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("waits 1000 "), std::string::npos);
  EXPECT_NE(Log().find("\r\n  ALLUSERS: 10330:  BTree Isam Error\r\n"), std::string::npos);
}

TEST_F(NodeTest, MxrptrsWaitsForAnotherNodesWriteLock) {
  MakeBoard(2, false);
  if (!HaveRegionLocks()) GTEST_SKIP() << "the engine has no region locks yet";
  const std::string ready = dir_.File("READY");
  RunResult holder;
  // Node 7 takes the write lock, creates READY, holds the lock for 1000, then unlocks.
  std::thread other([&] {
    holder = Node({"locate", "select", "userbase", "fatal", "lock", "write", "touch", ready, "hold",
                   "1000", "unlock"},
                  "7");
  });
  RunOptions options = Options("8");
  // Start only once the other node holds the lock.
  const RunResult waiting = testsupport::Run("nodetest", {"await", ready}, options);
  const RunResult r = testsupport::Run("mxrptrs", {"READ", "P.TXT", "John", "Smith"}, options);
  // Joined before holder is checked, since the thread writes it.
  other.join();
  EXPECT_EQ(waiting.exit_code, 0);
  EXPECT_EQ(holder.exit_code, 0) << holder.stdout_text;
  EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
  // A successful read leaves five CR LF lines in P.TXT.
  EXPECT_EQ(testsupport::SplitCrLfLines(testsupport::ReadFile(dir_.File("P.TXT"))).size(), 5u);
}

}  // namespace
