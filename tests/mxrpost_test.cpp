// mxrpost as a mail program runs it: interchange files imported into the
// bases of sample boards, read back through the engine and checked.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/user_record.h"
#include "isam/layout.h"
#include "tests/base_contents.h"
#include "tests/conference_records.h"
#include "tests/fault_sweep.h"
#include "tests/support/child_run.h"
#include "tests/support/run_program.h"
#include "tools/boardgen/boardgen.h"
#include "tools/mailgen/mailgen.h"
#include "tools/usergen/usergen.h"

namespace {

using boardtest::BaseContents;
using boardtest::ReadBase;
using mailgen::MailBlock;
using testsupport::RunOptions;
using testsupport::RunResult;

MailBlock Mail(std::string to, std::vector<std::string> lines = {"Hello there."}) {
  MailBlock b;
  b.to = std::move(to);
  b.from = "Bob Wallace";
  b.subject = "Greetings";
  b.lines = std::move(lines);
  return b;
}

std::vector<MailBlock> ManyMails(int count) {
  std::vector<MailBlock> blocks;
  for (int i = 0; i < count; ++i) {
    MailBlock b = Mail(i % 3 == 0 ? "ALL" : "Mary Ann Jones", {"Message " + std::to_string(i)});
    b.number = static_cast<uint16_t>(i + 1);
    blocks.push_back(b);
  }
  return blocks;
}

class MxrpostTest : public ::testing::Test {
 protected:
  // Every test starts from this default board. Tests that need another network kind, message limit
  // or highest number call MakeBoard again, and it writes the new board over the same directory.
  void SetUp() override { MakeBoard(Spec()); }

  // Conference 0 (base with HighestNumber 10, limit given), 1 (no base yet),
  // 2 (line limit 10), on a board of the given network kind.
  static boardgen::BoardSpec Spec(uint8_t network_kind = 0, uint16_t limit = 0,
                                  uint16_t highest = 10) {
    // Only conference 0 gets the limit and the highest number. Conference 2 always starts at
    // HighestNumber 0 with a line limit, and conference 1 has no base until an import makes one.
    // One level gives access to all three conferences.
    boardgen::BoardSpec spec;
    spec.network_kind = network_kind;
    spec.conferences = {boardtest::Conf(0, "Main Board", "MSGS\\", highest),
                        boardtest::Conf(1, "New Area"),
                        boardtest::Conf(2, "Short Lines", "MSGS\\", 0)};
    spec.conferences[0].message_limit = limit;
    spec.conferences[2].max_lines = 10;
    spec.levels = {{"NORMAL", {0, 1, 2}}};
    return spec;
  }

  void MakeBoard(const boardgen::BoardSpec& spec) {
    std::string error;
    // ASSERT inside a void helper leaves only MakeBoard, not the calling test, so a test keeps
    // running after a failed board write.
    ASSERT_TRUE(boardgen::WriteBoard(dir_.path(), spec, &error)) << error;
    std::vector<usergen::SampleUser> users = usergen::SampleUsers();
    ASSERT_EQ(usergen::WriteUserBase(UserBase(), users), 0);
  }

  std::string UserBase() const { return dir_.File("USERS/ALLUSERS"); }
  std::string Base(int conference) const {
    return dir_.File("MSGS/MSG00" + std::to_string(conference));
  }

  // Tests name the default IN.TXT on the command line; a second name lets two inputs exist side by
  // side for concurrent or mixed runs.
  void WriteInput(const std::vector<MailBlock>& blocks, const std::string& name = "IN.TXT") {
    testsupport::WriteFile(dir_.File(name), mailgen::InterchangeText(blocks));
  }

  // Each override removes any entry with the same name before it is appended. So {"WCNODEID", "3"}
  // replaces the default "1" instead of leaving both in the environment.
  RunOptions Options(std::vector<std::pair<std::string, std::string>> env = {}) const {
    RunOptions options;
    options.working_dir = dir_.path();
    options.set_env = {{"WCHOME", dir_.path()}, {"MXRLOG", "1"}, {"WCNODEID", "1"}};
    for (auto& [name, value] : env) {
      std::erase_if(options.set_env, [&](const auto& e) { return e.first == name; });
      options.set_env.emplace_back(name, value);
    }
    return options;
  }

  RunResult Post(const std::vector<std::string>& args,
                 std::vector<std::pair<std::string, std::string>> env = {}) {
    return testsupport::Run("mxrpost", args, Options(std::move(env)));
  }

  // The log is read again on every call, so it holds all runs in this directory so far unless a
  // test clears it first.
  std::string Log() const { return testsupport::ReadFile(dir_.File("MXR.LOG")); }

  void ExpectClean(int conference) {
    EXPECT_EQ(boardtest::BaseProblems(Base(conference)), "") << "conference " << conference;
  }

  // The record is looked up by name, and its flag word at `position` is masked with kMailWaiting.
  // Nonzero means the notice is set. A failed lookup is only an expectation, so the check goes on
  // with whatever the record holds.
  uint16_t MailFlag(const std::string& name, uint32_t position) {
    corvale::UserRecord record;
    EXPECT_EQ(usergen::ReadUserRecordByName(UserBase(), name, &record), 0) << name;
    return record.FlagWord(position) & corvale::userrec::kMailWaiting;
  }

