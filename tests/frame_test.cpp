// The tool frame in real processes, through frametest posing as the programs.
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::SplitCrLfLines;

// Builds a regex for a log stamp line: the label, then "  --  ", a date as month/day/year with
// month and day unpadded and a four-digit year, then "  at  " and a time whose hour is unpadded
// and whose minutes and seconds have two digits.
std::regex StampPattern(const std::string& label) {
  std::string escaped;
  for (char c : label) {
    // Only the dot is escaped, so "v2.5" matches a literal dot; the labels these tests pass hold
    // no other regex metacharacter.
    if (c == '.') escaped += '\\';
    escaped += c;
  }
  // Hour 0 to 23 and month 1 to 12 are checked as ranges, so a stamp with an hour of 24 or a month
  // of 13 fails to match.
  return std::regex(escaped +
                    "  --  (1[0-2]|[1-9])/(3[01]|[12][0-9]|[1-9])/[0-9]{4}  at  "
                    "(2[0-3]|1[0-9]|[0-9]):[0-5][0-9]:[0-5][0-9]");
}

// Each test gets its own temporary directory, so MXR.LOG and any output file start absent unless
// the test writes them.
class FrameTest : public ::testing::Test {
 protected:
  // Runs frametest in the test's directory. The argument list the tests pass is a program name,
  // then script steps, then "--", then the arguments the posed program sees: the command-line log
  // lines show only what follows "--".
  RunResult Frame(const std::vector<std::string>& args,
                  std::vector<std::pair<std::string, std::string>> env = {}) {
    RunOptions options;
    options.working_dir = dir_.path();
    // The pairs are set as environment variables for the child; env is taken by value so it can be
    // moved into the options.
    options.set_env = std::move(env);
    return testsupport::Run("frametest", args, options);
  }
  // The log is read raw, with its CRLF line ends; LogLines splits on them, which is why a trailing
  // CRLF yields no extra empty element.
  std::string Log() const { return ReadFile(dir_.File("MXR.LOG")); }
  std::vector<std::string> LogLines() const { return SplitCrLfLines(Log()); }

  testsupport::TempDir dir_;
};

// "\nError" + code in 6 + ":  " + text on the screen; stamp and the same line
// indented by two in the log; the caller sees the low 8 bits.
TEST_F(FrameTest, ErrorReportFormats) {
  // The field is the code right-aligned in six characters; the exit code is the code's low 8 bits:
  // 500 - 256 = 244, 10310 - 40*256 = 70, 10070 - 39*256 = 86.
  const struct {
    int code;
    std::string field;
    int exit_code;
  } cases[] = {
      {255, "   255", 255}, {8, "     8", 8},      {1, "     1", 1},
      {500, "   500", 244}, {10310, " 10310", 70}, {10070, " 10070", 86},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Emptied before each case, so the log holds just this run's stamp and error line.
    testsupport::WriteFile(dir_.File("MXR.LOG"), "");
    const RunResult r =
        Frame({"MXRTOP", "fatal", std::to_string(c.code), "Some text.", "--", "1", "F"});
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.stdout_text, "\nError " + c.field + ":  Some text.\n");
    const std::vector<std::string> log = LogLines();
    // On a failed size check the raw log is shown with its control characters visible.
    ASSERT_EQ(log.size(), 2u) << testsupport::ShowControls(Log());
    EXPECT_TRUE(std::regex_match(log[0], StampPattern("MXRTOP v2.5"))) << log[0];
    EXPECT_EQ(log[1], "  Error " + c.field + ":  Some text.");
  }
}

