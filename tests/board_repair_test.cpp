// The sysop's check of a whole board and the repair of a message base, as
// processes on sample boards: the check never changes a byte, the repair's
// dry run and exit codes, and runs of mxrpost killed at random moments on a
// networked board, each followed by the check and, when needed, the repair.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/keys.h"
#include "isam/layout.h"
#include "isam/maintenance.h"
#include "tests/base_contents.h"
#include "tests/conference_records.h"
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
    spec.version = Version();
    spec.network_kind = 2;
    spec.auto_node = AutoNode();
    for (uint32_t n : {0u, 1u, 2u}) {
      std::optional<uint16_t> highest;  // conference 2 has no base
      if (n != 2) highest = 0;
      spec.conferences.push_back(
          boardtest::Conf(n, "Area " + std::to_string(n), "MSGS\\", highest));
    }
    spec.levels = {{"NORMAL", {0, 1, 2}}};
    std::string error;
    ASSERT_TRUE(boardgen::WriteBoard(dir_.path(), spec, &error)) << error;
    ASSERT_EQ(usergen::WriteUserBase(dir_.File("USERS/ALLUSERS"), usergen::SampleUsers()), 0);
  }

  virtual std::string Version() const { return "3.5"; }
  virtual bool AutoNode() const { return false; }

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

// The record of message number's first section, found through the number index.
int32_t RecordOfMessage(const std::string& base, uint16_t number) {
  int32_t record = 0;
  IsamStartup(0, 3072);
  IsamFile* table = nullptr;
  IsamOpenTable(&table, base, false, false, false, false);
  if (IsamStatus.IsamOK) {
    IsamFindKey(table, corvale::msgindex::kNumber, &record, corvale::WordToKey(number));
    IsamCloseTable(&table);
  }
  IsamShutdown();
  return record;
}

int32_t IndexFourKeyLength(const std::string& base) {
  isam::RawTable table;
  if (table.Open(base) != 0 || table.indexes().size() < 4) return 0;
  return table.indexes()[3].key_length;
}

// A message whose chain of sections is damaged: the dry run names it by its
// number; the repair saves what can be read of it to MSG000.SAL, releases its
// records and leaves a base that checks clean, and mxrpost takes the copy in.
TEST_F(BoardRepairTest, DamagedMessageIsSavedForReimportAndTheBaseChecksClean) {
  WriteMail(10, 40);  // texts of four sections
  ASSERT_EQ(Post(0).exit_code, 0);
  const boardtest::BaseContents before = boardtest::ReadBase(Base(0));
  ASSERT_EQ(before.messages.size(), 10u);
  const std::string original = before.TextOf(4);
  const int32_t first = RecordOfMessage(Base(0), 5);
  ASSERT_GT(first, 1);
  std::string dat = testsupport::ReadFile(Base(0) + ".DAT");
  namespace il = isam::layout;
  const int32_t next = il::GetI32(reinterpret_cast<const uint8_t*>(dat.data()) + first * 512 +
                                  il::VarNextOffset(512));
  ASSERT_GT(next, 1);
  dat[static_cast<size_t>(next) * 512 + il::kVarContMark] = 0x60;
  testsupport::WriteFile(Base(0) + ".DAT", dat);
  RunResult r = Tool({"check", "--messages", Base(0)});
  ASSERT_EQ(r.exit_code, 1);
  EXPECT_NE(r.stdout_text.find("message 5 (record " + std::to_string(first) + ") - record " +
                               std::to_string(first) + ": section at record "),
            std::string::npos)
      << r.stdout_text;

  r = Tool({"repair", Base(0)});
  EXPECT_EQ(r.exit_code, 1) << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("found: message 5 (record " + std::to_string(first) +
                               "): section at record " + std::to_string(next) + " is damaged"),
            std::string::npos)
      << r.stdout_text;
  EXPECT_FALSE(testsupport::PathExists(Base(0) + ".SAL"));

  r = Tool({"repair", "--apply", Base(0)});
  EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("done: message 5: its header and "), std::string::npos)
      << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("copies are in " + Base(0) + ".SAL: import them with mxrpost 0 " +
                               Base(0) + ".SAL"),
            std::string::npos)
      << r.stdout_text;
  EXPECT_EQ(Tool({"check", "--messages", Base(0)}).exit_code, 0);
  r = Tool({"check", "--board"});
  EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_EQ(Tool({"repair", Base(0)}).exit_code, 0);
  EXPECT_EQ(Tool({"interchange", Base(0) + ".SAL"}).exit_code, 0);

  r = testsupport::Run("mxrpost", {"0", Base(0) + ".SAL"}, Options());
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
  const boardtest::BaseContents after = boardtest::ReadBase(Base(0));
  ASSERT_EQ(after.messages.size(), 10u);
  const corvale::StoredMessage& copy = after.messages.back();
  EXPECT_EQ(copy.header.MsgNumber, 11);
  EXPECT_EQ(copy.header.Subject, "Note 4");
  EXPECT_EQ(copy.header.ToName, before.messages[4].header.ToName);
  const std::string text = after.TextOf(after.messages.size() - 1);
  EXPECT_GT(text.size(), 200u);
  EXPECT_LT(text.size(), original.size());
  EXPECT_EQ(text.substr(0, 200), original.substr(0, 200));
  EXPECT_EQ(Tool({"check", "--messages", Base(0)}).exit_code, 0);
}