  testsupport::TempDir dir_;
};

// Conference 0 starts at HighestNumber 10, so 120 imported blocks must take 11 through 130 in
// order, whatever numbers the blocks carry.
TEST_F(MxrpostTest, ImportsEveryBlockNumberedOnAndKeyed) {
  WriteInput(ManyMails(120));
  // Reads the two bytes at offsets 57 and 58 of NODEINFO.DAT as a low-byte-first 16-bit count. It
  // gives -1 when the file is shorter than 59 bytes, so a missing file can't match added_before +
  // 120.
  auto added = [this] {
    const std::string node_info = testsupport::ReadFile(dir_.File("NODES/NODEINFO.DAT"));
    return node_info.size() < 59
               ? -1
               : static_cast<uint8_t>(node_info[57]) + 256 * static_cast<uint8_t>(node_info[58]);
  };
  const int added_before = added();
  const RunResult r = Post({"0", "IN.TXT"});
  EXPECT_EQ(added(), added_before + 120);  // the board's count of messages added
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
  const BaseContents base = ReadBase(Base(0));
  ASSERT_EQ(base.messages.size(), 120u);
  for (size_t i = 0; i < base.messages.size(); ++i) {
    // Message i was built from block i, so its text "Message i" plus CR and EOF ties number 11+i
    // to the block that produced it.
    EXPECT_EQ(base.messages[i].header.MsgNumber, 11 + i);
    EXPECT_EQ(base.TextOf(i), "Message " + std::to_string(i) + "\r\x1A");
  }
  // 130 = 10 + 120. The lowest number is 11 because the base held no messages before.
  EXPECT_EQ(base.status.HighestNumber(), 130);
  EXPECT_EQ(base.status.ActiveCount(), 120);
  EXPECT_EQ(base.status.LowestNumber(), 11);
  // A plain (non-/NETWORK) import leaves OriginTag zero-filled and writes no MXRNET0.DAT. The
  // network tests below check the opposite.
  EXPECT_EQ(base.messages[0].header.OriginTag, (std::array<char, 4>{}));
  EXPECT_NE(Log().find("Messages Imported:       120"), std::string::npos) << Log();
  EXPECT_FALSE(testsupport::PathExists(dir_.File("MXRNET0.DAT")));
  ExpectClean(0);
}

// Conference 1 has no base, so the import must create it, number its first message 1, and remove
// the temporary files it used.
TEST_F(MxrpostTest, CreatesAMissingBaseAndLeavesNoTemporaryFiles) {
  WriteInput({Mail("ALL")});
  ASSERT_EQ(Post({"1", "IN.TXT"}).exit_code, 0);
  const BaseContents base = ReadBase(Base(1));
  ASSERT_EQ(base.Numbers(), std::vector<uint16_t>{1});
  EXPECT_FALSE(testsupport::PathExists(dir_.File("MSGS/T1001.DAT")));
  EXPECT_FALSE(testsupport::PathExists(dir_.File("MSGS/T1001.IX")));
  ExpectClean(1);
}

// Each input is valid-looking only in part: nothing at all, binary bytes, a block with no end
// line, and a single 3 MiB line with no line break.
TEST_F(MxrpostTest, EmptyAndGarbageInputsStoreNothingAndLeaveTheBaseClean) {
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"empty", ""},
      {"binary", std::string("\x00\xFF\x1A\x00\xFF\r\n\xFF\r\n", 10) + std::string(5000, '\xFF')},
      {"no end line",
       "ALL\r\nBOB\r\nHi\r\n1\r\n0\r\n01/01/94\r\n10:00\r\nPUBLIC\r\nN\r\nY\r\nTEXT:\r\nhello\r\n"},
      {"long line", std::string(3 * 1024 * 1024, 'x')},
  };
  // The base is not reset between inputs. So each case also checks that the earlier ones left
  // conference 0 empty and consistent.
  for (const auto& [what, bytes] : inputs) {
    SCOPED_TRACE(what);
    testsupport::WriteFile(dir_.File("IN.TXT"), bytes);
    const RunResult r = Post({"0", "IN.TXT"});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_TRUE(ReadBase(Base(0)).messages.empty());
    ExpectClean(0);
  }
}

// A time of "1:30" makes block 2 invalid. The blocks around it must still be stored, so the second
// stored message is the third block.
TEST_F(MxrpostTest, InvalidBlockIsLoggedAndTheNextOneImported) {
  MailBlock bad = Mail("ALL", {"bad"});
  bad.time = "1:30";
  WriteInput({Mail("ALL", {"first"}), bad, Mail("ALL", {"third"})});
  ASSERT_EQ(Post({"0", "IN.TXT"}).exit_code, 0);
  const BaseContents base = ReadBase(Base(0));
  ASSERT_EQ(base.messages.size(), 2u);
  EXPECT_EQ(base.TextOf(1), "third\r\x1A");
  // The expected byte offset of block 2 is the length of the first block serialised on its own.
  const size_t second = mailgen::InterchangeText({Mail("ALL", {"first"})}).size();
  EXPECT_NE(Log().find("  Invalid message detected while importing into conference 0\r\n"
                       "  Block 2 at byte " +
                       std::to_string(second) + " of the file"),
            std::string::npos)
      << Log();
  ExpectClean(0);
}

