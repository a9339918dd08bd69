// The sysop's check of a whole board and the repair of a message base, as
// processes on sample boards: the check never changes a byte, the repair's
// dry run and exit codes, and runs of mxrpost killed at random moments on a
// networked board, each followed by the check and, when needed, the repair.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "isam/layout.h"
#include "isam/side_lock.h"
#include "tests/base_contents.h"
#include "tests/fault_sweep.h"
#include "tests/support/run_program.h"
#include "tools/boardgen/boardgen.h"
#include "tools/mailgen/mailgen.h"
#include "tools/usergen/usergen.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;

// Every file of a directory tree with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[entry.path().string()] = testsupport::ReadFile(entry.path());
  }
  return files;
}

class BoardRepairTest : public ::testing::Test {
 protected:
  // Conferences 0 and 1 with bases, 2 without, on a networked board.
  void SetUp() override {
    boardgen::BoardSpec spec;
    spec.network_kind = 2;
    for (uint32_t n : {0u, 1u, 2u}) {
      boardgen::Conference c;
      c.position = n;
      c.name = "Area " + std::to_string(n);
      c.message_dir = "MSGS\\";
      if (n != 2) c.highest = 0;
      spec.conferences.push_back(c);
    }
    spec.levels = {{"NORMAL", {0, 1, 2}}};
    std::string error;
    ASSERT_TRUE(boardgen::WriteBoard(dir_.path(), spec, &error)) << error;
    ASSERT_EQ(usergen::WriteUserBase(dir_.File("USERS/ALLUSERS"), usergen::SampleUsers()), 0);
  }

  std::string Base(int n) const { return dir_.File("MSGS/MSG00" + std::to_string(n)); }

  void WriteMail(int count, size_t lines) {
    std::vector<mailgen::MailBlock> blocks;
    for (int i = 0; i < count; ++i) {
      mailgen::MailBlock b;
      b.to = i % 2 == 0 ? "ALL" : "Mary Ann Jones";
      b.from = "Bob Wallace";
      b.subject = "Note " + std::to_string(i);
      b.lines.assign(lines, "A line of text of a middling length, " + std::to_string(i));
      blocks.push_back(b);
    }
    testsupport::WriteFile(dir_.File("IN.TXT"), mailgen::InterchangeText(blocks));
  }

  RunOptions Options() const {
    RunOptions options;
    options.working_dir = dir_.path();
    options.set_env = {{"WCHOME", dir_.path()}, {"WCNODEID", "1"}};
    return options;
  }
  RunResult Tool(const std::vector<std::string>& args) {
    return testsupport::Run("isamtool", args, Options());
  }
  RunResult Post(int conference) {
    return testsupport::Run("mxrpost", {std::to_string(conference), "IN.TXT"}, Options());
  }

  void SetUpdateFlag(int conference) {
    const std::string name = Base(conference) + ".DAT";
    std::string dat = testsupport::ReadFile(name);
    dat[isam::layout::kDataUpdateFlag] = 1;
    testsupport::WriteFile(name, dat);
  }

  testsupport::TempDir dir_;
};

TEST_F(BoardRepairTest, BoardCheckReportsEveryTableAndChangesNothing) {
  WriteMail(30, 3);
  ASSERT_EQ(Post(0).exit_code, 0);
  const auto before = Snapshot(dir_.path());
  RunResult r = Tool({"check", "--board", dir_.path()});
  EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("MSG000: clean, 30 messages, numbers 1 to 30, status highest 30"),
            std::string::npos)
      << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("MSG001: clean, 0 messages"), std::string::npos);
  EXPECT_EQ(r.stdout_text.find("MSG002"), std::string::npos);
  EXPECT_NE(r.stdout_text.find("ALLUSERS: clean"), std::string::npos);
  EXPECT_NE(r.stdout_text.find("3 tables: 3 clean, 0 with problems, 0 unreadable"),
            std::string::npos);
  EXPECT_EQ(Snapshot(dir_.path()), before);

  // WCHOME from the environment; damage found and still nothing written.
  SetUpdateFlag(1);
  const auto damaged = Snapshot(dir_.path());
  r = Tool({"check", "--board"});
  EXPECT_EQ(r.exit_code, 1) << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("MSG001: PROBLEMS"), std::string::npos) << r.stdout_text;
  EXPECT_EQ(Snapshot(dir_.path()), damaged);

  r = Tool({"check", "--board", dir_.File("NOWHERE")});
  EXPECT_EQ(r.exit_code, 2) << r.stdout_text;
}

