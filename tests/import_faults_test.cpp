// mxrpost with an I/O error at each of its file calls in turn, and with the
// disk filling up at each of its writes in turn: every run reports what
// stopped it, and the base it leaves checks clean or is restored by a repair,
// and then holds no message twice and every message the run counted as
// imported.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/base_contents.h"
#include "tests/conference_records.h"
#include "tests/fault_sweep.h"
#include "tests/support/run_program.h"
#include "tools/boardgen/boardgen.h"
#include "tools/mailgen/mailgen.h"
#include "tools/usergen/usergen.h"

namespace {

using boardtest::BaseContents;
using boardtest::ReadBase;
using testsupport::RunResult;

// Four messages for conference 2 (ten lines a message): one to a user (a
// mail-waiting flag to set), one long enough to be split.
std::vector<mailgen::MailBlock> Input() {
  std::vector<mailgen::MailBlock> blocks;
  for (int i = 1; i <= 4; ++i) {
    mailgen::MailBlock b;
    b.from = "Bob Wallace";
    b.to = i == 2 ? "Mary Ann Jones" : "ALL";
    b.subject = "Subject " + std::to_string(i);
    b.number = static_cast<uint16_t>(i);
    b.lines.assign(i == 3 ? 25 : 2, "Line of message " + std::to_string(i));
    blocks.push_back(b);
  }
  return blocks;
}

struct Outcome {
  RunResult run;
  std::string problems;  // the base's check ("" clean)
  BaseContents base;     // along the number index
};

class ImportFaultTest : public ::testing::Test {
 protected:
  // A fresh board with the input, then faultpost with the given variables.
  Outcome Post(const std::vector<std::pair<std::string, std::string>>& fault) {
    dir_ = std::make_unique<testsupport::TempDir>();
    boardgen::BoardSpec spec;
    boardgen::Conference c = boardtest::Conf(2, "Short Lines", "MSGS\\", 0);
    c.max_lines = 10;
    spec.conferences.push_back(c);
    spec.levels = {{"NORMAL", {2}}};
    std::string error;
    EXPECT_TRUE(boardgen::WriteBoard(dir_->path(), spec, &error)) << error;
    EXPECT_EQ(usergen::WriteUserBase(dir_->File("USERS/ALLUSERS"), usergen::SampleUsers()), 0);
    testsupport::WriteFile(dir_->File("IN.TXT"), mailgen::InterchangeText(Input()));
    testsupport::RunOptions options;
    options.working_dir = dir_->path();
    options.set_env = {{"WCHOME", dir_->path()}, {"MXRLOG", "1"}, {"WCNODEID", "1"}};
    for (const auto& entry : fault) options.set_env.push_back(entry);
    Outcome out;
    out.run = testsupport::Run("faultpost", {"2", "IN.TXT"}, options);
    out.problems = boardtest::BaseProblems(dir_->File("MSGS/MSG002"));
    out.base = ReadBase(dir_->File("MSGS/MSG002"));
    return out;
  }

  // The count the run's log gives for imported messages (-1 when none).
  int ReportedImported() const {
    const std::string log = testsupport::ReadFile(dir_->File("MXR.LOG"));
    std::smatch m;
    if (!std::regex_search(log, m, std::regex("Messages Imported: *([0-9]+)"))) return -1;
    return std::stoi(m[1]);
  }

  std::unique_ptr<testsupport::TempDir> dir_;
};

TEST_F(ImportFaultTest, EveryFaultIsReportedAndLeavesACleanBaseWithNothingTwice) {
  const Outcome sound = Post({});
  ASSERT_EQ(sound.run.exit_code, 0) << sound.run.stdout_text << sound.run.stderr_text;
  ASSERT_EQ(sound.problems, "");
  ASSERT_EQ(sound.base.messages.size(), 5u);    // two parts of message 3
  std::map<std::string, std::string> expected;  // subject -> text
  for (size_t i = 0; i < sound.base.messages.size(); ++i) {
    expected[sound.base.messages[i].header.Subject] = sound.base.TextOf(i);
  }

  for (const boardtest::FaultKind& kind : boardtest::FaultKinds()) {
    std::map<std::string, int> outcomes;
    int injected = 0;
    for (int n = 1; n <= 5000; ++n) {
      SCOPED_TRACE(std::string(kind.name) + " at " + std::to_string(n));
      Outcome out = Post(boardtest::FaultAt(kind, n));
      const RunResult& r = out.run;
      ASSERT_EQ(r.signal, 0) << "the run hung or crashed";
      if (!boardtest::Struck(r)) {
        // Past the run's last call: the whole import, as without a fault.
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(out.base.messages.size(), expected.size());
        break;
      }
      ++injected;
      if (r.exit_code != 0) {
        EXPECT_TRUE(boardtest::ReportsItsExitCode(r)) << r.exit_code << r.stdout_text;
      } else {
        // A fault the run could pass over (a log line, a user's mail flag):
        // every message stored all the same.
        EXPECT_EQ(out.base.messages.size(), expected.size()) << r.stdout_text;
      }
      boardtest::BaseState state = boardtest::StateOf(out.problems);
      if (state == boardtest::BaseState::kJournalPending) {
        // The unfinished batch is undone by the next open, as a board node's
        // would undo it.
        ASSERT_EQ(boardtest::OpenWithEngine(dir_->File("MSGS/MSG002")), 0);
        out.problems = boardtest::BaseProblems(dir_->File("MSGS/MSG002"));
        out.base = ReadBase(dir_->File("MSGS/MSG002"));
        state = boardtest::StateOf(out.problems);
        ++outcomes["unit undone by the next open"];
      }
      EXPECT_NE(state, boardtest::BaseState::kDamaged) << out.problems << r.stdout_text;
      ++outcomes[std::string(r.exit_code == 0 ? "completed, " : "stopped, ") +
                 boardtest::StateName(state)];
      // What a repair leaves of a base that is not clean.
      BaseContents base = out.base;
      if (state != boardtest::BaseState::kClean) {
        ASSERT_EQ(boardtest::RepairBase(dir_->File("MSGS/MSG002")), "") << out.problems;
        base = ReadBase(dir_->File("MSGS/MSG002"));
      }
      // Nothing stored twice, nothing but the input, and at least what the
      // run counted as imported.
      std::map<std::string, int> seen;
      for (size_t i = 0; i < base.messages.size(); ++i) {
        const std::string& subject = base.messages[i].header.Subject;
        EXPECT_EQ(++seen[subject], 1) << subject << " stored twice";
        ASSERT_TRUE(expected.count(subject)) << subject;
        EXPECT_EQ(base.TextOf(i), expected[subject]) << subject;
      }
      const int reported = ReportedImported();
      if (reported >= 0) {
        EXPECT_GE(static_cast<int>(base.messages.size()), reported) << r.stdout_text;
      }
      if (HasFailure()) return;
    }
    boardtest::PrintSweepFigures("mxrpost", kind, injected, outcomes);
    EXPECT_GT(injected, 0);
  }
}

}  // namespace
