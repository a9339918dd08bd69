// isamtool repair --apply with an I/O error at each of its file calls in
// turn, and with the disk filling up at each of its writes in turn, on a base
// whose update flag is set (so that the whole index is rebuilt): every run
// that does not finish says why with exit 1 or 2, and a repair run again
// afterwards restores the base with every message as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "isam/layout.h"
#include "tests/fault_sweep.h"
#include "tests/mail_board.h"

namespace {

using boardgen::SampleMessage;
using boardtest::Message;
using testsupport::RunResult;

// The base's messages as the test compares them: number, flags and text.
std::vector<std::string> Messages(const std::string& base) {
  std::vector<std::string> out;
  const boardtest::BaseContents contents = boardtest::ReadBase(base);
  for (size_t i = 0; i < contents.messages.size(); ++i) {
    out.push_back(std::to_string(contents.messages[i].header.MsgNumber) + " " +
                  std::to_string(contents.messages[i].header.MsgFlags) + " " + contents.TextOf(i));
  }
  return out;
}

class RepairFaultTest : public boardtest::MailBoardTest {
 protected:
  // Twelve messages, two of them long, and (when asked) the update flag left set.
  void Damage(bool flag = true) {
    std::vector<SampleMessage> m(12, Message("ALL"));
    m[3] = Message("MARY ANN JONES", std::string(1400, 'x') + "\r\x1A", corvale::MsgToUser);
    m[8] = Message("JOHN SMITH", std::string(700, 'y') + "\r\x1A", corvale::MsgToUser);
    Fill(0, m);
    if (!flag) return;
    const std::string dat = Base(0) + ".DAT";
    std::string bytes = testsupport::ReadFile(dat);
    bytes[isam::layout::kDataUpdateFlag] = 1;
    testsupport::WriteFile(dat, bytes);
  }
  void Clear() {
    for (const char* f : {".IXB", "R.DAT", "R.IX", "R.DIA"}) std::remove((Base(0) + f).c_str());
  }
};

TEST_F(RepairFaultTest, RepairUnderFaults) {
  Damage(/*flag=*/false);
  const std::vector<std::string> stored = Messages(Base(0));
  ASSERT_EQ(stored.size(), 12u);
  for (const boardtest::FaultKind& kind : boardtest::FaultKinds()) {
    std::map<std::string, int> outcomes;
    int injected = 0;
    for (int n = 1; n <= 5000; ++n) {
      SCOPED_TRACE(std::string(kind.name) + " at " + std::to_string(n));
      Clear();
      Damage();
      const RunResult r =
          Run("faultisamtool", {"repair", "--apply", Base(0)}, boardtest::FaultAt(kind, n));
      ASSERT_EQ(r.signal, 0) << "crashed";
      ASSERT_NE(r.exit_code, 124) << "hung";
      if (!boardtest::Struck(r)) {
        EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
        EXPECT_EQ(boardtest::BaseProblems(Base(0)), "");
        break;
      }
      ++injected;
      const std::string state =
          boardtest::StateName(boardtest::StateOf(boardtest::BaseProblems(Base(0))));
      if (r.exit_code != 0) {
        // Said on the screen: what was left, or why the base could not be read.
        EXPECT_TRUE(r.exit_code == 1 || r.exit_code == 2) << r.exit_code << r.stdout_text;
        EXPECT_TRUE(r.stdout_text.find("left: ") != std::string::npos ||
                    r.stdout_text.find("cannot read") != std::string::npos)
            << r.stdout_text;
      }
      ++outcomes[std::string(r.exit_code == 0 ? "repaired, " : "stopped, ") + state];
      // The repair run again without the fault puts everything right.
      const RunResult again = Run("isamtool", {"repair", "--apply", Base(0)});
      ASSERT_EQ(again.exit_code, 0) << r.stdout_text << again.stdout_text;
      ASSERT_EQ(boardtest::BaseProblems(Base(0)), "") << again.stdout_text;
      ASSERT_EQ(Messages(Base(0)), stored);
      if (HasFailure()) return;
    }
    boardtest::PrintSweepFigures("repair", kind, injected, outcomes);
    EXPECT_GT(injected, 0);
  }
}

}  // namespace