// The earlier entry stays first and the two runs add stamp plus line each: 1 + 2 + 2 = 5 lines.
// The error line is indented by two, the notice is not.
TEST_F(FrameTest, LogIsAppendedToAndCreatedWhenMissing) {
  testsupport::WriteFile(dir_.File("MXR.LOG"), "earlier entry\r\n");
  Frame({"MXRTOP", "fatal", "5", "A.", "--", "1", "F"});
  Frame({"MXRCONF", "notice", "A notice.", "--", "F"});
  std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 5u) << testsupport::ShowControls(Log());
  EXPECT_EQ(log[0], "earlier entry");
  EXPECT_EQ(log[2], "  Error      5:  A.");
  EXPECT_TRUE(std::regex_match(log[3], StampPattern("MXRCONF v2.5"))) << log[3];
  EXPECT_EQ(log[4], "A notice.");
  EXPECT_TRUE(Log().ends_with("\r\n"));
}

// The DOS result check reports by range: 1 to 5 each have their own text, 6 to 99 general, 100 to
// 149 I/O, 150 to 199 critical, 200 to 254 fatal. 0, 255 and values outside 0..255 return with
// nothing reported.
TEST_F(FrameTest, CheckDosResultTable) {
  const struct {
    int result;
    std::string text;  // empty: returns
  } cases[] = {
      {0, ""},
      {1, "Invalid DOS function number."},
      {2, "File not found: C:\\WC\\CONFDESC.DAT."},
      {3, "Path not found for C:\\WC\\CONFDESC.DAT."},
      {4, "Too many open files -- opening C:\\WC\\CONFDESC.DAT."},
      {5, "Access denied -- accessing C:\\WC\\CONFDESC.DAT."},
      {6, "General DOS Error."},
      {37, "General DOS Error."},
      {99, "General DOS Error."},
      {100, "I/O Error accessing C:\\WC\\CONFDESC.DAT."},
      {149, "I/O Error accessing C:\\WC\\CONFDESC.DAT."},
      {150, "Critical Dos Error."},
      {199, "Critical Dos Error."},
      {200, "Fatal Dos Error."},
      {254, "Fatal Dos Error."},
      {255, ""},
      {300, ""},
      {-1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    const RunResult r =
        Frame({"MXRTOP", "dos", std::to_string(c.result), "C:\\WC\\CONFDESC.DAT", "--", "1", "F"});
    // An empty text marks a result the check lets pass; frametest then prints "returned" and ends
    // with 0.
    if (c.text.empty()) {
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.stdout_text, "returned\n");
    } else {
      // The exit code is the DOS result itself; every reported case here is under 256, so no
      // truncation applies.
      EXPECT_EQ(r.exit_code, c.result);
      // Same six-wide right-aligned field as the fatal reports, so 37 shows as "    37".
      char field[16];
      snprintf(field, sizeof field, "%6d", c.result);
      EXPECT_EQ(r.stdout_text, std::string("\nError ") + field + ":  " + c.text + "\n");
      EXPECT_EQ(LogLines().back(), std::string("  Error ") + field + ":  " + c.text);
    }
  }
}

// A soft failure shared code returned: its report, then the run ends with 0
// (a busy board is no error of the run), exit handler included.
TEST_F(FrameTest, SoftFailureIsReportedAndEndsTheRunWithZero) {
  // Code 10330 ends the run softly: the report is printed and logged, the exit handler's three
  // steps still run, and the exit code is 0.
  const RunResult r = Frame({"MXRSYNC", "hooks", "soft", "10330", "MSG007: 10330:  Busy", "--"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_text,
            "\nMSG007: 10330:  Busy\ncompletion work\nengine stop\nauto-node give-back\n");
  const std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 2u) << testsupport::ShowControls(Log());
  EXPECT_TRUE(std::regex_match(log[0], StampPattern("MXRSYNC v2.5"))) << log[0];
  EXPECT_EQ(log[1], "  MSG007: 10330:  Busy");
}

