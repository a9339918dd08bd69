/*
 * Tests board path handling and the NODEINFO.DAT counters. Path resolution runs through a
 * parameterized table of home, directory and expected result. The counter arithmetic runs on an
 * in-memory record. The file tests write a record onto a scratch drive reached only by host paths,
 * and install a FaultEnv that refuses opens, locks or writes on demand while counting calls and
 * sleeps. The last test encodes a MAKEWILD.DAT, points WCHOME at it and checks the facts
 * LocateBoard derives.
 */
#include "common/board.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "common/board_layout.h"
#include "platform/fault_env.h"
#include "platform/testing/scratch_drive.h"

namespace corvale {
namespace {

// ---- ResolveBoardDir ------------------------------------------------------------

struct ResolveCase {
  const char* home;
  const char* dir;
  const char* expected;  // nullptr: refused (misplaced colon)
};
void PrintTo(const ResolveCase& c, std::ostream* os) {
  *os << '"' << c.home << "\", \"" << c.dir << '"';
}

class ResolveDirTest : public ::testing::TestWithParam<ResolveCase> {};

// A refused directory only needs a false result; an accepted one must also produce exactly the
// expected path.
TEST_P(ResolveDirTest, ResolvesAgainstTheHomeDirectory) {
  const ResolveCase& c = GetParam();
  std::string resolved = "untouched";
  bool ok = ResolveDirAgainst(c.dir, c.home, &resolved);
  if (c.expected == nullptr) {
    EXPECT_FALSE(ok) << c.dir;
  } else {
    ASSERT_TRUE(ok) << c.dir;
    EXPECT_EQ(resolved, c.expected) << c.dir;
  }
}

// An empty directory or the home's own bare drive gives the home itself. Another drive, with or
// without a path, or an absolute path is kept as written. A relative or same-drive-relative path
// is appended to the home with one backslash, so C:\WC and C:USERS give C:\WC\USERS. A leading
// backslash takes only the home's drive. A colon anywhere but second place is refused, and drive
// letters are compared case by case.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolveDirTest,
    ::testing::Values(ResolveCase{"C:\\WC", "", "C:\\WC"}, ResolveCase{"C:\\WC", "C:", "C:\\WC"},
                      ResolveCase{"C:\\WC", "D:", "D:"},
                      ResolveCase{"C:\\WC", "C:\\USERS", "C:\\USERS"},
                      ResolveCase{"C:\\WC", "C:USERS", "C:\\WC\\USERS"},
                      ResolveCase{"C:\\WC", "\\USERS", "C:\\USERS"},
                      ResolveCase{"C:\\WC", "USERS", "C:\\WC\\USERS"},
                      ResolveCase{"C:\\WC", "USERS\\", "C:\\WC\\USERS\\"},
                      ResolveCase{"C:\\WC", "D:USERS", "D:USERS"},
                      ResolveCase{"C:\\WC", "c:USERS", "c:USERS"},  // letters compared as written
                      ResolveCase{"C:\\WC", "c:", "c:"}, ResolveCase{"C:\\WC", ":X", nullptr},
                      ResolveCase{"C:\\WC", "ABC:X", nullptr},
                      ResolveCase{"C:\\WC", "C:\\A:B", "C:\\A:B"},  // only the first colon counts
                      ResolveCase{"C:", "", "C:"},                  // a board in a root directory
                      ResolveCase{"C:", "USERS\\", "C:\\USERS\\"},
                      ResolveCase{"C:", "C:USERS", "C:\\USERS"},
                      ResolveCase{"C:", "\\USERS", "C:\\USERS"}));

TEST(ResolveDirTest, KeepsTheWholeResult) {
  // A home directory at a long host path must not lose the directory's end.
  std::string resolved;
  // The 66-character relative directory joined to C:\WC must give all 72 characters: five for the
  // home, one backslash and the 66.
  ASSERT_TRUE(ResolveDirAgainst(std::string(66, 'A'), "C:\\WC", &resolved));
  EXPECT_EQ(resolved, "C:\\WC\\" + std::string(66, 'A'));
}

// A trailing colon counts like a trailing backslash, so D: joins as D:MSG001, and an empty
// directory leaves the name alone.
TEST(JoinBoardPathTest, AddsABackslashOnlyWhereTheDirectoryLacksOne) {
  EXPECT_EQ(JoinBoardPath("C:\\WC\\MSGS\\", "MSG001"), "C:\\WC\\MSGS\\MSG001");
  EXPECT_EQ(JoinBoardPath("C:\\WC", "ALLUSERS"), "C:\\WC\\ALLUSERS");
  EXPECT_EQ(JoinBoardPath("D:", "MSG001"), "D:MSG001");
  EXPECT_EQ(JoinBoardPath("", "NODEINFO.DAT"), "NODEINFO.DAT");
}

// Empty entries are dropped, and each entry ending in neither backslash, slash nor colon gets a
// backslash, host entries included; the DOS list splits at semicolons and the host list at colons.
TEST(SearchPathTest, SplitsDosAndHostLists) {
  EXPECT_EQ(SearchPathDirectories("C:\\BIN;D:;E:\\X\\;;F:\\Y"),
            (std::vector<std::string>{"C:\\BIN\\", "D:", "E:\\X\\", "F:\\Y\\"}));
  EXPECT_EQ(SearchPathDirectories("C:\\BIN"), (std::vector<std::string>{"C:\\BIN\\"}));
  EXPECT_EQ(SearchPathDirectories("/usr/bin:/srv/net/::/opt"),
            (std::vector<std::string>{"/usr/bin\\", "/srv/net/", "/opt\\"}));
  EXPECT_TRUE(SearchPathDirectories("").empty());
}

// ---- node counters ------------------------------------------------------------------

std::array<uint8_t, nodeinfo::kRecordSize> NodeRecord(int32_t messages, uint16_t added) {
  // Each byte holds its own index, so any byte the update touches outside the two counters breaks
  // the whole-record comparison below.
  std::array<uint8_t, nodeinfo::kRecordSize> record{};
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i);
  PutU32(record.data() + nodeinfo::kMessageCounter, static_cast<uint32_t>(messages));
  PutU16(record.data() + nodeinfo::kAddedCounter, added);
  return record;
}

