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

namespace testsupport {

struct RunOptions {
  std::string working_dir;  // empty: the test's own
  std::vector<std::pair<std::string, std::string>> set_env;
  std::vector<std::string> unset_env;
  std::string stdin_text;  // fed to the program's standard input
};

struct RunResult {
  int exit_code = -1;       // 0..255, or -1 when ended by a signal
  int signal = 0;           // the signal that ended it, 0 if none
  std::string stdout_text;  // standard output as written
  std::string stderr_text;
};

// Directory of the built programs: env CORVALE_BIN.
std::string BinDir();
// BinDir() + "/" + name.
std::string ProgramPath(std::string_view name);

// Runs program (a name in BinDir() or a path containing '/') with args.
RunResult Run(std::string_view program, const std::vector<std::string>& args,
              const RunOptions& options = {});

// A fresh directory under TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(std::string_view name) const;

 private:
  std::string path_;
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
