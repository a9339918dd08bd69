// mxrpull and mxrmark with an I/O error at each of their file calls in turn,
// and with the disk filling up at each of their writes in turn: every run
// that does not finish reports why with its exit code, a run that finishes
// did the whole work, and the base stays clean, or is restored by a repair,
// with no message changed but the ones the marking is for.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/fault_sweep.h"
#include "tests/mail_board.h"

namespace {

using boardgen::SampleMessage;
using boardtest::Message;
using testsupport::RunResult;

constexpr uint16_t kPersonal = corvale::MsgToUser;

// Messages 1 to 8 of conference 0, three of them personal mail of Mary Ann
// Jones not yet received, one of them long.
std::vector<SampleMessage> Mailbox() {
  std::vector<SampleMessage> m(8, Message("ALL"));
  m[1] = Message("MARY ANN JONES", "Two.\r\x1A", kPersonal);
  m[4] = Message("MARY ANN JONES", std::string(300, 'x') + "\r\x1A", kPersonal);
  m[6] = Message("MARY ANN JONES", "Seven.\r\x1A", kPersonal | corvale::MsgPrivate);
  m[7] = Message("JOHN SMITH", "Eight.\r\x1A", kPersonal);
  return m;
}

class ExportFaultTest : public boardtest::MailBoardTest {
 protected:
  struct Outcome {
    RunResult run;
    std::string problems;
    std::vector<uint16_t> flags;  // MsgFlags of messages 1 to 8
    std::string output;           // the export's file
  };

  Outcome Sweep(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& fault) {
    std::remove(File("MXR.LOG").c_str());
    std::remove(File("OUT.TXT").c_str());
    EXPECT_EQ(usergen::WriteUserBase(File("USERS/ALLUSERS"), usergen::SampleUsers()), 0);
    Fill(0, Mailbox());
    Outcome out;
    out.run = Run(program, args, fault);
    out.problems = boardtest::BaseProblems(Base(0));
    for (const auto& m : boardtest::ReadBase(Base(0)).messages)
      out.flags.push_back(m.header.MsgFlags);
    out.output = testsupport::ReadFile(File("OUT.TXT"));
    return out;
  }

  void SweepProgram(const std::string& program, const std::vector<std::string>& args) {
    const Outcome sound = Sweep(program, args, {});
    ASSERT_EQ(sound.run.exit_code, 0) << sound.run.stdout_text;
    ASSERT_EQ(sound.problems, "");
    std::vector<uint16_t> before;
    for (const SampleMessage& m : Mailbox()) before.push_back(m.header.MsgFlags);
    for (const boardtest::FaultKind& kind : boardtest::FaultKinds()) {
      std::map<std::string, int> outcomes;
      int injected = 0;
      for (int n = 1; n <= 5000; ++n) {
        SCOPED_TRACE(program + " " + kind.name + " at " + std::to_string(n));
        Outcome out = Sweep(program, args, boardtest::FaultAt(kind, n));
        const RunResult& r = out.run;
        ASSERT_EQ(r.signal, 0) << "crashed";
        ASSERT_NE(r.exit_code, 124) << "hung";
        if (!boardtest::Struck(r)) {
          EXPECT_EQ(r.exit_code, 0);
          break;
        }
        ++injected;
        if (r.exit_code != 0) {
          EXPECT_TRUE(boardtest::ReportsItsExitCode(r)) << r.exit_code << r.stdout_text;
        } else if (r.stdout_text.find(" opening ") != std::string::npos) {
          // A table that could not be opened: reported, and for these
          // programs a soft failure that ends with 0; nothing was changed.
          EXPECT_EQ(out.flags, before) << r.stdout_text;
        } else {
          // Passed over (a log line): the whole work done all the same.
          EXPECT_TRUE(out.output == sound.output) << "export differs: " << out.output.size()
                                                  << " bytes; " << r.stdout_text << r.stderr_text;
          EXPECT_EQ(out.flags, sound.flags) << r.stdout_text << r.stderr_text << out.problems;
        }
        boardtest::BaseState state = boardtest::StateOf(out.problems);
        if (state == boardtest::BaseState::kJournalPending) {
          // A marking cut short: the next open undoes its unit.
          ASSERT_EQ(boardtest::OpenWithEngine(Base(0)), 0);
          out.problems = boardtest::BaseProblems(Base(0));
          out.flags.clear();
          for (const auto& m : boardtest::ReadBase(Base(0)).messages) {
            out.flags.push_back(m.header.MsgFlags);
          }
          state = boardtest::StateOf(out.problems);
          ++outcomes["unit undone by the next open"];
        }
        EXPECT_EQ(
            state == boardtest::BaseState::kClean || state == boardtest::BaseState::kNeedsRebuild,
            true)
            << out.problems;
        ++outcomes[std::string(r.exit_code == 0 ? "completed, " : "stopped, ") +
                   boardtest::StateName(state)];
        std::vector<uint16_t> flags = out.flags;
        if (state != boardtest::BaseState::kClean) {
          ASSERT_EQ(boardtest::RepairBase(Base(0)), "") << out.problems;
          flags.clear();
          for (const auto& m : boardtest::ReadBase(Base(0)).messages) {
            flags.push_back(m.header.MsgFlags);
          }
        }
        {
          // Every message as before or as the whole run leaves it.
          ASSERT_EQ(flags.size(), before.size());
          for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_TRUE(flags[i] == before[i] || flags[i] == sound.flags[i]) << i + 1;
          }
        }
        if (HasFailure()) return;
      }
      boardtest::PrintSweepFigures(program, kind, injected, outcomes);
      EXPECT_GT(injected, 0);
    }
  }
};

TEST_F(ExportFaultTest, ExportUnderFaults) { SweepProgram("faultpull", {"0", "0", "OUT.TXT"}); }

TEST_F(ExportFaultTest, MarkingUnderFaults) {
  SweepProgram("faultmark", {"0", "0", "65535", "MARY", "ANN", "JONES"});
}

}  // namespace