// With MXRLOG set, the run logs a STARTING section and an ENDING section, each after its own
// stamp. "count 0 12" sets counter 0 to 12; the two countups make counter 1 3 + 4 = 7; counter 2
// is set to 65535; "end 500" ends the run with 500.
TEST_F(FrameTest, DetailLogSectionsWithCounters) {
  const RunResult r = Frame({"MXRPOST", "count", "0", "12", "countup", "1", "3", "countup", "1",
                             "4", "count", "2", "65535", "end", "500", "--", "12", "IN.TXT"},
                            {{"MXRLOG", "yes"}, {"MXRHEAP", "100000"}});
  // The caller sees 500 & 0xFF = 244 while the ENDING section logs the full 500; "end" prints
  // nothing on the screen.
  EXPECT_EQ(r.exit_code, 244);
  EXPECT_EQ(r.stdout_text, "");
  const std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 12u) << testsupport::ShowControls(Log());
  EXPECT_TRUE(std::regex_match(log[0], StampPattern("MXRPOST v2.5"))) << log[0];
  EXPECT_EQ(log[1], "***  MXRPOST STARTING  ***");
  // The command line lists four slots, each preceded by a space; with two arguments the two empty
  // slots leave two trailing spaces.
  EXPECT_EQ(log[2], "Command Line: " + testsupport::ProgramPath("frametest") + " 12 IN.TXT  ");
  EXPECT_EQ(log[3], "Heap Memory Available:      100000");
  EXPECT_TRUE(std::regex_match(log[4], StampPattern("MXRPOST v2.5"))) << log[4];
  const std::vector<std::string> end(log.begin() + 5, log.end());
  EXPECT_EQ(end, (std::vector<std::string>{
                     "***  MXRPOST ENDING  ***",
                     "MXR Exit Code:           500",
                     "Messages Imported:       12",
                     "Messages Deleted:        7",
                     "Messages Split           65535",
                     "Heap Memory Available:   100000",
                     "",
                 }));
}

// Pull's ENDING section has four counters against post's three, so the log runs to 13 lines, not
// 12. Only four of the six arguments reach the command-line line, and "count 3 9" fills the fourth
// counter.
TEST_F(FrameTest, PullEndSectionAndCommandLineOfFiveArguments) {
  const RunResult r =
      Frame({"MXRPULL", "count", "3", "9", "--", "1", "2", "3", "4", "5", "6"}, {{"MXRLOG", "1"}});
  EXPECT_EQ(r.exit_code, 0);
  const std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 13u) << testsupport::ShowControls(Log());
  EXPECT_EQ(log[1], "***  MXRPULL STARTING  ***");
  EXPECT_EQ(log[2], "Command Line: " + testsupport::ProgramPath("frametest") + " 1 2 3 4");
  EXPECT_EQ(log[5], "***  MXRPULL ENDING  ***");
  EXPECT_EQ(log[6], "MXR Exit Code:           0");
  EXPECT_EQ(log[7], "Messages Exported:       0");
  EXPECT_EQ(log[8], "*.IMP Files Exported:    0");
  EXPECT_EQ(log[9], "Network Imports Skipped: 0");
  EXPECT_EQ(log[10], "Bad Messages Skipped:    9");
}

