// MXRDROP as a real process.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunResult;

// A DOOR.SYS of the usual 52 lines, with the five used lines given.
std::string DoorSys(const std::string& port, const std::string& rate, const std::string& locked,
                    const std::string& name, const std::string& seconds,
                    const std::string& eol = "\r\n", int lines = 52) {
  std::string text;
  for (int line = 1; line <= lines; ++line) {
    std::string value = "X" + std::to_string(line);
    if (line == 1) value = port;
    if (line == 2) value = rate;
    if (line == 5) value = locked;
    if (line == 10) value = name;
    if (line == 18) value = seconds;
    text += value + eol;
  }
  return text;
}

// Every line, the last one included, ends in CRLF, which is the form MXRDROP.TXT is compared in.
std::string Answer(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A single NUL byte. The third answer line holds it when line one is too short to reach the port
// digit.
const std::string kNul(1, '\0');

// Each test runs mxrdrop in its own temporary directory, where it reads DOOR.SYS and writes
// MXRDROP.TXT.
class MxrDropTest : public ::testing::Test {
 protected:
  RunResult Drop(const std::vector<std::string>& args = {}) {
    testsupport::RunOptions options;
    options.working_dir = dir_.path();
    return testsupport::Run("mxrdrop", args, options);
  }
  std::string AnswerFile() const { return ReadFile(dir_.File("MXRDROP.TXT")); }
  testsupport::TempDir dir_;
};

// The answer holds five lines. First the name, upper-cased and cut to 25. Then the rate cut to 6,
// the character at index 3 of line one ("2" of "COM2:"), the locked rate cut to 6, and the seconds
// cut to 6. Missing lines give empty values. In the last case the literals convert through const
// char*, so each value already ends at its embedded NUL.
TEST_F(MxrDropTest, ConvertsTheDoorFile) {
  const struct {
    const char* what;
    std::string door;
    std::vector<std::string> answer;
  } cases[] = {
      {"usual file",
       DoorSys("COM2:", "19200", "38400", "John Smith", "3540"),
       {"JOHN SMITH", "19200", "2", "38400", "3540"}},
      {"local caller", DoorSys("COM0:", "0", "0", "Sysop", "60"), {"SYSOP", "0", "0", "0", "60"}},
      {"mixed case and punctuation",
       DoorSys("COM1:", "2400", "2400", "mcDonald-o'Neil jr.", "5"),
       {"MCDONALD-O'NEIL JR.", "2400", "1", "2400", "5"}},
      {"long name cut to 25",
       DoorSys("COM1:", "2400", "2400", "Abcdefghijklmnopqrstuvwxyz0123", "5"),
       {"ABCDEFGHIJKLMNOPQRSTUVWXY", "2400", "1", "2400", "5"}},
      {"long rates cut to 6",
       DoorSys("COM3:", "115200BPS", "1234567", "A", "99999999"),
       {"A", "115200", "3", "123456", "999999"}},
      {"short first line", DoorSys("CO", "300", "300", "A", "1"), {"A", "300", kNul, "300", "1"}},
      {"only 10 lines",
       DoorSys("COM4:", "9600", "9600", "Jane Doe", "", "\r\n", 10),
       {"JANE DOE", "9600", "4", "9600", ""}},
      {"only 3 lines", DoorSys("COM4:", "9600", "", "", "", "\r\n", 3), {"", "9600", "4", "", ""}},
      {"exactly 18 lines",
       DoorSys("COM1:", "1200", "1200", "B", "77", "\r\n", 18),
       {"B", "1200", "1", "1200", "77"}},
      {"empty file", "", {"", "", kNul, "", ""}},
      {"LF line ends",
       DoorSys("COM2:", "14400", "14400", "Lf User", "10", "\n"),
       {"LF USER", "14400", "2", "14400", "10"}},
      {"ends with Ctrl-Z",
       DoorSys("COM2:", "1", "2", "Z", "3", "\r\n", 18) + "\x1A",
       {"Z", "1", "2", "2", "3"}},
      {"high and control bytes kept",
       DoorSys("COM\xFF:",
               "12\x00"
               "34",
               "\x01\x02",
               "ab\x00"
               "c\xE9",
               "\x80"),
       {"AB", "12", "\xFF", "\x01\x02", "\x80"}},
  };
  // All cases reuse one directory, and each overwrites DOOR.SYS. After all of them, no MXR.LOG may
  // exist, since only failures write one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteFile(dir_.File("DOOR.SYS"), c.door);
    const RunResult r = Drop();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_EQ(testsupport::ShowControls(AnswerFile()), testsupport::ShowControls(Answer(c.answer)));
  }
  EXPECT_FALSE(testsupport::PathExists(dir_.File("MXR.LOG")));
}

