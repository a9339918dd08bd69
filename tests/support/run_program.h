// Running the built programs as real processes, for the program tests.
//
// The child gets the test's environment without the variables that steer the
// suite (every name starting with "MXR", and WCHOME), so a developer's own
// settings never reach a test; RunOptions adds what a test needs.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/testing/scratch_drive.h"

namespace testsupport {

struct RunOptions {
  std::string working_dir;  // empty: the test's own
  std::vector<std::pair<std::string, std::string>> set_env;
  std::vector<std::string> unset_env;
  std::string stdin_text;    // fed to the program's standard input
  int timeout_seconds = 60;  // then the program is killed (SIGKILL)
};

struct RunResult {
  int exit_code = -1;       // 0..255, or -1 when ended by a signal
  int signal = 0;           // the signal that ended it, 0 if none
  std::string stdout_text;  // standard output as written
  std::string stderr_text;
  bool timed_out = false;  // killed after RunOptions::timeout_seconds
};

// Directory of the built programs: env CORVALE_BIN.
std::string BinDir();
// BinDir() + "/" + name.
std::string ProgramPath(std::string_view name);

// Runs program (a name in BinDir() or a path containing '/') with args.
RunResult Run(std::string_view program, const std::vector<std::string>& args,
              const RunOptions& options = {});

// A program started in the background, for tests that run several at once or
// send signals.  Destroyed before Wait, it is killed.
class RunningProgram {
 public:
  RunningProgram(std::string_view program, const std::vector<std::string>& args,
                 const RunOptions& options = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  void Signal(int signal);
  // Reads the program's output until its standard output holds text.  False
  // when the program ended, or its timeout passed, before that.
  bool WaitForOutput(std::string_view text);
  // Waits until the program has its own handler for signal (it is past its
  // start-up).  False when it ended, or its timeout passed, before that.
  bool WaitUntilCatching(int signal);
  // Waits until the program has stopped itself (SIGSTOP).  False when it
  // ended, or its timeout passed, before that.
  bool WaitUntilStopped();
  // Waits for the end (killing it at its timeout) and gives the outcome.
  RunResult Wait();

 private:
  // Reads what is there, waiting at most wait_ms; false once both outputs ended.
  bool Pump(int wait_ms);
  bool PastDeadline() const;

  int pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  long long deadline_ms_ = 0;
  RunResult result_;
};

// A fresh directory under TMPDIR (or /tmp), removed with its contents; no
// drive maps it.
class TempDir {
 public:
  const std::string& path() const { return dir_.Root(); }
  // path() + "/" + name
  std::string File(std::string_view name) const { return dir_.Host(std::string(name)); }

 private:
  platform::testing::ScratchDrive dir_{platform::testing::kNoDrive};
};

// Whole-file helpers on host paths.  ReadFile gives "" for a missing file.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view content);
bool PathExists(const std::string& path);
void MakeDir(const std::string& path);

// Splits text into lines ending in CR LF; a last part without CR LF is kept
// as a line of its own (so a bad ending is visible to the test).
std::vector<std::string> SplitCrLfLines(std::string_view text);
// Text with CR and LF shown as \r and \n, for readable failure messages.
std::string ShowControls(std::string_view text);

}  // namespace testsupport