// Only MXRPOST and MXRPULL write the sections, and only when MXRLOG is set to a non-empty value,
// even "0". Unset or empty means none, and MXRMARK and MXRTOP never write them. The error line is
// logged in every case.
TEST_F(FrameTest, DetailLogOnlyWhenSwitchedOnForPostAndPull) {
  const struct {
    std::string program;
    std::vector<std::pair<std::string, std::string>> env;
    bool sections;
  } cases[] = {
      {"MXRPOST", {}, false},
      {"MXRPOST", {{"MXRLOG", ""}}, false},
      {"MXRPOST", {{"MXRLOG", "0"}}, true},
      {"MXRPULL", {{"MXRLOG", "x"}}, true},
      {"MXRMARK", {{"MXRLOG", "x"}}, false},
      {"MXRTOP", {{"MXRLOG", "x"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + (c.env.empty() ? "" : " MXRLOG=" + c.env[0].second));
    testsupport::WriteFile(dir_.File("MXR.LOG"), "");
    const RunResult r = Frame({c.program, "fatal", "77", "Stop.", "--", "1", "2", "3", "4"}, c.env);
    EXPECT_EQ(r.exit_code, 77);
    const std::string log = Log();
    EXPECT_EQ(log.find("STARTING") != std::string::npos, c.sections) << log;
    EXPECT_EQ(log.find("ENDING") != std::string::npos, c.sections) << log;
    EXPECT_NE(log.find("  Error     77:  Stop.\r\n"), std::string::npos) << log;
  }
}

// An internal fault prints nothing on the screen and logs a stamp and a line naming the program,
// the code and a segment:offset address in hex. MXRMARK's stamp carries the label MXRTICK while
// its fault line names MXRMARK.
TEST_F(FrameTest, InternalFaults) {
  const struct {
    std::string program, name, label;
    int code;
  } cases[] = {
      {"MXRPOST", "MXRPOST", "MXRPOST v2.5", 201}, {"MXRPOST", "MXRPOST", "MXRPOST v2.5", 203},
      {"MXRPOST", "MXRPOST", "MXRPOST v2.5", 215}, {"MXRMARK", "MXRMARK", "MXRTICK v2.5", 215},
      {"MXRDROP", "MXRDROP", "MXRDROP v2.5", 203},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + std::to_string(c.code));
    testsupport::WriteFile(dir_.File("MXR.LOG"), "");
    const RunResult r =
        Frame({c.program, "fault", std::to_string(c.code), "--", "1", "2", "3", "4"});
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.stdout_text, "") << "nothing on the screen for a fault";
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 2u) << testsupport::ShowControls(Log());
    EXPECT_TRUE(std::regex_match(log[0], StampPattern(c.label))) << log[0];
    EXPECT_TRUE(
        std::regex_match(log[1], std::regex("  " + c.name + " Error " + std::to_string(c.code) +
                                            " at address [0-9A-F]{4}:[0-9A-F]{4}")))
        << log[1];
  }
}

// Counting 65535 up by one more faults with 215. The ENDING section still logs the counter at
// 65535 and the exit code 215, then a stamp and the fault line follow its blank line: 12 + 2 = 14
// lines.
TEST_F(FrameTest, FaultWithDetailLogShowsFaultCodeThenFaultLine) {
  const RunResult r = Frame(
      {"MXRPOST", "countup", "0", "65535", "countup", "0", "1", "--", "1", "F"}, {{"MXRLOG", "1"}});
  EXPECT_EQ(r.exit_code, 215);
  const std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 14u) << testsupport::ShowControls(Log());
  EXPECT_EQ(log[6], "MXR Exit Code:           215");
  EXPECT_EQ(log[7], "Messages Imported:       65535");
  EXPECT_EQ(log[11], "");
  EXPECT_TRUE(std::regex_match(log[12], StampPattern("MXRPOST v2.5")));
  EXPECT_TRUE(log[13].starts_with("  MXRPOST Error 215 at address ")) << log[13];
}

// MXRIDENT has no exit handler, so a fault neither logs nor creates MXR.LOG.
TEST_F(FrameTest, FaultOfProgramWithoutExitHandlerLeavesNoFaultLine) {
  const RunResult r = Frame({"MXRIDENT", "fault", "201", "--", "F"});
  EXPECT_EQ(r.exit_code, 201);
  EXPECT_EQ(r.stdout_text, "");
  EXPECT_FALSE(testsupport::PathExists(dir_.File("MXR.LOG")));
}