// Conference 2 has a line limit, so 400 lines must come out as several messages. Each carries the
// subject padded to a fixed width and then "(Part n)".
TEST_F(MxrpostTest, LongTextIsSplitIntoNumberedParts) {
  std::vector<std::string> lines(400, "x");
  MailBlock block = Mail("ALL", lines);
  block.subject = "Hello";
  WriteInput({block});
  ASSERT_EQ(Post({"2", "IN.TXT"}).exit_code, 0);
  const BaseContents base = ReadBase(Base(2));
  ASSERT_GT(base.messages.size(), 2u);
  EXPECT_EQ(base.messages[0].header.Subject, "Hello            (Part 1)");
  EXPECT_EQ(base.messages[1].header.Subject, "Hello            (Part 2)");
  // First part: 19 text lines and the marker; later ones start continued-from.
  std::string first;
  for (int i = 0; i < 19; ++i) first += "x\r";
  EXPECT_EQ(base.TextOf(0), first + ">> CONTINUED IN NEXT MESSAGE -- WC3 Corvale\r\x1A");
  EXPECT_EQ(base.TextOf(1).rfind(">> CONTINUED FROM LAST MESSAGE\r", 0), 0u);
  // Each split adds exactly one message, so the log must hold one "split into two parts" line per
  // message beyond the first.
  const size_t splits = base.messages.size() - 1;
  size_t logged = 0;
  // Each search resumes one byte past the previous hit, so every occurrence is counted once.
  for (size_t at = Log().find("has been split into two parts."); at != std::string::npos;
       at = Log().find("has been split into two parts.", at + 1)) {
    ++logged;
  }
  EXPECT_EQ(logged, splits);
  ExpectClean(2);
}

// Two blocks name Mary with different case and spacing. One notice must reach her user record. The
// block already marked received must not set John's flag.
TEST_F(MxrpostTest, AddresseesAreToldOncePerBatchAndNotForReceivedMail) {
  MailBlock received = Mail("John Q Smith");
  received.received = true;
  WriteInput({Mail("Mary Ann Jones"), Mail("mary   ann jones"), received});
  // The flag starts clear, so a set flag afterwards can only come from this import.
  ASSERT_EQ(MailFlag("Mary Ann Jones", 1), 0);
  ASSERT_EQ(Post({"1", "IN.TXT"}).exit_code, 0);
  EXPECT_NE(MailFlag("Mary Ann Jones", 1), 0);
  EXPECT_EQ(MailFlag("John Q Smith", 1), 0);
  const BaseContents base = ReadBase(Base(1));
  ASSERT_EQ(base.messages.size(), 3u);
  // The stored ToName is upper-cased with single spaces, whatever the spelling in the block.
  EXPECT_EQ(base.messages[1].header.ToName, "MARY ANN JONES");
  // For a block marked received, the stored DateReceived equals its DateWritten.
  EXPECT_EQ(base.messages[2].header.DateReceived, base.messages[2].header.DateWritten);
  ExpectClean(1);
}

// Board of network kind 2. The child takes ALLUSERS' write lock as station 3, sleeps 1500, then
// unlocks. The import's notice must wait and still be written.
TEST_F(MxrpostTest, NoticeWaitsForAnotherNodesLockOnTheUserDatabase) {
  // Another station holds ALLUSERS' write lock while the import tells Mary:
  // the notice waits for it instead of being lost.
  MakeBoard(Spec(2));
  WriteInput({Mail("Mary Ann Jones")});
  testsupport::ChildRun holder = testsupport::ChildRun::Of([this] {
    RunOptions options = Options();
    options.stdin_text = "open shared\nlockwrite\nsleep 1500\nunlock\nclose\n";
    return testsupport::Run("isamtool", {"apply", "--net", "2", "--station", "3", UserBase()},
                            options);
  });
  // A 300 ms head start so the holder owns the lock before mxrpost reaches the user database. The
  // test depends on this timing.
  usleep(300 * 1000);
  const RunResult r = Post({"1", "IN.TXT"});
  // Checked only after Post returns, so the holder has certainly released the lock by then.
  const bool held = holder.Succeeded();
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_TRUE(held);
  EXPECT_NE(MailFlag("Mary Ann Jones", 1), 0);
  ExpectClean(1);
}

// 4000 realistic messages give the run enough work that the signal lands in mid-import.
TEST_F(MxrpostTest, InterruptedImportKeysWhatItStoredAndEndsWith255) {
  // Ctrl-C (SIGINT) and a process manager's SIGTERM end the run between two
  // messages; the exit work keys every message stored and the counts agree.
  MakeBoard(Spec(2));
  mailgen::MailMix mix;
  mix.count = 4000;
  testsupport::WriteFile(dir_.File("IN.TXT"),
                         mailgen::InterchangeText(mailgen::RealisticMail(mix)));
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    // The log is emptied so the "Messages Imported" line found below belongs to this run alone.
    testsupport::WriteFile(dir_.File("MXR.LOG"), "");
    // A whole import each time: resuming the last one would leave too little
    // to interrupt.
    std::filesystem::remove(dir_.File("IN.TXT.MXP"));
    const size_t before = ReadBase(Base(1)).messages.size();
    testsupport::RunningProgram run("mxrpost", {"1", "IN.TXT"}, Options());
    // The signal is sent only once the program has installed its handler. The 20 ms wait then lets
    // it get into importing.
    ASSERT_TRUE(run.WaitUntilCatching(signal));
    usleep(20 * 1000);
    run.Signal(signal);
    const RunResult r = run.Wait();
    const BaseContents base = ReadBase(Base(1));
    ASSERT_EQ(base.error, 0);
    // Exit 0 is allowed: the run may finish before the signal takes effect. Any other code must be
    // 255 with the matching message.
    if (r.exit_code != 0) {
      EXPECT_EQ(r.exit_code, 255) << r.stdout_text;
      EXPECT_NE(
          r.stdout_text.find(signal == SIGINT ? "Control-C detected." : "Terminated by SIGTERM."),
          std::string::npos)
          << r.stdout_text;
    }
    const std::string counted = "Messages Imported:       ";
    const size_t at = Log().find(counted);
    ASSERT_NE(at, std::string::npos) << Log();
    // stoi parses the digits after the label.
    const int imported = std::stoi(Log().substr(at + counted.size()));
    // Messages added since `before` must equal the logged count, so nothing was stored without
    // being counted or keyed.
    EXPECT_EQ(base.messages.size() - before, static_cast<size_t>(imported));
    ExpectClean(1);
  }
}