int32_t Messages(const uint8_t* record) {
  return static_cast<int32_t>(GetU32(record + nodeinfo::kMessageCounter));
}
uint16_t Added(const uint8_t* record) { return GetU16(record + nodeinfo::kAddedCounter); }

// The imported count goes into both fields and the deleted count only off the message counter:
// 100+3-1 = 102 and 40+3 = 43.
TEST(NodeCountersTest, AddsImportedLessDeletedAndCountsAdded) {
  auto record = NodeRecord(100, 40);
  ApplyNodeCounters(record.data(), 3, 1);
  EXPECT_EQ(Messages(record.data()), 102);
  EXPECT_EQ(Added(record.data()), 43);
  // Every other byte is written back as read.
  auto expected = NodeRecord(102, 43);
  EXPECT_EQ(record, expected);
}

// Sums are clamped instead of wrapping: 2147483640+20 stops at INT32_MAX, 65530+20 at 65535, and
// -2147483640-20 at INT32_MIN.
TEST(NodeCountersTest, CountersStopAtTheEndsOfTheirFields) {
  auto record = NodeRecord(2147483640, 65530);
  ApplyNodeCounters(record.data(), 20, 0);
  EXPECT_EQ(Messages(record.data()), 2147483647);
  EXPECT_EQ(Added(record.data()), 65535);

  record = NodeRecord(-2147483640, 0);
  ApplyNodeCounters(record.data(), 0, 20);
  EXPECT_EQ(Messages(record.data()), -2147483647 - 1);

  record = NodeRecord(5, 0);
  ApplyNodeCounters(record.data(), 0, 8);  // more deleted than counted: the field is signed
  EXPECT_EQ(Messages(record.data()), -3);
}