TEST_F(BoardRepairTest, RepairDryRunThenApplyAndItsExitCodes) {
  WriteMail(20, 3);
  ASSERT_EQ(Post(0).exit_code, 0);
  SetUpdateFlag(0);
  const std::string dat = testsupport::ReadFile(Base(0) + ".DAT");

  RunResult r = Tool({"repair", Base(0)});
  EXPECT_EQ(r.exit_code, 1) << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("found: update flag set"), std::string::npos) << r.stdout_text;
  EXPECT_EQ(testsupport::ReadFile(Base(0) + ".DAT"), dat);
  {
    // A station holding a lock keeps the repair out.
    isam::SideFileLock station;
    ASSERT_EQ(station.Acquire(Base(0) + ".DIA", 6, false), 0);
    r = Tool({"repair", "--apply", Base(0)});
    EXPECT_EQ(r.exit_code, 4) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find("another station holds a lock"), std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(Base(0) + ".DAT"), dat);
  }
  r = Tool({"repair", "--apply", Base(0)});
  EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("done: index file rebuilt: 20 messages"), std::string::npos)
      << r.stdout_text;
  EXPECT_TRUE(testsupport::PathExists(Base(0) + ".IXB"));
  EXPECT_EQ(Tool({"check", "--messages", Base(0)}).exit_code, 0);
  EXPECT_EQ(Tool({"repair", Base(0)}).exit_code, 0);
  EXPECT_EQ(Tool({"repair", Base(2)}).exit_code, 2);
}

// mxrmark and mxrptrs WRITE killed at random moments: every table opens
// clean (a journal left behind is undone by that open), and every message's
// flag and keys agree.
TEST_F(BoardRepairTest, KilledMarkingsAndPointerWritesLeaveCleanTables) {
  WriteMail(1500, 2);  // every second message to Mary Ann Jones
  ASSERT_EQ(Post(0).exit_code, 0);
  testsupport::WriteFile(dir_.File("P.TXT"), "1\r\n2\r\n3\r\n");
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string table;
    std::vector<std::string> check;
  };
  const std::vector<Case> cases = {
      {"mxrmark", {"0", "1", "65535", "Mary", "Ann", "Jones"}, Base(0), {"check", "--messages", Base(0)}},
      {"mxrptrs", {"WRITE", "P.TXT", "Mary", "Ann", "Jones"}, dir_.File("USERS/ALLUSERS"),
       {"check", dir_.File("USERS/ALLUSERS")}},
  };
  std::mt19937 random(20261215);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    int journals = 0;
    for (int kill_number = 0; kill_number < 50; ++kill_number) {
      SCOPED_TRACE(kill_number);
      {
        testsupport::RunningProgram run(c.program, c.args, Options());
        usleep(static_cast<useconds_t>(500 + random() % 40000));
        run.Signal(SIGKILL);
        run.Wait();
      }
      RunResult check = Tool(c.check);
      if (check.stdout_text.find("unreplayed journal") != std::string::npos) {
        ++journals;
        ASSERT_EQ(boardtest::OpenWithEngine(c.table), 0);
        check = Tool(c.check);
      }
      ASSERT_EQ(check.exit_code, 0) << check.stdout_text;
    }
    std::cout << c.program << ": 50 kills, " << journals
              << " with a journal the next open undid, every table clean\n";
  }
  // What the killed markings left, finished by a whole run.
  ASSERT_EQ(testsupport::Run("mxrmark", cases[0].args, Options()).exit_code, 0);
  for (const auto& m : boardtest::ReadBase(Base(0)).messages) {
    if (m.header.ToName == "MARY ANN JONES") {
      EXPECT_NE(m.header.MsgFlags & 0x0004, 0);
    }
  }
  ASSERT_EQ(Tool({"check", "--messages", Base(0)}).exit_code, 0);
}

// Without units of work (MXRPOST_UNITS=0) a kill can leave the update flag
// set or messages stored but not keyed: the repair restores such a base.
TEST_F(BoardRepairTest, KilledPlainImportsLeaveBasesTheRepairRestores) {
  WriteMail(1000, 30);
  std::mt19937 random(20261213);
  int clean = 0;
  int unopenable = 0;
  int repaired = 0;
  constexpr int kKills = 16;
  RunOptions options = Options();
  options.set_env.push_back({"MXRPOST_UNITS", "0"});
  for (int kill_number = 0; kill_number < kKills; ++kill_number) {
    SCOPED_TRACE(kill_number);
    {
      testsupport::RunningProgram post("mxrpost", {"1", "IN.TXT"}, options);
      usleep(static_cast<useconds_t>(2 + random() % 60) * 1000);
      post.Signal(SIGKILL);
      post.Wait();
    }
    const RunResult check = Tool({"check", "--messages", Base(1)});
    if (check.exit_code == 0) {
      ++clean;
      continue;
    }
    ASSERT_EQ(check.exit_code, 1) << check.stdout_text;
    if (check.stdout_text.find("update flag") != std::string::npos) ++unopenable;
    const RunResult repair = Tool({"repair", "--apply", Base(1)});
    ASSERT_EQ(repair.exit_code, 0) << check.stdout_text << repair.stdout_text;
    ++repaired;
    ASSERT_EQ(Tool({"check", "--messages", Base(1)}).exit_code, 0);
  }
  // Every stored message keyed once, numbered without a gap.
  const boardtest::BaseContents base = boardtest::ReadBase(Base(1));
  ASSERT_EQ(base.error, 0);
  for (size_t i = 0; i < base.messages.size(); ++i) {
    ASSERT_EQ(base.messages[i].header.MsgNumber, i + 1);
  }
  EXPECT_EQ(base.status.HighestNumber(), base.messages.size());
  std::cout << "plain updates: kills " << kKills << ": " << clean << " clean, " << repaired
            << " repaired (" << unopenable << " with the update flag set), "
            << base.messages.size() << " messages stored\n";
}

