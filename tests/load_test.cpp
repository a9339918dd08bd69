// The mail path under load on one conference of a networked board: four
// nodes importing, two exporting over and over, one marking, all at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/mail_board.h"
#include "tests/support/child_run.h"
#include "tools/mailgen/mailgen.h"

namespace boardtest {
namespace {

// With 4 importers at 250 messages each, the base must end with exactly 1000 messages.
constexpr int kImporters = 4;
constexpr int kMessagesEach = 250;
constexpr std::string_view kEndLine = "\xFF\r\n";

// The numbers (line 4) of the blocks of an export; false when a block is not
// whole (fewer than eleven header lines, no TEXT: line, no end line at the end).
bool ReadExport(const std::string& output, std::vector<int>* numbers) {
  // Walks the output block by block, each block ending at the next end line. Numbers are appended
  // to *numbers without clearing it. Empty output returns true and adds nothing, and data left
  // after the last end line returns false.
  size_t at = 0;
  while (at < output.size()) {
    const size_t end = output.find(kEndLine, at);
    if (end == std::string::npos) return false;
    const auto lines = testsupport::SplitCrLfLines(output.substr(at, end - at));
    // A block needs at least 12 lines, and its eleventh line (index 10) must be "TEXT:".
    if (lines.size() < 12 || lines[10] != "TEXT:") return false;
    numbers->push_back(std::stoi(lines[3]));
    at = end + kEndLine.size();
  }
  return true;
}

class LoadTest : public MailBoardTest {
 protected:
  // Runs program rounds times in a ChildRun. The result is 1 when a run exits nonzero and 2 when
  // an mxrpull export is not whole, not ascending, or repeats a number. Otherwise it is 0.
  testsupport::ChildRun Spawn(const std::string& program, const std::vector<std::string>& args,
                              const std::string& node, int rounds = 1) {
    return testsupport::ChildRun([&] {
      for (int i = 0; i < rounds; ++i) {
        const testsupport::RunResult r = Run(program, args, {{"WCNODEID", node}});
        if (r.exit_code != 0) return 1;
        if (program == "mxrpull") {
          std::vector<int> numbers;
          // args[2] is the output file for mxrpull, so the file just written is checked after
          // every round.
          const std::string output = testsupport::ReadFile(File(args[2]));
          if (!ReadExport(output, &numbers) || !std::is_sorted(numbers.begin(), numbers.end()) ||
              std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end()) {
            return 2;
          }
        }
      }
      return 0;
    });
  }
};

TEST_F(LoadTest, ImportsExportsAndMarkingAtOnceLoseAndRepeatNothing) {
  // Network kind 2 is used, as in the isamtool station test.
  MakeBoard(2);
  for (int node = 1; node <= kImporters; ++node) {
    std::vector<mailgen::MailBlock> blocks;
    for (int i = 0; i < kMessagesEach; ++i) {
      mailgen::MailBlock b;
      // Every third message goes to the user that mxrmark marks, so marking has work to do while
      // posting goes on.
      b.to = i % 3 == 0 ? "MARY ANN JONES" : "ALL";
      // The first line, "node N message i", is unique and later serves as the key for finding
      // duplicates. The second line varies between 200 and 1100 bytes.
      b.lines = {"node " + std::to_string(node) + " message " + std::to_string(i),
                 std::string(200 + (i % 7) * 150, 'a' + static_cast<char>(i % 26))};
      blocks.push_back(b);
    }
    testsupport::WriteFile(File("IN" + std::to_string(node) + ".TXT"),
                           mailgen::InterchangeText(blocks));
  }
  std::vector<testsupport::ChildRun> runs;
  for (int node = 1; node <= kImporters; ++node) {
    // Each importer posts its own file to conference 0 under its own node number.
    runs.push_back(
        Spawn("mxrpost", {"0", "IN" + std::to_string(node) + ".TXT"}, std::to_string(node)));
  }
  // Two exporters and one marker run 20 rounds each as nodes 5, 6 and 7, at the same time as the
  // imports.
  runs.push_back(Spawn("mxrpull", {"0", "1", "OUT5.TXT"}, "5", 20));
  runs.push_back(Spawn("mxrpull", {"0", "1", "OUT6.TXT"}, "6", 20));
  runs.push_back(Spawn("mxrmark", {"0", "1", "65535", "Mary", "Ann", "Jones"}, "7", 20));
  for (testsupport::ChildRun& run : runs) {
    // The status is the ChildRun result: 1 for a failed run, 2 for a bad export.
    EXPECT_TRUE(run.Succeeded()) << "status " << run.status();
  }

  // Every message stored once, numbered without a gap, keyed, the base clean.
  const BaseContents base = ReadBase(Base(0));
  ASSERT_EQ(base.error, 0);
  ASSERT_EQ(base.messages.size(), static_cast<size_t>(kImporters * kMessagesEach));
  std::map<std::string, int> seen;
  for (size_t i = 0; i < base.messages.size(); ++i) {
    // Numbers must run 1..1000 with no gap, in storage order.
    EXPECT_EQ(base.messages[i].header.MsgNumber, i + 1);
    const std::string text = base.TextOf(i);
    // The text is taken up to its first CR, which is the unique first line. If seen has fewer
    // entries than the base has messages, some message was stored twice.
    ++seen[text.substr(0, text.find('\r'))];
  }
  EXPECT_EQ(seen.size(), base.messages.size());
  ExpectClean(0);

  for (const char* output : {"OUT5.TXT", "OUT6.TXT"}) {
    EXPECT_TRUE(testsupport::PathExists(File(output))) << output;
  }

  // A last export after the load sends all of them.
  ASSERT_EQ(Run("mxrpull", {"0", "1", "LAST.TXT"}).exit_code, 0);
  std::vector<int> numbers;
  ASSERT_TRUE(ReadExport(testsupport::ReadFile(File("LAST.TXT")), &numbers));
  EXPECT_EQ(numbers.size(), base.messages.size());
}

// Local mail imported on some nodes while others export it to their networks
// over and over ("mxrpull N 65535 FILE /NETWORK" from the network's mark),
// then once more at the end: every network receives every message exactly
// once, in one of its exports.
TEST_F(LoadTest, ExportsBesideImportsSendEveryMessageExactlyOnce) {
  struct Case {
    int importers;
    std::vector<std::string> networks;
  };
  // Both cases import 1800 messages: 1 * 40 * 45 and 2 * 20 * 45.
  for (const Case& c : {Case{1, {"0"}}, Case{2, {"0", "1"}}}) {
    SCOPED_TRACE(c.importers);
    MakeBoard(2);
    for (const std::string& net : c.networks) {
      // mxrsync runs once for each network before any export.
      ASSERT_EQ(Run("mxrsync", {}, {{"MXRNET", net}}).exit_code, 0);
    }
    const int kFiles = 40 / c.importers;
    constexpr int kPerFile = 45;
    std::vector<testsupport::ChildRun> importers;
    for (int node = 1; node <= c.importers; ++node) {
      for (int f = 0; f < kFiles; ++f) {
        std::vector<mailgen::MailBlock> blocks;
        for (int i = 0; i < kPerFile; ++i) {
          mailgen::MailBlock b;
          b.to = "ALL";
          b.subject =
              "N" + std::to_string(node) + "F" + std::to_string(f) + "M" + std::to_string(i);
          b.lines = {std::string(100 + (i % 5) * 300, 'x')};
          blocks.push_back(b);
        }
        testsupport::WriteFile(File("IN" + std::to_string(node) + "-" + std::to_string(f) + ".TXT"),
                               mailgen::InterchangeText(blocks));
      }
      importers.push_back(testsupport::ChildRun([&] {
        for (int f = 0; f < kFiles; ++f) {
          const std::string file = "IN" + std::to_string(node) + "-" + std::to_string(f) + ".TXT";
          // Files are posted in order to conference 1. The first failure stops the importer with
          // 1.
          if (Run("mxrpost", {"1", file}, {{"WCNODEID", std::to_string(node)}}).exit_code != 0) {
            return 1;
          }
        }
        return 0;
      }));
    }
    std::map<std::string, std::vector<std::string>> exports;  // network -> files
    auto export_once = [&](const std::string& net) {
      // Each export gets its own file, OUT<net>-<k>.TXT, so no export overwrites an earlier one.
      const std::string out = "OUT" + net + "-" + std::to_string(exports[net].size()) + ".TXT";
      const testsupport::RunResult r = Run("mxrpull", {"1", "65535", out, "/NETWORK"},
                                           {{"WCNODEID", "9" + net}, {"MXRNET", net}});
      EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
      exports[net].push_back(out);
    };
    // Each pass exports every network once, so at least one export runs while the import goes on.
    // The loop stops only after a pass in which every importer had ended.
    for (bool ended = false; !ended;) {
      for (const std::string& net : c.networks) export_once(net);
      ended = true;
      // Ended() comes first in the && so that it is called for every importer on every pass.
      for (testsupport::ChildRun& importer : importers) ended = importer.Ended() && ended;
    }
    for (testsupport::ChildRun& importer : importers) EXPECT_TRUE(importer.Succeeded());
    // One more export per network after the imports catches whatever came in after the last pass.
    for (const std::string& net : c.networks) export_once(net);

    const size_t total = static_cast<size_t>(c.importers * kFiles * kPerFile);
    ASSERT_EQ(ReadBase(Base(1)).messages.size(), total);
    for (const std::string& net : c.networks) {
      std::map<int, int> sent;  // message number -> exports holding it
      for (const std::string& out : exports[net]) {
        std::vector<int> numbers;
        ASSERT_TRUE(ReadExport(testsupport::ReadFile(File(out)), &numbers)) << out;
        for (int n : numbers) ++sent[n];
      }
      // Every message number must appear in some export, and the loop below requires that it
      // appear in exactly one.
      EXPECT_EQ(sent.size(), total)
          << "network " << net << ", " << exports[net].size() << " exports";
      for (const auto& [number, count] : sent) {
        EXPECT_EQ(count, 1) << "message " << number << " to network " << net;
      }
    }
    ExpectClean(1);
    // Reports how many exports the first network received, for reading in the test log.
    std::printf("%d importers, %zu networks: %zu exports each during and after the import\n",
                c.importers, c.networks.size(), exports[c.networks[0]].size());
  }
}

}  // namespace
}  // namespace boardtest