// The script asks to end with 0, but the break taken at the safe point ends the run with 255 and a
// Control-C report on the screen and in the log.
TEST_F(FrameTest, ControlCEndsTheRunAtTheSafePoint) {
  RunResult r = Frame({"MXRPOST", "safepoint", "break", "end", "0", "--", "1", "F"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.stdout_text, "no break\n\nError    255:  Control-C detected.\n");
  EXPECT_EQ(LogLines().back(), "  Error    255:  Control-C detected.");
}

// SIGTERM is turned into the same 255 report at the safe point for both programs, MXRPOST and
// MXRTOP.
TEST_F(FrameTest, TerminationEndsTheRunAtTheSafePointEvenWhereCtrlCIsLeftAlone) {
  for (const char* program : {"MXRPOST", "MXRTOP"}) {
    SCOPED_TRACE(program);
    testsupport::WriteFile(dir_.File("MXR.LOG"), "");
    const RunResult r = Frame({program, "terminate", "--", "1", "F"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.stdout_text, "\nError    255:  Terminated by SIGTERM.\n");
    EXPECT_EQ(LogLines().back(), "  Error    255:  Terminated by SIGTERM.");
  }
}

// A SIGTERM arriving while the exit handler runs does not stop it: "went on" is printed and the
// run keeps its exit code 0.
TEST_F(FrameTest, TerminationDoesNotCutTheExitHandlerShort) {
  const RunResult r = Frame({"MXRPOST", "hookterminate", "end", "0", "--", "1", "F"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_text, "went on\n");
}

// A signal in the exit handler's last steps (the import's progress record
// going) leaves the run to end with its own code: killed there, it would be
// taken for a failure and its mail sent again.
TEST_F(FrameTest, SignalDuringTheFinalWorkLeavesTheRunItsCode) {
  // For each signal, r.signal being 0 shows the process was not killed by it, and the run still
  // ends with 0 after finishing its work.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const RunResult r = Frame({"MXRPOST", "finalsignal", std::to_string(signal), "--", "1", "F"});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text, "final work done\n");
  }
}

// The shortfall is the program's need minus MXRHEAP, reported with exit code 8. Post and pull need
// 56000, so 56000 - 1000 = 55000; mark needs 23000, so 23000 - 22999 = 1, and ptrs also needs
// 23000, so 23000 - 3000 = 20000. MXRTOP and MXRSYNC do no check.
TEST_F(FrameTest, MemoryCheck) {
  const struct {
    std::string program;
    std::string heap;
    std::vector<std::string> args;
    int exit_code;
    std::string text;
  } cases[] = {
      {"MXRPOST", "1000", {"1", "F"}, 8, "MXRPOST requires 55000 bytes of additional memory."},
      {"MXRPOST", "55999", {"1", "F"}, 8, "MXRPOST requires 1 bytes of additional memory."},
      {"MXRPOST", "56000", {"1", "F"}, 0, ""},
      {"MXRPULL", "0", {"1", "2", "F"}, 8, "MXRPULL requires 56000 bytes of additional memory."},
      {"MXRMARK",
       "22999",
       {"1", "2", "3", "U"},
       8,
       "MXRMARK requires 1 bytes of additional memory."},
      {"MXRPTRS",
       "3000",
       {"READ", "F", "U"},
       8,
       "MXRPTRS requires 20000 bytes of additional memory."},
      {"MXRPTRS", "23000", {"READ", "F", "U"}, 0, ""},
      // The memory check comes before the argument check.
      {"MXRPOST", "1000", {}, 8, "MXRPOST requires 55000 bytes of additional memory."},
      {"MXRTOP", "0", {"1", "F"}, 0, ""},
      {"MXRSYNC", "0", {}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " MXRHEAP=" + c.heap);
    testsupport::WriteFile(dir_.File("MXR.LOG"), "");
    // No script steps: the run is only the frame's own checks, with the case's arguments after
    // "--".
    std::vector<std::string> args = {c.program, "--"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = Frame(args, {{"MXRHEAP", c.heap}});
    EXPECT_EQ(r.exit_code, c.exit_code);
    if (c.text.empty()) {
      EXPECT_EQ(r.stdout_text, "");
    } else {
      EXPECT_EQ(r.stdout_text, "\nError      8:  " + c.text + "\n");
      EXPECT_EQ(LogLines().back(), "  Error      8:  " + c.text);
    }
  }
}

// Each program's minimum argument count: one short of it prints the program's banner and usage,
// then error 255. MXRSYNC and MXRDROP need none. MXRIDENT prints its usage yet ends with 0 and
// logs nothing.
TEST_F(FrameTest, ArgumentCountOfEachProgram) {
  const std::string wildcat = "WildCat 3.0/3.5 Corvale v2.5";
  const struct {
    std::string program;
    int given;
    std::string screen;  // before the error line; empty: the run goes on
    std::string error;   // empty: no error line
    int exit_code;
  } cases[] = {
      {"MXRPOST", 1, wildcat + "\nCommand Format:  MXRPOST   ConfNumber   FileName\n",
       "There are less than 2 command line parameters", 255},
      {"MXRPOST", 2, "", "", 0},
      {"MXRMARK", 3, wildcat + "\nUsage:  MXRMARK   ConfNumber   Start#   Stop#   User Name\n",
       "There are less than 4 command line parameters", 255},
      {"MXRMARK", 4, "", "", 0},
      {"MXRPULL", 2,
       "Corvale v2.5 for WildCat BBSs\nUsage:  MXRPULL   ConfNumber   StartNumber   FileName\n",
       "There are less than 3 command line parameters", 255},
      {"MXRPTRS", 0, wildcat + "\nUsage:  MXRPTRS   [READ or WRITE]   FileName   User Name\n",
       "There are less than 3 command line parameters", 255},
      {"MXRTOP", 1, "\n" + wildcat + "\nUsage:  MXRTOP   ConfNumber   FileName\n",
       "There are less than 2 command line parameters", 255},
      {"MXRCONF", 0, wildcat + "\nUsage:  MXRCONF   FileName\n",
       "Missing the required command line parameter", 255},
      {"MXRCONF", 1, "", "", 0},
      {"MXRSYNC", 0, "", "", 0},
      {"MXRDROP", 0, "", "", 0},
      {"MXRIDENT", 0, "WildCat 3.0/3.5 Corvale 2.5\nUsage:  MXRIDENT  FileName\n", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " with " + std::to_string(c.given));
    testsupport::WriteFile(dir_.File("MXR.LOG"), "");
    std::vector<std::string> args = {c.program, "--"};
    // Placeholder arguments A0, A1 and so on; only their count matters here.
    for (int i = 0; i < c.given; ++i) args.push_back("A" + std::to_string(i));
    const RunResult r = Frame(args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    if (c.error.empty()) {
      EXPECT_EQ(r.stdout_text, c.screen);
      EXPECT_EQ(Log(), "") << "no log entry";
    } else {
      EXPECT_EQ(r.stdout_text, c.screen + "\nError    255:  " + c.error + "\n");
      EXPECT_EQ(LogLines().back(), "  Error    255:  " + c.error);
    }
  }
}

// After the fatal report, the exit handler runs completion work, engine stop and auto-node
// give-back once each in that order. It also closes the file the script opened, so the written
// line, ended with CRLF, reaches the disk.
TEST_F(FrameTest, ExitHandlerStepsRunOnceInOrder) {
  const RunResult r = Frame({"MXRPOST", "hooks", "open", "OUT.TXT", "kept line", "fatal", "9",
                             "Failed.", "--", "1", "F"});
  EXPECT_EQ(r.exit_code, 9);
  EXPECT_EQ(r.stdout_text,
            "\nError      9:  Failed.\ncompletion work\nengine stop\nauto-node give-back\n");
  EXPECT_EQ(ReadFile(dir_.File("OUT.TXT")), "kept line\r\n") << "closed by the exit handler";
}

// An error raised in the completion work is reported after that step's output, and the handler
// still runs the last two steps. The ENDING section then logs 42 and the three messages counted
// into pull's first counter.
TEST_F(FrameTest, ErrorInsideTheExitHandlerLetsItFinish) {
  const RunResult r = Frame({"MXRPULL", "hooks", "hookfail", "42", "open", "OUT.TXT", "kept",
                             "count", "0", "3", "--", "1", "2", "F"},
                            {{"MXRLOG", "1"}});
  EXPECT_EQ(r.exit_code, 42);
  EXPECT_EQ(r.stdout_text,
            "completion work\n\nError     42:  Completion failed.\nengine stop\n"
            "auto-node give-back\n");
  EXPECT_EQ(ReadFile(dir_.File("OUT.TXT")), "kept\r\n");
  const std::string log = Log();
  EXPECT_NE(log.find("  Error     42:  Completion failed.\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("MXR Exit Code:           42\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Messages Exported:       3\r\n"), std::string::npos) << log;
}

TEST_F(FrameTest, SoftEndInsideTheExitHandlerTakesItsCode) {
  // A run ending with an error code still ends with 0 when its completion work
  // ends the run softly (the node counters' failure), and the remaining steps run.
  const RunResult r =
      Frame({"MXRPOST", "hooks", "hookend", "0", "fatal", "101", "Disk full.", "--", "1", "F"},
            {{"MXRLOG", "1"}});
  // The soft end replaces 101 with 0 both as the exit code and in the ENDING section's exit-code
  // line.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_text,
            "\nError    101:  Disk full.\ncompletion work\nengine stop\nauto-node give-back\n");
  EXPECT_NE(Log().find("MXR Exit Code:           0\r\n"), std::string::npos) << Log();
}

TEST_F(FrameTest, FailedCloseOfAFlaggedFile) {
  // A run that would end with 0 reports the failure; after an error it is
  // not reported again.
  RunResult r = Frame({"MXRTOP", "open", "/dev/full", "text", "--", "1", "F"});
  // Writing to /dev/full fails when the flagged file is closed; with no earlier error that failure
  // is reported as 101 naming the path.
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.stdout_text, "\nError    101:  I/O Error accessing /dev/full.\n");
  r = Frame({"MXRTOP", "open", "/dev/full", "text", "fatal", "7", "First.", "--", "1", "F"});
  // The first error's code and report stand, and the close failure adds nothing to the screen.
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.stdout_text, "\nError      7:  First.\n");
}

TEST_F(FrameTest, UnwritableLog) {
  // A directory named MXR.LOG: the entry is lost, the report on the screen
  // and the exit code stay.
  testsupport::MakeDir(dir_.File("MXR.LOG"));
  RunResult r = Frame({"MXRTOP", "fatal", "12", "Lost.", "--", "1", "F"});
  EXPECT_EQ(r.exit_code, 12);
  EXPECT_EQ(r.stdout_text, "\nError     12:  Lost.\n");
  // A checked log entry reports the log that could not be opened.
  r = Frame({"MXRPOST", "--", "1", "F"}, {{"MXRLOG", "1"}});
  // With MXRLOG set, the STARTING entry's failed open is reported as 103; the fatal run above,
  // with no detail log, stayed silent about it.
  EXPECT_EQ(r.exit_code, 103);
  EXPECT_EQ(r.stdout_text, "\nError    103:  I/O Error accessing MXR.LOG.\n");
  // A notice is a checked log entry too, so MXRCONF also ends with 103.
  r = Frame({"MXRCONF", "notice", "N.", "--", "F"});
  EXPECT_EQ(r.exit_code, 103);
}

TEST_F(FrameTest, FullDiskUnderTheLog) {
  if (!testsupport::PathExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // MXR.LOG points at /dev/full, so the open succeeds but writes fail; that is reported as 101,
  // unlike the 103 of a log that cannot be opened.
  ASSERT_EQ(symlink("/dev/full", dir_.File("MXR.LOG").c_str()), 0);
  const RunResult r = Frame({"MXRPOST", "--", "1", "F"}, {{"MXRLOG", "1"}});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.stdout_text, "\nError    101:  I/O Error accessing MXR.LOG.\n");
}

}  // namespace