// Station 3 holds a read lock on conference 0's base. The import must wait for it to end rather
// than fail.
TEST_F(MxrpostTest, WaitsForAReaderOfTheBaseThenFinishes) {
  MakeBoard(Spec(2));
  WriteInput(ManyMails(60));
  RunOptions holder_options = Options({{"WCNODEID", "3"}});
  holder_options.stdin_text = "open shared\nlockread\nsleep 1500\nunlock\nclose\n";
  testsupport::RunningProgram holder("isamtool", {"apply", "--net", "2", "--station", "3", Base(0)},
                                     holder_options);
  // Two "ok" lines mean the holder has answered the open and the lock commands, so the lock is
  // held before Post starts.
  ASSERT_TRUE(holder.WaitForOutput("ok\nok\n"));
  const RunResult r = Post({"0", "IN.TXT"});
  EXPECT_EQ(holder.Wait().exit_code, 0);
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_EQ(ReadBase(Base(0)).messages.size(), 60u);
  ExpectClean(0);
}

// Limit 100, starting from 0: the first run stores 1 to 100. The second adds 101 to 150 and purges
// the oldest 50, so 51 is first.
TEST_F(MxrpostTest, PurgeKeepsTheConferenceAtItsLimit) {
  MakeBoard(Spec(0, 100, 0));
  WriteInput(ManyMails(100));
  ASSERT_EQ(Post({"0", "IN.TXT"}).exit_code, 0);
  ASSERT_EQ(ReadBase(Base(0)).messages.size(), 100u);
  WriteInput(ManyMails(50));
  ASSERT_EQ(Post({"0", "IN.TXT"}).exit_code, 0);
  const BaseContents base = ReadBase(Base(0));
  ASSERT_EQ(base.messages.size(), 100u);
  EXPECT_EQ(base.messages.front().header.MsgNumber, 51);
  EXPECT_EQ(base.status.ActiveCount(), 100);
  EXPECT_NE(Log().find("Messages Deleted:        50"), std::string::npos);
  ExpectClean(0);
}

// Marks file: four zero bytes, then the two marks both set to 11 as 16-bit words low byte first,
// then 4000 0xFF bytes.
TEST_F(MxrpostTest, NetworkMarksAndTheRenumberingFile) {
  // ExportMark 11, ImportMark 11, HighestNumber 15: local messages were
  // written since; the first block carried 12 and gets 16.
  MakeBoard(Spec(0, 0, 15));
  std::string marks(4 + 4000, '\xFF');
  marks.replace(0, 4, std::string(4, '\0'));
  marks.replace(4, 4, std::string("\x0B\x00\x0B\x00", 4));
  testsupport::WriteFile(dir_.File("MXRNET0.DAT"), marks);
  std::vector<MailBlock> blocks = ManyMails(2);
  blocks[0].number = 12;
  WriteInput(blocks);
  // The third argument names the renumbering file. It receives the shift 16 - 12 = 4 between the
  // carried and the stored number.
  const RunResult r = Post({"0", "IN.TXT", "SHIFT.TXT", "/NETWORK"});
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_EQ(testsupport::ReadFile(dir_.File("SHIFT.TXT")), "4\r\n");
  // Unlike a network import that finds no new local messages, this run leaves both marks at 11.
  EXPECT_EQ(testsupport::ReadFile(dir_.File("MXRNET0.DAT")).substr(4, 4),
            std::string("\x0B\x00\x0B\x00", 4));
  EXPECT_NE(Log().find("  New messages detected while importing to conference 0"),
            std::string::npos);
  const BaseContents base = ReadBase(Base(0));
  ASSERT_EQ(base.Numbers(), (std::vector<uint16_t>{16, 17}));
  // /NETWORK stamps the origin tag MXR0 on stored messages.
  EXPECT_EQ(base.messages[0].header.OriginTag, (std::array<char, 4>{'M', 'X', 'R', '0'}));
}

// No marks file exists beforehand, so this run creates one. With HighestNumber 40, the two blocks
// get 41 and 42.
TEST_F(MxrpostTest, NetworkImportMovesTheImportMark) {
  MakeBoard(Spec(0, 0, 40));
  WriteInput(ManyMails(2));
  ASSERT_EQ(Post({"0", "IN.TXT", "/NETWORK"}).exit_code, 0);
  const std::string marks = testsupport::ReadFile(dir_.File("MXRNET0.DAT"));
  ASSERT_EQ(marks.size(), 4004u);
  // ImportMark 43 is one past 42, the last number stored.
  EXPECT_EQ(marks.substr(4, 4), std::string("\xFF\xFF\x2B\x00", 4));  // ImportMark 43
  EXPECT_EQ(Log().find("New messages detected"), std::string::npos);
}

// HighestNumber 65535 leaves no number to give.
TEST_F(MxrpostTest, NoNumberLeftEndsWith500) {
  MakeBoard(Spec(0, 0, 65535));
  WriteInput({Mail("ALL")});
  const RunResult r = Post({"0", "IN.TXT"});
  // The process status keeps only the low 8 bits, so the program's 500 arrives as 500 & 0xFF =
  // 244.
  EXPECT_EQ(r.exit_code, 500 & 0xFF);
  EXPECT_NE(
      r.stdout_text.find("Highest possible message number has been reached in conference 000"),
      std::string::npos)
      << r.stdout_text;
  EXPECT_TRUE(ReadBase(Base(0)).messages.empty());
}