// A 3.0 board: index 4 is the reference index (key length 4).
class Board30RepairTest : public BoardRepairTest {
 protected:
  std::string Version() const override { return "3.0"; }
};

// The repair rebuilds a 3.0 base's index in the 3.0 form, the board found
// as the programs find it; the board check and the next import agree.
TEST_F(Board30RepairTest, RepairRebuildsTheBoardsIndexForm) {
  WriteMail(12, 3);
  ASSERT_EQ(Post(0).exit_code, 0);
  ASSERT_EQ(IndexFourKeyLength(Base(0)), 4);
  const std::string elsewhere = dir_.File("ELSEWHERE");
  std::filesystem::create_directory(elsewhere);
  struct Place {
    const char* how;
    std::string working_dir;
    std::vector<std::pair<std::string, std::string>> env;
  };
  const std::vector<Place> places = {
      {"WCHOME", elsewhere, {{"WCHOME", dir_.path()}, {"PATH", "/usr/bin:/bin"}}},
      {"current directory", dir_.path(), {{"PATH", "/usr/bin:/bin"}}},
      {"PATH", elsewhere, {{"PATH", "/usr/bin:" + dir_.path()}}},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.how);
    std::filesystem::remove(Base(0) + ".IX");
    RunOptions options;
    options.working_dir = place.working_dir;
    options.set_env = place.env;
    RunResult r = testsupport::Run("isamtool", {"repair", "--apply", Base(0)}, options);
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find("board version 3.0 ("), std::string::npos) << r.stdout_text;
    EXPECT_EQ(IndexFourKeyLength(Base(0)), 4);
    r = Tool({"check", "--board"});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    // The next import keys its messages in the same form.
    r = Post(0);
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(Tool({"check", "--messages", Base(0)}).exit_code, 0);
  }
}

// Without a board, an index file to read the form from or --v30/--v35, the
// repair refuses and asks; a base of the other form is a problem of the
// board check, and the repair puts the board's form back.
TEST_F(Board30RepairTest, UnknownFormIsRefusedAndAWrongFormIsFound) {
  WriteMail(12, 3);
  ASSERT_EQ(Post(0).exit_code, 0);
  std::filesystem::remove(Base(0) + ".IX");
  const std::string dat = testsupport::ReadFile(Base(0) + ".DAT");
  const std::string elsewhere = dir_.File("ELSEWHERE");
  std::filesystem::create_directory(elsewhere);
  RunOptions nowhere;
  nowhere.working_dir = elsewhere;
  nowhere.set_env = {{"PATH", "/usr/bin:/bin"}};
  for (const bool apply : {false, true}) {
    std::vector<std::string> args = {"repair", Base(0)};
    if (apply) args.insert(args.begin() + 1, "--apply");
    const RunResult r = testsupport::Run("isamtool", args, nowhere);
    EXPECT_EQ(r.exit_code, 3) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find("index 4's form"), std::string::npos) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find("--v30 for a WildCat 3.0 board, --v35 for a 3.5 board"),
              std::string::npos)
        << r.stdout_text;
    EXPECT_EQ(testsupport::ReadFile(Base(0) + ".DAT"), dat);
    EXPECT_FALSE(testsupport::PathExists(Base(0) + ".IX"));
  }
  EXPECT_EQ(testsupport::Run("isamtool", {"repair", "--apply", "--v30", "--v35", Base(0)}, nowhere)
                .exit_code,
            3);

  // The sysop's wrong answer: a 3.5 index on the 3.0 board.
  RunResult r = testsupport::Run("isamtool", {"repair", "--apply", "--v35", Base(0)}, nowhere);
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_EQ(IndexFourKeyLength(Base(0)), 21);
  r = Tool({"check", "--board"});
  EXPECT_EQ(r.exit_code, 1) << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("index 4 has key length 21, the subject index of a 3.5 board; the "
                               "board is version 3.0"),
            std::string::npos)
      << r.stdout_text;
  // The form in the index is whole, so it serves where no board is found.
  EXPECT_EQ(testsupport::Run("isamtool", {"repair", Base(0)}, nowhere).exit_code, 0);
  r = Tool({"repair", "--apply", Base(0)});
  EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("found: index 4 is the subject index of a 3.5 board"),
            std::string::npos)
      << r.stdout_text;
  EXPECT_EQ(IndexFourKeyLength(Base(0)), 4);
  r = Tool({"check", "--board"});
  EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_EQ(Post(0).exit_code, 0);
  EXPECT_EQ(Tool({"check", "--messages", Base(0)}).exit_code, 0);
}

