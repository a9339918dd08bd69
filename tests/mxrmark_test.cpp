// mxrmark as a mail program runs it: a user's personal mail marked received
// on sample boards, read back through the engine and checked.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/keys.h"
#include "isam/isam.h"
#include "msgbase/message_schema.h"
#include "tests/fault_sweep.h"
#include "tests/mail_board.h"
#include "tests/support/child_run.h"

namespace {

using boardgen::SampleMessage;
using boardtest::Message;
using corvale::MsgPrivate;
using corvale::MsgReceived;
using corvale::MsgToUser;
using testsupport::RunResult;

constexpr uint16_t kPersonal = MsgToUser;

// Adds to host_base's unreceived index the entry of name and number, pointing
// at the record of message `message`: an entry that does not describe the
// message it points at.
void AddStrayUnreceivedEntry(const std::string& host_base, uint16_t message,
                             const std::string& name, uint16_t number) {
  IsamStartup(0, 3072);
  IsamFile* table = nullptr;
  IsamOpenTable(&table, host_base, false, false, false, false);
  ASSERT_TRUE(IsamStatus.IsamOK);
  int32_t record = 0;
  IsamFindKey(table, corvale::msgindex::kNumber, &record, corvale::WordToKey(message));
  EXPECT_TRUE(IsamStatus.IsamOK);
  IsamAddKey(table, corvale::msgindex::kUnreceived, record, corvale::NameNumberKey(name, number));
  EXPECT_TRUE(IsamStatus.IsamOK);
  IsamCloseTable(&table);
  IsamShutdown();
}

class MxrmarkTest : public boardtest::MailBoardTest {
 protected:
  RunResult Mark(const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return Run("mxrmark", args, env);
  }

  // Messages 1 to 16: personal mail for several spellings among public ones.
  static std::vector<SampleMessage> Mailbox() {
    std::vector<SampleMessage> m(16, Message("ALL"));
    m[4] = Message("MARY ANN JONES", "Five.\r\x1A", kPersonal);
    m[5] = Message("JOHN SMITH", "Six.\r\x1A", kPersonal);
    m[6] = Message("MARY ANN JONES", "Seven.\r\x1A", kPersonal | MsgPrivate);
    m[8] = Message("MARY ANN JONES", "Nine.\r\x1A", kPersonal | MsgReceived);
    m[11] = Message("MARY ANN JONES", "Twelve.\r\x1A", kPersonal);
    m[12] = Message("mary ann jones", "Thirteen.\r\x1A", kPersonal);
    m[13] = Message("ABCDEFGHIJKLMNOPQRSTUVWXY", "Fourteen.\r\x1A", kPersonal);
    m[14] = Message(
        "JOS\xC9 GARC\xCD"
        "A",
        "Fifteen.\r\x1A", kPersonal);
    m[15] = Message("A{B", "Sixteen.\r\x1A", kPersonal);
    return m;
  }

  // Numbers of the messages whose MsgReceived differs from the mailbox's.
  std::set<int> Changed() const {
    const boardtest::BaseContents base = boardtest::ReadBase(Base(0));
    const std::vector<SampleMessage> before = Mailbox();
    std::set<int> changed;
    EXPECT_EQ(base.messages.size(), before.size());
    for (size_t i = 0; i < base.messages.size() && i < before.size(); ++i) {
      const uint16_t was = before[i].header.MsgFlags;
      const uint16_t now = base.messages[i].header.MsgFlags;
      EXPECT_EQ(now & ~MsgReceived, was & ~MsgReceived) << "message " << i + 1;
      if (now != was) changed.insert(static_cast<int>(i + 1));
    }
    return changed;
  }
};

TEST_F(MxrmarkTest, MarksTheUsersUnreceivedMailInTheRange) {
  struct Case {
    std::vector<std::string> args;
    std::set<int> marked;
  };
  const std::vector<Case> cases = {
      {{"0", "6", "12", "Mary", "Ann", "Jones"}, {7, 12}},
      {{"0", "0", "65535", "MARY", "ANN", "JONES"}, {5, 7, 12, 13}},
      {{"0", "0", "65535", "mary", "ann", "jones"}, {5, 7, 12, 13}},
      {{"0", "0", "65535", "Mary  Ann", "Jones"}, {}},
      {{"0", "12", "6", "Mary", "Ann", "Jones"}, {}},
      {{"0", "9", "9", "Mary", "Ann", "Jones"}, {}},
      {{"0", "13", "13", "MARY", "ANN", "JONES"}, {13}},
      {{"0", "0", "65535", "abcdefghijklmnopqrstuvwxyz"}, {14}},
      {{"0", "0", "65535", "Jos\xE9",
        "Garc\xED"
        "a"},
       {15}},
      {{"0", "0", "65535", "A{B"}, {}},
      {{"0", "0", "65535", "A", "B"}, {16}},
      {{"0", "0", "65535", "Nobody"}, {}},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    Fill(0, Mailbox());
    const RunResult r = Mark(c.args);
    ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(Changed(), c.marked);
    ExpectClean(0);  // marked messages have left the unreceived index, the others kept it
  }
}

TEST_F(MxrmarkTest, ArgumentErrorsAndMissingBase) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"0", "1", "2"}, "There are less than 4 command line parameters"},
      {{"1000", "1", "2", "X"}, "Command line parameter #1 is invalid"},
      {{"0", "-1", "2", "X"}, "Command line parameter #2 is invalid"},
      {{"0", "65536", "2", "X"}, "Command line parameter #2 is invalid"},
      {{"0", "1", "x", "X"}, "Command line parameter #3 is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const RunResult r = Mark(c.args);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.stdout_text.find(c.text), std::string::npos) << r.stdout_text;
  }
  EXPECT_NE(Mark({"0", "1", "2"})
                .stdout_text.find("Usage:  MXRMARK   ConfNumber   Start#   Stop#   User Name"),
            std::string::npos);
  const RunResult missing = Mark({"2", "1", "2", "Mary"});
  EXPECT_EQ(missing.exit_code, 0);
  EXPECT_NE(missing.stdout_text.find(" opening "), std::string::npos) << missing.stdout_text;
  EXPECT_NE(Log().find("MXRTICK v2.5"), std::string::npos);
}