// Bad or missing arguments end with 255. A missing input file ends with 2, not 255.
TEST_F(MxrpostTest, ArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"0"}, "There are less than 2 command line parameters"},
      {{"1000", "IN.TXT"}, "Command line parameter #1 is invalid"},
      {{"x", "IN.TXT"}, "Command line parameter #1 is invalid"},
  };
  for (const Case& c : cases) {
    const RunResult r = Post(c.args);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.stdout_text.find(c.text), std::string::npos) << r.stdout_text;
  }
  const RunResult missing = Post({"0", "NOSUCH.TXT"});
  EXPECT_EQ(missing.exit_code, 2) << missing.stdout_text;
}

// Nodes 1 and 2 each import 150 blocks into the same conference at once. Conference 1 also has its
// base created during the race.
TEST_F(MxrpostTest, TwoNodesImportingAtOnceStoreEveryMessageOnce) {
  MakeBoard(Spec(2, 0, 10));
  WriteInput(ManyMails(150), "A.TXT");
  WriteInput(ManyMails(150), "B.TXT");
  for (int conference : {0, 1}) {
    SCOPED_TRACE(conference);
    std::vector<std::function<RunResult()>> nodes;
    for (const auto& [node, file] : {std::pair{"1", "A.TXT"}, std::pair{"2", "B.TXT"}}) {
      nodes.push_back([this, conference, node, file] {
        return Post({std::to_string(conference), file}, {{"WCNODEID", node}});
      });
    }
    EXPECT_TRUE(testsupport::RunAtOnce(nodes));
    const BaseContents base = ReadBase(Base(conference));
    ASSERT_EQ(base.messages.size(), 300u);
    // The 300 messages must be numbered without a gap or a repeat: 11 to 310 on conference 0, 1 to
    // 300 on the new base of conference 1.
    const uint16_t first = conference == 0 ? 11 : 1;
    for (size_t i = 0; i < base.messages.size(); ++i) {
      EXPECT_EQ(base.messages[i].header.MsgNumber, first + i);
    }
    ExpectClean(conference);
    // Neither node's temporary files may be left after both finish.
    EXPECT_FALSE(testsupport::PathExists(dir_.File("MSGS/T1001.DAT")));
    EXPECT_FALSE(testsupport::PathExists(dir_.File("MSGS/T2001.DAT")));
  }
}

}  // namespace

// A caller that gets 0 throws its input away: a run that stored nothing of
// the file never ends with it.
TEST_F(MxrpostTest, AFileThatCouldNotBeStoredNeverEndsWith0) {
  // Three failures of the run, each of which must give a nonzero code: 255 for an undefined
  // conference; 10010 & 0xFF = 26 when the base's update flag is left set; 10355 & 0xFF = 115 when
  // faultpost refuses the locks on MSG000.
  MakeBoard(Spec(2));
  WriteInput(ManyMails(3));
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    int code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"undefined conference", "mxrpost", {"7", "IN.TXT"}, {}, 255, "Conference 7 is not defined."},
      {"update flag left set", "mxrpost", {"0", "IN.TXT"}, {}, 10010, "Error  10010 opening"},
      {"locks refused past every retry",
       "faultpost",
       {"0", "IN.TXT"},
       {{"FAULTRUN_REFUSE_LOCKS", "MSG000"}},
       10355,
       "Error  10355 opening"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The board is rebuilt for each case, so the update flag set for one case does not carry into
    // the next.
    MakeBoard(Spec(2));
    // Only this case sets the byte at the data file's update-flag offset before the run.
    if (c.code == 10010) {
      std::string dat = testsupport::ReadFile(Base(0) + ".DAT");
      dat[isam::layout::kDataUpdateFlag] = 1;
      testsupport::WriteFile(Base(0) + ".DAT", dat);
    }
    const RunResult r = testsupport::Run(c.program, c.args, Options(c.env));
    EXPECT_EQ(r.exit_code, c.code & 0xFF) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find(c.text), std::string::npos) << r.stdout_text;
    // The empty-base check is not applied to the update-flag case.
    EXPECT_TRUE(ReadBase(Base(0)).messages.empty() || c.code == 10010);
  }
}

