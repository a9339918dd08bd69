/*
 * Pins the exact text of the frame's message builders: the run stamp, the error line, the DOS
 * result messages and the fault location. It also checks the rules every entry of the per-program
 * facts table must keep.
 */
#include "common/frame.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace corvale {
namespace {

// Month, day and hour are printed without padding, while minutes and seconds always take two
// digits. The seventh time field (0 or 99 here) leaves the line unchanged.
TEST(FrameTest, StampLine) {
  const struct {
    platform::LocalTime time;
    std::string line;
  } cases[] = {
      {{1996, 3, 7, 9, 5, 3, 0}, "MXRPOST v2.5  --  3/7/1996  at  9:05:03"},
      {{2001, 12, 31, 0, 0, 9, 99}, "MXRPOST v2.5  --  12/31/2001  at  0:00:09"},
      {{1999, 10, 10, 23, 59, 59, 0}, "MXRPOST v2.5  --  10/10/1999  at  23:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(StampLine("MXRPOST v2.5", c.time), c.line);
}

// The number is right-aligned in six columns after "Error " and longer numbers simply widen the
// field. For example, 8 gives six blanks before it, 10310 gives two and 1234567 gives one.
TEST(FrameTest, ErrorLine) {
  EXPECT_EQ(ErrorLine("Control-C detected.", 255), "Error    255:  Control-C detected.");
  EXPECT_EQ(ErrorLine("x", 8), "Error      8:  x");
  EXPECT_EQ(ErrorLine("x", 10310), "Error  10310:  x");
  EXPECT_EQ(ErrorLine("x", 1234567), "Error 1234567:  x");
}

// Result bands: 1 to 5 each have their own text; 6 to 99 give the general error, 100 to 149 the
// I/O error, 150 to 199 the critical error and 200 to 254 the fatal error. Results 0 and 255, and
// any value outside 0 to 255, give no message.
TEST(FrameTest, DosResultMessages) {
  const struct {
    int result;
    std::optional<std::string> text;
  } cases[] = {
      {0, std::nullopt},
      {1, "Invalid DOS function number."},
      {2, "File not found: F.DAT."},
      {3, "Path not found for F.DAT."},
      {4, "Too many open files -- opening F.DAT."},
      {5, "Access denied -- accessing F.DAT."},
      {6, "General DOS Error."},
      {37, "General DOS Error."},
      {99, "General DOS Error."},
      {100, "I/O Error accessing F.DAT."},
      {149, "I/O Error accessing F.DAT."},
      {150, "Critical Dos Error."},
      {199, "Critical Dos Error."},
      {200, "Fatal Dos Error."},
      {254, "Fatal Dos Error."},
      {255, std::nullopt},
      {10140, std::nullopt},
      {-1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DosResultMessage(c.result, "F.DAT"), c.text) << c.result;
}

TEST(FrameTest, DosResultMessageNamesTheWholeFile) {
  // A long host path cut short would name another file.
  const std::string name(100, 'N');
  EXPECT_EQ(DosResultMessage(2, name), "File not found: " + name + ".");
}

// substr(5) skips the first group and the colon, so the second group must be the caller's line
// number in four upper-case hex digits.
TEST(FrameTest, FaultLocationIsTwoHexGroups) {
  const std::source_location here = std::source_location::current();
  const std::string location = FaultLocation(here);
  EXPECT_TRUE(std::regex_match(location, std::regex("[0-9A-F]{4}:[0-9A-F]{4}"))) << location;
  char line_group[5];
  snprintf(line_group, sizeof line_group, "%04X", here.line());
  EXPECT_EQ(location.substr(5), line_group);
  EXPECT_EQ(FaultLocation(here), location) << "the same place gives the same location";
}

TEST(FrameTest, FactsTableHasEveryProgram) {
  std::set<std::string_view> names, labels;
  for (int i = 0; i < kProgramCount; ++i) {
    const ProgramFacts& f = FactsOf(static_cast<ProgramId>(i));
    EXPECT_EQ(f.id, static_cast<ProgramId>(i));
    names.insert(f.name);
    labels.insert(f.label);
    EXPECT_LE(f.label.size(), 15u) << f.name;
    // Each counter label must be exactly 25 characters wide.
    for (int k = 0; k < f.counter_count; ++k) EXPECT_EQ(f.counter_labels[k].size(), 25u);
    if (f.minimum_memory > 0) {
      EXPECT_EQ(f.memory_shortage_text, std::string(f.name) + " requires ");
    }
    if (f.arguments_required > 0) {
      EXPECT_FALSE(f.usage_line.empty()) << f.name;
    }
    // --help has something to show for every program.
    EXPECT_FALSE(f.usage_line.empty() && f.help_usage.empty()) << f.name;
    EXPECT_TRUE(f.help_arguments.ends_with('\n')) << f.name;
    EXPECT_TRUE(f.help_environment.empty() || f.help_environment.ends_with('\n')) << f.name;
  }
  // Nine distinct names and nine distinct labels, so no two entries were copied unchanged.
  EXPECT_EQ(names.size(), 9u);
  EXPECT_EQ(labels.size(), 9u);
  EXPECT_EQ(FactsOf(ProgramId::kMxrMark).label, "MXRTICK v2.5");
  EXPECT_FALSE(FactsOf(ProgramId::kMxrIdent).has_exit_handler);
  EXPECT_TRUE(FactsOf(ProgramId::kMxrTop).empty_line_before_banner);
}

}  // namespace
}  // namespace corvale