// A board that hands out node numbers through AUTONODE.DAT.
class AutoNodeBoardTest : public BoardRepairTest {
 protected:
  bool AutoNode() const override { return true; }
  RunOptions AutoOptions() const {
    RunOptions options;
    options.working_dir = dir_.path();
    options.set_env = {{"WCHOME", dir_.path()}};
    return options;
  }
  uint8_t NodeState(int node) const {
    return static_cast<uint8_t>(testsupport::ReadFile(dir_.File("AUTONODE.DAT")).at(node - 1));
  }
};

// A run killed with SIGKILL keeps its node taken; isamtool autonode shows it
// and frees it, and the next run takes that node again.
TEST_F(AutoNodeBoardTest, NodeOfAKilledRunIsShownAndFreed) {
  RunResult r = testsupport::Run("isamtool", {"autonode"}, AutoOptions());
  EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("automatic node selection on"), std::string::npos) << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("AUTONODE.DAT does not exist: no node number is taken"),
            std::string::npos)
      << r.stdout_text;

  WriteMail(3, 3);
  {
    // Stopped after it took its node, then killed.
    RunOptions paused = AutoOptions();
    paused.set_env.push_back({"FAULTRUN_PAUSE_OPEN", "MSG000"});
    testsupport::RunningProgram post("faultpost", {"0", "IN.TXT"}, paused);
    ASSERT_TRUE(post.WaitUntilStopped());
    post.Signal(SIGKILL);
    post.Wait();
  }
  ASSERT_EQ(NodeState(1), 3);
  ASSERT_EQ(NodeState(2), 1);

  RunOptions no_wchome = AutoOptions();
  no_wchome.set_env.clear();
  r = testsupport::Run("isamtool", {"autonode", dir_.path()}, no_wchome);
  EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("\n  node 1: taken\n  nodes 2 to 250: free\n1 node(s) taken\n"),
            std::string::npos)
      << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("isamtool autonode --free N"), std::string::npos);

  r = testsupport::Run("isamtool", {"autonode", "--free", "1"}, AutoOptions());
  EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("node 1 freed (taken, now free)"), std::string::npos)
      << r.stdout_text;
  EXPECT_EQ(NodeState(1), 1);
  const std::string table = testsupport::ReadFile(dir_.File("AUTONODE.DAT"));
  r = testsupport::Run("isamtool", {"autonode", "--free", "1"}, AutoOptions());
  EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("node 1 is not taken (free); nothing changed"), std::string::npos)
      << r.stdout_text;
  EXPECT_EQ(testsupport::ReadFile(dir_.File("AUTONODE.DAT")), table);

  // The node is the pool's first free one again: a whole run takes it and
  // gives it back.
  r = testsupport::Run("mxrpost", {"0", "IN.TXT"}, AutoOptions());
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_EQ(testsupport::ReadFile(dir_.File("AUTONODE.DAT")), table);

  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"autonode", "--free", "0"},
                                             {"autonode", "--free", "251"},
                                             {"autonode", "--free", "x"},
                                             {"autonode", "--free"},
                                             {"autonode", "--free", "1", "--free", "2"},
                                             {"autonode", "--all"},
                                             {"autonode", "A", "B"}}) {
    SCOPED_TRACE(args.back());
    r = testsupport::Run("isamtool", args, AutoOptions());
    EXPECT_EQ(r.exit_code, 3) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find("usage: isamtool autonode [--free N] [WCHOME]"),
              std::string::npos);
  }
  EXPECT_EQ(testsupport::ReadFile(dir_.File("AUTONODE.DAT")), table);
  r = testsupport::Run("isamtool", {"autonode", dir_.File("NOWHERE")}, no_wchome);
  EXPECT_EQ(r.exit_code, 2) << r.stdout_text;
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
      {"mxrmark",
       {"0", "1", "65535", "Mary", "Ann", "Jones"},
       Base(0),
       {"check", "--messages", Base(0)}},
      {"mxrptrs",
       {"WRITE", "P.TXT", "Mary", "Ann", "Jones"},
       dir_.File("USERS/ALLUSERS"),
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
            << " repaired (" << unopenable << " with the update flag set), " << base.messages.size()
            << " messages stored\n";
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
                          std::chrono::steady_clock::now() - start)
                          .count();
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
  std::cout << (network ? "network mode: " : "") << "kills " << kills << ": " << clean << " clean, "
            << journals << " with a journal the next open undid, " << counts_behind
            << " with the status counts behind, " << completed << " runs got through first\n";
}

INSTANTIATE_TEST_SUITE_P(Imports, KilledImportTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "NetworkMode" : "LocalMode");
                         });

}  // namespace