// Another station stores messages between two of our batches: the batch
// after it finds them under its lock, numbers on from them, and in network
// mode enters the new-messages state, so the next export sends exactly the
// local messages, once.
TEST_F(MxrpostTest, AnotherStationsMessagesBetweenTwoBatchesAreFoundAndSentOnce) {
  // Both marks start at 11 on a network kind 2 board with HighestNumber 10.
  MakeBoard(Spec(2, 0, 10));
  std::string marks(4 + 4000, '\xFF');
  marks.replace(0, 8, std::string("\0\0\0\0\x0B\x00\x0B\x00", 8));  // both marks 11
  testsupport::WriteFile(dir_.File("MXRNET0.DAT"), marks);
  std::vector<MailBlock> network = ManyMails(60);
  // Every block goes to Mary, so each batch ends by opening ALLUSERS to write her notice. That
  // open is where FAULTRUN_PAUSE_OPEN stops node 2.
  for (MailBlock& b : network) b.to = "Mary Ann Jones";  // a notice after every batch
  WriteInput(network, "NET.TXT");
  std::vector<MailBlock> local = ManyMails(3);
  for (MailBlock& b : local) b.subject = "Local";
  WriteInput(local, "LOCAL.TXT");

  // Node 2 stops itself when it first opens the user database: its first
  // batch is committed and its lock released.
  testsupport::RunningProgram post(
      "faultpost", {"0", "NET.TXT", "SHIFT.TXT", "/NETWORK"},
      Options({{"WCNODEID", "2"}, {"FAULTRUN_PAUSE_OPEN", "ALLUSERS"}}));
  // While node 2 is stopped after its first batch of 50 (numbers 11 to 60), node 3 stores its 3
  // local messages as 61 to 63. SIGCONT then lets node 2 go on.
  ASSERT_TRUE(post.WaitUntilStopped());
  const RunResult other = Post({"0", "LOCAL.TXT"}, {{"WCNODEID", "3"}});
  ASSERT_EQ(other.exit_code, 0) << other.stdout_text;
  post.Signal(SIGCONT);
  const RunResult r = post.Wait();
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;

  const BaseContents base = ReadBase(Base(0));
  // 63 = 60 network messages + 3 local ones.
  ASSERT_EQ(base.messages.size(), 63u);
  for (size_t i = 0; i < base.messages.size(); ++i) {
    const bool is_local = base.messages[i].header.Subject == "Local";
    EXPECT_EQ(base.messages[i].header.MsgNumber, 11 + i);
    // The locals sit at positions 50 to 52, between node 2's first batch and its remaining 10
    // messages.
    EXPECT_EQ(is_local, i >= 50 && i < 53) << i;
  }
  EXPECT_NE(Log().find("  New messages detected while importing to conference 0"),
            std::string::npos);
  // The 51st network message carried 51 and got 64.
  EXPECT_EQ(testsupport::ReadFile(dir_.File("SHIFT.TXT")), "13\r\n");
  ExpectClean(0);

  // Two exports in a row: the first must send the 3 local messages, the second none. Neither may
  // send back a network message.
  for (int round = 0; round < 2; ++round) {
    const std::string out = "OUT" + std::to_string(round) + ".TXT";
    ASSERT_EQ(testsupport::Run("mxrpull", {"0", "65535", out, "/NETWORK"}, Options()).exit_code, 0);
    const std::string text = testsupport::ReadFile(dir_.File(out));
    size_t sent = 0;
    for (size_t at = text.find("Local"); at != std::string::npos; at = text.find("Local", at + 1)) {
      ++sent;
    }
    EXPECT_EQ(sent, round == 0 ? 3u : 0u) << text;
    EXPECT_EQ(text.find("Message 5"), std::string::npos) << "a network message went back";
  }
}

// Whatever call of the run fails, running the same command again stores
// every message of the file exactly once.
TEST_F(MxrpostTest, RerunAfterAFailureAnywhereStoresEveryMessageOnce) {
  // Block 70 gets 15 long lines so conference 2's line limit splits it in two, giving 121 stored
  // messages from 120 blocks.
  std::vector<MailBlock> blocks = ManyMails(120);
  blocks[70].lines.assign(15, "A line of a message long enough to be split in two.");
  int runs = 0;
  for (uint8_t kind : {uint8_t{0}, uint8_t{2}}) {
    // FAULTRUN_CALL makes the n-th call return 31, stepping n by 9. The sweep for a board kind
    // ends at the first run where no fault struck, which means the step has passed the run's last
    // call.
    for (int call = 1;; call += 9) {
      SCOPED_TRACE(std::to_string(kind) + " at call " + std::to_string(call));
      MakeBoard(Spec(kind));
      WriteInput(blocks);
      const RunResult failed = testsupport::Run(
          "faultpost", {"2", "IN.TXT"},
          Options({{"FAULTRUN_CALL", std::to_string(call)}, {"FAULTRUN_RESULT", "31"}}));
      // The failing run must exit, not die by a signal.
      ASSERT_EQ(failed.signal, 0);
      SCOPED_TRACE(std::to_string(failed.exit_code) + failed.stdout_text + failed.stderr_text);
      const bool struck = failed.stderr_text.find("faultrun: struck") != std::string::npos;
      // A run that struck a fault but still exited 0 gets no rerun. Its base alone must already
      // hold every message once.
      if (failed.exit_code != 0) {
        // What a mail program does with a file that was not imported.
        const RunResult again = Post({"2", "IN.TXT"});
        ASSERT_EQ(again.exit_code, 0) << failed.stdout_text << again.stdout_text;
      }
      const BaseContents base = ReadBase(Base(2));
      std::map<std::string, int> seen;
      // Every block's text is distinct, and so are the two halves of the split one. A count above
      // 1 for any text means a message was stored twice.
      for (size_t i = 0; i < base.messages.size(); ++i) ++seen[base.TextOf(i)];
      ASSERT_EQ(base.messages.size(), 121u)  // one split in two
          << failed.exit_code << failed.stdout_text << failed.stderr_text;
      for (const auto& [text, count] : seen) ASSERT_EQ(count, 1) << text;
      ExpectClean(2);
      // The IN.TXT.MXP side file must be gone once the file has been fully imported.
      EXPECT_FALSE(testsupport::PathExists(dir_.File("IN.TXT.MXP")))
          << failed.exit_code << failed.stdout_text << failed.stderr_text;
      ++runs;
      if (!struck) break;
    }
  }
  std::printf("mxrpost: %d failed runs each run again\n", runs);
}