// Here explicit lengths keep the NULs, so they reach the answer. "ab\0c\xE9" becomes "AB\0C\xE9":
// the NUL and the high byte pass through unchanged.
TEST_F(MxrDropTest, BinaryBytesInsideValuesArePassedOn) {
  std::string door = DoorSys("COM2:",
                             std::string("1\0"
                                         "2",
                                         3),
                             "3", std::string("ab\0c\xE9", 5), "4");
  testsupport::WriteFile(dir_.File("DOOR.SYS"), door);
  EXPECT_EQ(Drop().exit_code, 0);
  EXPECT_EQ(AnswerFile(), Answer({std::string("AB\0C\xE9", 5),
                                  std::string("1\0"
                                              "2",
                                              3),
                                  "2", "3", "4"}));
}

TEST_F(MxrDropTest, VeryLongLinesKeepTheLaterLinesInPlace) {
  const std::string huge(3'000'000, 'q');
  testsupport::WriteFile(dir_.File("DOOR.SYS"),
                         DoorSys("COM1:" + huge, huge, "4800", "Long " + huge, "120"));
  EXPECT_EQ(Drop().exit_code, 0);
  EXPECT_EQ(AnswerFile(), Answer({"LONG " + std::string(20, 'Q'), "qqqqqq", "1", "4800", "120"}));
}

// Arguments change nothing. The existing 1000-byte file ends up exactly the short answer, so it is
// truncated rather than overwritten in place. A second run gives the same result.
TEST_F(MxrDropTest, ArgumentsAreIgnoredAndAnExistingAnswerIsReplaced) {
  testsupport::WriteFile(dir_.File("DOOR.SYS"), DoorSys("COM2:", "1", "2", "N", "3"));
  testsupport::WriteFile(dir_.File("MXRDROP.TXT"), std::string(1000, 'o'));
  for (int run = 0; run < 2; ++run) {
    const RunResult r = Drop({"extra", "args"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(AnswerFile(), Answer({"N", "1", "2", "2", "3"}));
  }
}

// A lower-case door.sys is found.
TEST_F(MxrDropTest, DoorFileFoundInAnyCase) {
  testsupport::WriteFile(dir_.File("door.sys"), DoorSys("COM2:", "1", "2", "N", "3"));
  EXPECT_EQ(Drop().exit_code, 0);
  EXPECT_EQ(AnswerFile(), Answer({"N", "1", "2", "2", "3"}));
}

// Each case prepares a fresh directory. Stdout shows "Error", the exit code right-aligned in six
// columns, two spaces and the text, between newlines. MXR.LOG gets two CRLF lines: a header
// beginning with the program and version, then that message indented by two spaces.
TEST_F(MxrDropTest, Failures) {
  const struct {
    const char* what;
    void (*prepare)(const testsupport::TempDir&);
    int exit_code;
    std::string text;
  } cases[] = {
      {"no DOOR.SYS", [](const testsupport::TempDir&) {}, 2, "File not found: DOOR.SYS."},
      {"DOOR.SYS is a directory",
       [](const testsupport::TempDir& d) { testsupport::MakeDir(d.File("DOOR.SYS")); }, 5,
       "Access denied -- accessing DOOR.SYS."},
      {"MXRDROP.TXT is a directory",
       [](const testsupport::TempDir& d) {
         testsupport::WriteFile(d.File("DOOR.SYS"), DoorSys("COM1:", "1", "2", "N", "3"));
         testsupport::MakeDir(d.File("MXRDROP.TXT"));
       },
       5, "Access denied -- accessing MXRDROP.TXT."},
      {"full disk under MXRDROP.TXT",
       [](const testsupport::TempDir& d) {
         testsupport::WriteFile(d.File("DOOR.SYS"), DoorSys("COM1:", "1", "2", "N", "3"));
         // Through the link, opening MXRDROP.TXT succeeds but writing fails, which gives error
         // 101.
         ASSERT_EQ(symlink("/dev/full", d.File("MXRDROP.TXT").c_str()), 0);
       },
       101, "I/O Error accessing MXRDROP.TXT."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    c.prepare(dir);
    testsupport::RunOptions options;
    options.working_dir = dir.path();
    const RunResult r = testsupport::Run("mxrdrop", {}, options);
    EXPECT_EQ(r.exit_code, c.exit_code);
    char field[16];
    // "%6d" pads, for example, 5 to "     5".
    snprintf(field, sizeof field, "%6d", c.exit_code);
    const std::string line = std::string("Error ") + field + ":  " + c.text;
    EXPECT_EQ(r.stdout_text, "\n" + line + "\n");
    const std::vector<std::string> log = testsupport::SplitCrLfLines(ReadFile(dir.File("MXR.LOG")));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].starts_with("MXRDROP v2.5  --  ")) << log[0];
    EXPECT_EQ(log[1], "  " + line);
  }
}

}  // namespace