TEST_F(MxrmarkTest, DamagedIndexEndsTheRunWithTheEngineError) {
  Fill(0, std::vector<SampleMessage>(600, Message("MARY ANN JONES", "Hi.\r\x1A", kPersonal)));
  std::string index = testsupport::ReadFile(Base(0) + ".IX");
  ASSERT_GT(index.size(), 20000u);
  std::fill(index.begin() + static_cast<long>(index.size() / 2), index.end(), '\xFF');
  testsupport::WriteFile(Base(0) + ".IX", index);
  const RunResult r = Mark({"0", "0", "65535", "Mary", "Ann", "Jones"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.exit_code, 124);  // not stopped by the time limit
  EXPECT_NE(r.stdout_text.find(":  BTree Isam Error\n"), std::string::npos) << r.stdout_text;
}

// Entries of the unreceived index that do not describe their message (a
// damaged base) are left alone and passed: the run marks the rest and ends.
TEST_F(MxrmarkTest, EntriesThatDoNotDescribeTheirMessageAreLeftAndPassed) {
  Fill(0, Mailbox());
  // JOHN SMITH's message 6, and message 9, already received, as if they were
  // Mary Ann Jones's unreceived mail.
  AddStrayUnreceivedEntry(Base(0), 6, "MARY ANN JONES", 6);
  AddStrayUnreceivedEntry(Base(0), 9, "MARY ANN JONES", 10);
  // Run without the time limit's wrapper: a run that goes round is killed
  // itself at the harness's limit, and the test fails instead of waiting on.
  const RunResult r =
      testsupport::Run("mxrmark", {"0", "0", "65535", "Mary", "Ann", "Jones"}, Options());
  ASSERT_FALSE(r.timed_out) << "the marking went round";
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
  EXPECT_EQ(Changed(), (std::set<int>{5, 7, 12, 13}));
  const std::string problems = boardtest::BaseProblems(Base(0));
  EXPECT_NE(problems.find("6: "), std::string::npos) << problems;
  EXPECT_NE(problems.find("9: "), std::string::npos) << problems;
}

// Two stations mark the same user's mail at once: neither waits for the
// other without end, and every message ends up marked and out of the index.
TEST_F(MxrmarkTest, TwoStationsMarkingAtOnce) {
  MakeBoard(2);
  std::vector<SampleMessage> mail;
  for (int i = 0; i < 2000; ++i) {
    mail.push_back(i % 4 == 0 ? Message("ALL") : Message("MARY ANN JONES", "Hi.\r\x1A", kPersonal));
  }
  Fill(0, mail);
  std::vector<std::function<RunResult()>> nodes;
  for (const char* node : {"1", "2"}) {
    nodes.push_back([this, node] {
      return Mark({"0", "1", "65535", "Mary", "Ann", "Jones"}, {{"WCNODEID", node}});
    });
  }
  EXPECT_TRUE(testsupport::RunAtOnce(nodes));
  const boardtest::BaseContents base = boardtest::ReadBase(Base(0));
  ASSERT_EQ(base.messages.size(), 2000u);
  for (size_t i = 0; i < base.messages.size(); ++i) {
    const uint16_t expected = i % 4 == 0 ? 0 : kPersonal | MsgReceived;
    EXPECT_EQ(base.messages[i].header.MsgFlags, expected) << "message " << i + 1;
  }
  ExpectClean(0);
}

// The power going at any write or commit of a marking run on a single-user
// board (whose tables reach the disk at every commit): the next open finds
// each message marked or not, its flag and its keys together, and a rerun
// marks the rest.
TEST_F(MxrmarkTest, PowerCutAnywhereLeavesEachMessageMarkedOrNot) {
  const std::vector<std::string> args = {"0", "1", "65535", "Mary", "Ann", "Jones"};
  int cuts = 0;
  for (int cut = 1;; cut += 2) {
    SCOPED_TRACE("power cut at write " + std::to_string(cut));
    Fill(0, Mailbox());
    const RunResult cut_short =
        Run("faultmark", args,
            {{"FAULTRUN_POWER_CUT", std::to_string(cut) + ":" + std::to_string(cut)}});
    if (cut_short.exit_code == 0) break;  // past the run's last write
    ++cuts;
    ASSERT_EQ(boardtest::OpenWithEngine(Base(0)), 0);
    ASSERT_EQ(boardtest::BaseProblems(Base(0)), "");
    ASSERT_EQ(Mark(args).exit_code, 0);
    for (const auto& m : boardtest::ReadBase(Base(0)).messages) {
      if (m.header.ToName == "MARY ANN JONES") {
        EXPECT_NE(m.header.MsgFlags & MsgReceived, 0) << m.header.MsgNumber;
      }
    }
    ExpectClean(0);
  }
  EXPECT_GT(cuts, 3);
  std::printf("mxrmark: %d power cuts, each message marked or not after them\n", cuts);
}

}  // namespace