// The plain way on a single-user board writes each batch's pages and clears
// the update flag between batches.  A failed write there ends the run with
// the engine's code.  Either the exit's close wrote the base whole, and a
// rerun stores every message once, or the flag stays set and the board asks
// for a rebuild rather than reading a base that lost pages.
TEST_F(MxrpostTest, PlainWayFailingToWriteABatchEndsTheRunAndLosesNothing) {
  // MXRPOST_UNITS=0 selects the plain way. Calls are stepped by 3, and only strikes that produce
  // "Unable to write MSG002" are checked.
  const std::vector<MailBlock> blocks = ManyMails(60);
  int flush_failures = 0;
  for (int call = 1;; call += 3) {
    SCOPED_TRACE("failed write at call " + std::to_string(call));
    MakeBoard(Spec(0));
    WriteInput(blocks);
    const RunResult failed = testsupport::Run("faultpost", {"2", "IN.TXT"},
                                              Options({{"MXRPOST_UNITS", "0"},
                                                       {"FAULTRUN_CALL", std::to_string(call)},
                                                       {"FAULTRUN_RESULT", "31"}}));
    ASSERT_EQ(failed.signal, 0);
    if (failed.stderr_text.find("faultrun: struck") == std::string::npos) break;
    if (failed.stdout_text.find("Unable to write MSG002") == std::string::npos) continue;
    ++flush_failures;
    EXPECT_NE(failed.exit_code, 0) << failed.stdout_text;
    const int open = boardtest::OpenWithEngine(Base(2));
    // 10010 means the update flag stayed set. That is the accepted outcome where the board refuses
    // the base, so there is nothing to rerun.
    if (open == 10010) continue;
    ASSERT_EQ(open, 0);
    const RunResult again = Post({"2", "IN.TXT"});
    ASSERT_EQ(again.exit_code, 0) << again.stdout_text;
    const BaseContents base = ReadBase(Base(2));
    ASSERT_EQ(base.messages.size(), blocks.size());
    std::map<std::string, int> seen;
    // Incrementing in the assert stops at the first text seen twice.
    for (size_t i = 0; i < base.messages.size(); ++i) ASSERT_EQ(++seen[base.TextOf(i)], 1);
    ExpectClean(2);
  }
  // At least one struck call must have hit a batch write, or the sweep tested nothing.
  EXPECT_GT(flush_failures, 0);
}

// The power going at any write or commit of an import on a single-user board
// (whose tables reach the disk at every commit): the next open finds the
// batches committed before the cut, whole, and a rerun stores the rest,
// every message once.
TEST_F(MxrpostTest, PowerCutAnywhereLeavesWholeBatchesAndARerunStoresTheRest) {
  // A power cut at the n-th write, stepping n by 7, until a run reaches exit 0 with no cut before
  // its last write.
  const std::vector<MailBlock> blocks = ManyMails(120);
  std::map<std::string, int> outcomes;
  for (int cut = 1;; cut += 7) {
    SCOPED_TRACE("power cut at write " + std::to_string(cut));
    MakeBoard(Spec(0));
    WriteInput(blocks);
    const RunResult cut_short = testsupport::Run(
        "faultpost", {"2", "IN.TXT"},
        Options({{"FAULTRUN_POWER_CUT", std::to_string(cut) + ":" + std::to_string(cut)}}));
    ASSERT_EQ(cut_short.signal, 0);
    if (cut_short.exit_code == 0) break;  // past the run's last write
    ASSERT_EQ(boardtest::OpenWithEngine(Base(2)), 0);
    const size_t stored = ReadBase(Base(2)).messages.size();
    // Batches of 50 commit whole, so 120 messages can only be found as 0, 50, 100 or 120.
    EXPECT_TRUE(stored == 0 || stored == 50 || stored == 100 || stored == 120) << stored;
    const std::string problems = boardtest::BaseProblems(Base(2));
    // Only a cut between a commit and the status record's counts leaves them behind.
    EXPECT_TRUE(problems.empty() || problems.find("status ActiveCount") == 3) << problems;
    // The tally of stored counts and clean or behind outcomes is printed when the sweep ends.
    ++outcomes[std::to_string(stored) + (problems.empty() ? " clean" : " counts behind")];
    const RunResult again = Post({"2", "IN.TXT"});
    ASSERT_EQ(again.exit_code, 0) << again.stdout_text;
    const BaseContents base = ReadBase(Base(2));
    ASSERT_EQ(base.messages.size(), 120u);
    std::map<std::string, int> seen;
    for (size_t i = 0; i < base.messages.size(); ++i) ASSERT_EQ(++seen[base.TextOf(i)], 1);
    ExpectClean(2);
  }
  std::string figures;
  for (const auto& [outcome, count] : outcomes)
    figures += " " + outcome + ": " + std::to_string(count) + ";";
  std::printf("mxrpost power cuts, messages found after the cut:%s\n", figures.c_str());
}

// Imports that purge as much as they store reuse the records the purge
// freed: the data file stays as large as the conference's limit needs.
TEST_F(MxrpostTest, PurgingImportsKeepTheDataFileFlat) {
  // Conference 0 with limit 100 on a network kind 2 board. Blocks have 1 to 9 lines of 70 letters
  // each, so record sizes vary.
  MakeBoard(Spec(2, 100, 0));
  std::vector<MailBlock> blocks = ManyMails(240);
  for (size_t i = 0; i < blocks.size(); ++i) {
    blocks[i].lines.assign(1 + i % 9, std::string(70, static_cast<char>('a' + i % 26)));
  }
  WriteInput(blocks);
  std::vector<uintmax_t> sizes;
  for (int run = 0; run < 6; ++run) {
    // Each run imports all 240 blocks and purges back to 100, so it frees as much as it stores.
    ASSERT_EQ(Post({"0", "IN.TXT"}).exit_code, 0);
    sizes.push_back(std::filesystem::file_size(Base(0) + ".DAT"));
    ASSERT_EQ(ReadBase(Base(0)).messages.size(), 100u);
  }
  // The first run may grow the file. From the third run on, the size must not exceed the second
  // run's.
  for (size_t run = 2; run < sizes.size(); ++run) EXPECT_LE(sizes[run], sizes[1]) << run;
  std::printf("data file after each import: %ju %ju %ju %ju %ju %ju bytes\n", sizes[0], sizes[1],
              sizes[2], sizes[3], sizes[4], sizes[5]);
  ExpectClean(0);
}