// A directory reached by host paths only (no drive), with a NODEINFO.DAT.
class NodeInfoFileTest : public ::testing::Test {
 protected:
  // Every test starts from a record with both counters at 10, and every file call it makes goes
  // through env_.
  void SetUp() override {
    auto record = NodeRecord(10, 10);
    std::ofstream(file_, std::ios::binary)
        .write(reinterpret_cast<const char*>(record.data()), record.size());
    platform::SetEnv(&env_);
  }
  void TearDown() override { platform::SetEnv(nullptr); }
  std::string Content() const { return drive_.ReadFile("NODEINFO.DAT"); }

  // drive_ must stay declared before file_, because members are built in declaration order and
  // file_'s initializer asks drive_ for the host path.
  platform::testing::ScratchDrive drive_{platform::testing::kNoDrive};
  const std::string file_ = drive_.Host("NODEINFO.DAT");
  platform::FaultEnv env_;
};

// Three refused opens, then a fourth that succeeds; each refusal is followed by a wait of 200 to
// 399 ms, and the counters go from 10/10 to 12/13.
TEST_F(NodeInfoFileTest, RetriesARefusedOpenAfterAWait) {
  env_.Inject(platform::Fault::Fail(platform::EnvOp::kOpen, platform::kDosAccessDenied)
                  .OnPath("NODEINFO")
                  .Times(3));
  EXPECT_EQ(AddToNodeCounters(file_, 3, 1), 0);
  EXPECT_EQ(env_.Calls(platform::EnvOp::kOpen), 4);
  ASSERT_EQ(env_.Sleeps().size(), 3u);
  for (uint32_t ms : env_.Sleeps()) {
    EXPECT_GE(ms, 200u);
    EXPECT_LE(ms, 399u);
  }
  std::string content = Content();
  ASSERT_EQ(content.size(), nodeinfo::kRecordSize);
  auto bytes = reinterpret_cast<const uint8_t*>(content.data());
  EXPECT_EQ(Messages(bytes), 12);
  EXPECT_EQ(Added(bytes), 13);
}

TEST_F(NodeInfoFileTest, GivesUpAfterFiftyRefusals) {
  env_.Inject(platform::Fault::Fail(platform::EnvOp::kOpen, platform::kDosAccessDenied)
                  .OnPath("NODEINFO")
                  .Always());
  EXPECT_EQ(AddToNodeCounters(file_, 1, 0), platform::kDosAccessDenied);
  EXPECT_EQ(env_.Calls(platform::EnvOp::kOpen), 50);
  EXPECT_EQ(env_.Sleeps().size(), 49u);  // no wait after the last attempt
}

// A refusal other than access denied gets the same 50 attempts but no waits.
TEST_F(NodeInfoFileTest, RetriesOtherResultsAtOnce) {
  env_.Inject(platform::Fault::Fail(platform::EnvOp::kOpen, platform::kDosTooManyOpenFiles)
                  .OnPath("NODEINFO")
                  .Always());
  EXPECT_EQ(AddToNodeCounters(file_, 1, 0), platform::kDosTooManyOpenFiles);
  EXPECT_EQ(env_.Calls(platform::EnvOp::kOpen), 50);
  EXPECT_TRUE(env_.Sleeps().empty());
}

// Two lock refusals are waited out like refused opens, and the third lock is granted.
TEST_F(NodeInfoFileTest, ChangesRecordZeroUnderItsRegionLockAndWaitsForIt) {
  env_.Inject(platform::Fault::Fail(platform::EnvOp::kLock, platform::kDosLockViolation)
                  .OnPath("NODEINFO")
                  .Times(2));
  EXPECT_EQ(AddToNodeCounters(file_, 3, 1), 0);
  EXPECT_EQ(env_.Calls(platform::EnvOp::kLock), 3);  // two refused, then granted
  EXPECT_EQ(env_.Sleeps().size(), 2u);
  const std::string changed = Content();
  EXPECT_EQ(Messages(reinterpret_cast<const uint8_t*>(changed.data())), 12);

  // Held by another node for good: given up like a refused open, the file unchanged.
  env_.RefuseLocks("NODEINFO");
  EXPECT_EQ(AddToNodeCounters(file_, 1, 0), platform::kDosLockViolation);
  EXPECT_EQ(Content(), changed);
  EXPECT_EQ(env_.Calls(platform::EnvOp::kClose), env_.Calls(platform::EnvOp::kOpen));
}