// With units of work (the default) a kill at any moment leaves the base as
// before a batch or after it: it opens clean (a journal left behind is
// undone by that open) and checks clean without a repair, and running the
// same command again stores every message of the file exactly once.
class KilledImportTest : public BoardRepairTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KilledImportTest, KilledImportsLeaveCleanBasesAndARerunStoresEachMessageOnce) {
  const bool network = GetParam();
  constexpr int kMessages = 500;
  WriteMail(kMessages, 20);
  std::vector<std::string> args = {"1", "IN.TXT"};
  if (network) args.push_back("/NETWORK");
  std::mt19937 random(20261214);
  int clean = 0;
  int journals = 0;
  int counts_behind = 0;
  int completed = 0;
  // Kills fall anywhere in a whole run's time, measured on another conference.
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> whole = args;
  whole[0] = "0";
  ASSERT_EQ(testsupport::Run("mxrpost", whole, Options()).exit_code, 0);
  const auto run_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start).count();
  // Rounds on a fresh base: the file run and killed until a run gets through
  // (at most six kills), then run again to its end; every message of the
  // file must then be stored exactly once.
  constexpr int kKills = 50;
  int kills = 0;
  for (int round = 0; kills < kKills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const char* ext : {".DAT", ".IX", ".DIA"}) std::remove((Base(1) + ext).c_str());
    testsupport::WriteFile(dir_.File("IN.TXT"), "");
    ASSERT_EQ(Post(1).exit_code, 0);  // an empty base: a file of no message...
    WriteMail(kMessages, 20);         // ...then the round's file
    std::remove(dir_.File("IN.TXT.MXP").c_str());
    bool round_done = false;
    for (int in_round = 0; in_round < 6 && kills < kKills; ++in_round) {
      SCOPED_TRACE(kills++);
      testsupport::RunningProgram post("mxrpost", args, Options());
      usleep(static_cast<useconds_t>(1000 + random() % (run_ms * 1000)));
      post.Signal(SIGKILL);
      // Got through before the kill: ended with 0, or killed after its
      // very last step (the record gone, every message stored).
      const bool done =
          post.Wait().exit_code == 0 ||
          (!testsupport::PathExists(dir_.File("IN.TXT.MXP")) &&
           boardtest::ReadBase(Base(1)).messages.size() == static_cast<size_t>(kMessages));
      RunResult check = Tool({"check", "--messages", Base(1)});
      if (check.stdout_text.find("unreplayed journal") != std::string::npos) {
        ++journals;
        ASSERT_EQ(boardtest::OpenWithEngine(Base(1)), 0);
        check = Tool({"check", "--messages", Base(1)});
      } else if (check.exit_code == 0) {
        ++clean;
      }
      if (boardtest::OnlyStatusCountsBehind(check.stdout_text)) {
        // Killed between a batch's commit and the write of its counts: every
        // message keyed, the counts made true by the next import.
        ++counts_behind;
      } else {
        ASSERT_EQ(check.exit_code, 0) << check.stdout_text;
      }
      if (done) {
        ++completed;
        round_done = true;
        break;
      }
    }
    const RunResult last = testsupport::Run("mxrpost", args, Options());
    ASSERT_EQ(last.exit_code, 0) << last.stdout_text;
    ASSERT_EQ(Tool({"check", "--messages", Base(1)}).exit_code, 0);
    std::map<std::string, int> stored;
    for (const auto& m : boardtest::ReadBase(Base(1)).messages) ++stored[m.header.Subject];
    // A run that got through before its kill was a whole import of its own,
    // and the last run then imported the file once more.
    ASSERT_EQ(stored.size(), static_cast<size_t>(kMessages));
    for (const auto& [subject, count] : stored) ASSERT_EQ(count, round_done ? 2 : 1) << subject;
    EXPECT_FALSE(testsupport::PathExists(dir_.File("IN.TXT.MXP")));
  }
  std::cout << (network ? "network mode: " : "") << "kills " << kills << ": " << clean
            << " clean, " << journals << " with a journal the next open undid, " << counts_behind
            << " with the status counts behind, " << completed << " runs got through first\n";
}

INSTANTIATE_TEST_SUITE_P(Imports, KilledImportTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "NetworkMode" : "LocalMode");
                         });

}  // namespace