// An empty file in network mode is read before anything is decided: no
// "New messages detected" although local messages wait, and the marks stay.
TEST_F(MxrpostTest, EmptyNetworkImportLogsNothingAndLeavesTheMarks) {
  // HighestNumber 15 above marks of 11 means local messages are waiting, yet an empty input must
  // leave everything as it was.
  MakeBoard(Spec(0, 0, 15));
  std::string marks(4 + 4000, '\xFF');
  marks.replace(0, 8, std::string("\0\0\0\0\x0B\x00\x0B\x00", 8));  // both marks 11
  testsupport::WriteFile(dir_.File("MXRNET0.DAT"), marks);
  testsupport::WriteFile(dir_.File("IN.TXT"), "");
  ASSERT_EQ(Post({"0", "IN.TXT", "/NETWORK"}).exit_code, 0);
  EXPECT_EQ(Log().find("New messages detected"), std::string::npos) << Log();
  // The whole marks file must stay byte-equal, not just the two marks.
  EXPECT_EQ(testsupport::ReadFile(dir_.File("MXRNET0.DAT")), marks);
}

// The crash-safe import (the default) and the plain one leave every file of
// a single-user board byte for byte the same: the unit's commit, and every
// other shortcut of the default, write what the plain way writes at each
// batch's end.  Only the log and the journals' side files differ.  Several batches and addressees
// who are users; with a purge, the index pages hold the same keys, but their unused tails keep what
// the page held when it was last written, and a purge committed as its own unit writes pages the
// plain way writes only with the next batch.
TEST_F(MxrpostTest, CrashSafeAndPlainImportsWriteTheSameFiles) {
  // Sample users' names are added to the addressees, so imports also write notices into ALLUSERS.
  // 420 and then 130 messages make several batches.
  mailgen::MailMix mix;
  mix.count = 420;
  mix.seed = 5;
  for (const usergen::SampleUser& user : usergen::SampleUsers())
    mix.extra_names.push_back(user.name);
  const std::string first = mailgen::InterchangeText(mailgen::RealisticMail(mix));
  mix.seed = 6;
  mix.count = 130;
  const std::string second = mailgen::InterchangeText(mailgen::RealisticMail(mix));

  // With no limit all 550 messages stay. With limit 400, the second import purges.
  for (const uint16_t limit : {uint16_t{0}, uint16_t{400}}) {
    SCOPED_TRACE("message limit " + std::to_string(limit));
    testsupport::TempDir safe, plain;
    for (const testsupport::TempDir* dir : {&safe, &plain}) {
      std::string error;
      ASSERT_TRUE(boardgen::WriteBoard(dir->path(), Spec(0, limit, 0), &error)) << error;
      ASSERT_EQ(usergen::WriteUserBase(dir->File("USERS/ALLUSERS"), usergen::SampleUsers()), 0);
      RunOptions options;
      options.working_dir = dir->path();
      options.set_env = {{"WCHOME", dir->path()}, {"WCNODEID", "1"}};
      // The two boards differ only in this variable.
      if (dir == &plain) options.set_env.emplace_back("MXRPOST_UNITS", "0");
      for (const std::string& input : {first, second}) {
        testsupport::WriteFile(dir->File("IN.TXT"), input);
        ASSERT_EQ(testsupport::Run("mxrpost", {"0", "IN.TXT"}, options).exit_code, 0);
      }
    }
    const std::string base = safe.File("MSGS/MSG000");
    EXPECT_EQ(ReadBase(base).messages.size(), limit == 0 ? 550u : 400u);
    EXPECT_EQ(boardtest::BaseProblems(base), "");
    size_t compared = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(safe.path())) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      // The log and .DIA side files are expected to differ. With a purge, MSG000.IX is compared by
      // its page dump below instead of byte for byte.
      if (name == "MXR.LOG" || entry.path().extension() == ".DIA") continue;
      if (limit != 0 && name == "MSG000.IX") continue;
      const std::string relative = std::filesystem::relative(entry.path(), safe.path()).string();
      const std::string a = testsupport::ReadFile(entry.path().string());
      const std::string b = testsupport::ReadFile(plain.File(relative));
      // mismatch finds the first differing byte for the failure message. The equality check itself
      // also covers different sizes.
      const auto differ = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
      EXPECT_TRUE(a == b) << relative << ": " << a.size() << " and " << b.size()
                          << " bytes, first difference at byte " << (differ.first - a.begin());
      ++compared;
    }
    // More than four files must have been compared, so a directory walk that found nothing can't
    // pass.
    EXPECT_GT(compared, 4u);
    // The page dump compares the index's keys, which must match even when unused page tails
    // differ.
    const RunResult safe_pages = testsupport::Run("isamtool", {"dump", "--pages", base}, Options());
    const RunResult plain_pages =
        testsupport::Run("isamtool", {"dump", "--pages", plain.File("MSGS/MSG000")}, Options());
    EXPECT_EQ(safe_pages.exit_code, 0);
    EXPECT_EQ(safe_pages.stdout_text, plain_pages.stdout_text);
  }
}