// A file shorter than one record gives 100 and is left as it was; a write cut short by the
// injected fault gives 101, and the file is still closed.
TEST_F(NodeInfoFileTest, ReportsAShortFileAndAFullDisk) {
  std::ofstream(file_, std::ios::binary | std::ios::trunc) << "short";
  EXPECT_EQ(AddToNodeCounters(file_, 1, 0), 100);
  EXPECT_EQ(Content(), "short");

  auto record = NodeRecord(1, 1);
  std::ofstream(file_, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(record.data()), record.size());
  env_.Inject(platform::Fault::Short(platform::EnvOp::kWrite, 100).OnPath("NODEINFO"));
  EXPECT_EQ(AddToNodeCounters(file_, 1, 0), 101);
  EXPECT_EQ(env_.Calls(platform::EnvOp::kClose), env_.Calls(platform::EnvOp::kOpen));
}

// UpdateNodeCounters takes the file from the board facts; a refused open becomes a soft failure
// with code 0, nothing on screen and one log line carrying the DOS result.
TEST_F(NodeInfoFileTest, FailureIsASoftOneThatOnlyLogs) {
  env_.Inject(platform::Fault::Fail(platform::EnvOp::kOpen, platform::kDosAccessDenied)
                  .OnPath("NODEINFO")
                  .Always());
  BoardFacts facts;
  facts.node_info_file = file_;
  SetBoardForTesting(facts);
  const Status status = UpdateNodeCounters(2, 0);
  ASSERT_FALSE(status.ok());
  const Failure& f = status.failure();
  EXPECT_EQ(f.kind, Failure::Kind::kSoft);
  EXPECT_EQ(f.code, 0);
  EXPECT_TRUE(f.screen_lines.empty());
  EXPECT_EQ(f.log_lines, std::vector<std::string>{
                             "Error 5: Unable to update the message counter in NODEINFO.DAT"});
}

// Zero imported and zero deleted returns success before any open.
TEST_F(NodeInfoFileTest, NothingToAddLeavesTheFileAlone) {
  BoardFacts facts;
  facts.node_info_file = file_;
  SetBoardForTesting(facts);
  EXPECT_TRUE(UpdateNodeCounters(0, 0).ok());
  EXPECT_EQ(env_.Calls(platform::EnvOp::kOpen), 0);
}

// ---- LocateBoard facts ------------------------------------------------------------------

TEST_F(NodeInfoFileTest, LocateBoardTakesTheFactsOfTheConfiguration) {
  std::array<uint8_t, makewild::kRecordSize> record{};
  BoardConfig config;
  config.version_text = "3.0";
  config.user_dir = "USERS\\";
  config.node_info_dir = "";
  config.network_kind = 9;  // beyond the known kinds: kept for the engine start to refuse
  config.flags = makewild::kAutoNodeFlag | 0x1;
  EncodeBoardConfig(config, record.data());
  std::ofstream(drive_.Host("MAKEWILD.DAT"), std::ios::binary)
      .write(reinterpret_cast<const char*>(record.data()), record.size());
  // WCHOME ends in a slash, yet home_dir must carry no trailing separator, since home_dir plus
  // "\MAKEWILD.DAT" has to equal the full path.
  env_.SetVariable("WCHOME", drive_.Root() + "/");

  ASSERT_TRUE(LocateBoard().ok());
  const BoardFacts& facts = Board();
  std::string full;
  ASSERT_EQ(env_.FullPath(drive_.Host("MAKEWILD.DAT"), &full), 0);
  EXPECT_EQ(facts.config_path, full);
  EXPECT_EQ(facts.home_dir + "\\MAKEWILD.DAT", full);
  EXPECT_FALSE(facts.is_35);
  EXPECT_EQ(facts.network_kind, 9);
  EXPECT_TRUE(facts.auto_node);
  EXPECT_EQ(facts.user_dir, facts.home_dir + "\\USERS\\");
  EXPECT_EQ(facts.node_info_file, facts.home_dir + "\\NODEINFO.DAT");
}

}  // namespace
}  // namespace corvale
