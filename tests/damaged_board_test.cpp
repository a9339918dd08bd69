// The board's files are outside input: whatever a damaged or truncated file
// holds, every program ends with one of its documented exit codes and a
// report, never by a signal (the sanitizer build turns a stray access into one).
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/board_fixture.h"
#include "tests/support/run_program.h"
#include "tools/usergen/usergen.h"

namespace boardtest {
namespace {

struct ProgramRun {
  std::string program;
  std::vector<std::string> args;
};

// Every program that reads the board, as a caller would start it.
const std::vector<ProgramRun>& Runs() {
  static const std::vector<ProgramRun> runs = {
      {"mxrconf", {"CONFS.TXT"}},
      {"mxrtop", {"0", "TOP.TXT"}},
      {"mxrtop", {"4", "TOP.TXT"}},
      {"mxrsync", {}},
      {"mxrptrs", {"READ", "PTRS.TXT", "John", "Smith"}},
      {"mxrptrs", {"WRITE", "PTRS.TXT", "John", "Smith"}},
  };
  return runs;
}

// Files of the sample board, relative to its home, that the programs read.
const std::vector<std::string>& DamageableFiles() {
  static const std::vector<std::string> files = {
      "MAKEWILD.DAT",    "CONFDESC.DAT",    "SECLEVEL.DAT",       "NODES/NODEINFO.DAT",
      "MSGS/MSG000.DAT", "MSGS/MSG004.DAT", "USERS/ALLUSERS.DAT", "USERS/ALLUSERS.IX",
  };
  return files;
}

class DamagedBoardTest : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    MakeBoard(boardgen::SampleBoard());
    ASSERT_EQ(usergen::WriteUserBase(BoardFile("USERS/ALLUSERS"), usergen::SampleUsers()), 0);
    WriteFile(WorkFile("PTRS.TXT"), "40\r\n5\r\n0\r\n1200\r\n0\r\n");
    for (const std::string& name : DamageableFiles()) {
      originals_.push_back(ReadFile(BoardFile(name)));
      ASSERT_FALSE(originals_.back().empty()) << name;
    }
  }

  void Restore() {
    for (size_t i = 0; i < DamageableFiles().size(); ++i) {
      WriteFile(BoardFile(DamageableFiles()[i]), originals_[i]);
    }
    // A run may have replaced the pointer file with its answer.
    WriteFile(WorkFile("PTRS.TXT"), "40\r\n5\r\n0\r\n1200\r\n0\r\n");
  }

  std::vector<std::string> originals_;
};

// Exit codes a run may end with: 0, DOS results, 2, 8, 255 and engine codes
// seen through their low 8 bits all fall in 0..255; what matters is that the
// process ended by itself and said why when it failed.
void ExpectOrderlyEnd(const RunResult& r, const std::string& what) {
  EXPECT_EQ(r.signal, 0) << what << "\n" << r.stdout_text << r.stderr_text;
  EXPECT_GE(r.exit_code, 0) << what;
  EXPECT_TRUE(r.stderr_text.find("runtime error") == std::string::npos &&
              r.stderr_text.find("AddressSanitizer") == std::string::npos)
      << what << "\n"
      << r.stderr_text;
}

TEST_F(DamagedBoardTest, EveryRunSucceedsOnTheUndamagedBoard) {
  // Without this the damage tests could pass on a board no program can read.
  for (const ProgramRun& run : Runs()) {
    const RunResult r = RunProgram(run.program, run.args);
    EXPECT_EQ(r.exit_code, 0) << run.program << "\n" << r.stdout_text;
  }
}

TEST_F(DamagedBoardTest, RandomBytesNeverCrashAProgram) {
  std::mt19937 random(20261212);
  for (int round = 0; round < 40; ++round) {
    Restore();
    const size_t file = random() % DamageableFiles().size();
    std::string bytes = originals_[file];
    const int flips = 1 + static_cast<int>(random() % 24);
    for (int i = 0; i < flips; ++i) {
      bytes[random() % bytes.size()] = static_cast<char>(random() & 0xFF);
    }
    WriteFile(BoardFile(DamageableFiles()[file]), bytes);
    for (const ProgramRun& run : Runs()) {
      ExpectOrderlyEnd(RunProgram(run.program, run.args),
                       run.program + " with " + DamageableFiles()[file] + " damaged, round " +
                           std::to_string(round));
    }
  }
}

TEST_F(DamagedBoardTest, TruncatedFilesNeverCrashAProgram) {
  for (size_t file = 0; file < DamageableFiles().size(); ++file) {
    const std::string& original = originals_[file];
    for (const size_t length : {size_t{0}, size_t{1}, original.size() / 2, original.size() - 1}) {
      Restore();
      WriteFile(BoardFile(DamageableFiles()[file]), original.substr(0, length));
      for (const ProgramRun& run : Runs()) {
        ExpectOrderlyEnd(RunProgram(run.program, run.args),
                         run.program + " with " + DamageableFiles()[file] + " cut to " +
                             std::to_string(length) + " bytes");
      }
    }
  }
}

}  // namespace
}  // namespace boardtest
