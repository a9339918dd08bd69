// A throw-away directory for a test, optionally mapped as a DOS drive.
//
//   class MyTest : public ::testing::Test {
//     platform::testing::ScratchDrive drive_{'X', platform::testing::ScratchCwd::kEnter};
//   };
//   ...
//   drive_.WriteFile("NODEINFO.DAT", bytes);        // host side
//   SomethingThatOpens("X:\\NODEINFO.DAT");          // suite side, through the drive
//   EXPECT_EQ(drive_.ReadFile("MXR.LOG"), "...");
//
// The constructor makes a fresh directory under the host's temporary directory,
// maps the drive to it (MXRDRIVE_<letter>, as the host Env reads it) and, with kEnter,
// makes it the current directory.  The destructor always restores the working
// directory the test started in (so a test may chdir about freely), restores the
// drive variable as it was and removes the whole tree.
//
// Only tests include this: it reaches the host directly and reports through
// GoogleTest.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace platform::testing {

// The drive letter that maps no drive: the directory is reached by host paths only.
inline constexpr char kNoDrive = '\0';

enum class ScratchCwd {
  kStay,   // the working directory is left where it is
  kEnter,  // the scratch directory becomes the working directory
};

class ScratchDrive {
 public:
  explicit ScratchDrive(char drive = 'X', ScratchCwd cwd = ScratchCwd::kStay) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvale_scratch_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
    root_ = pattern;
    std::error_code error;
    saved_cwd_ = std::filesystem::current_path(error).string();
    if (error) Fail("getcwd", error.value());
    if (drive != kNoDrive) {
      variable_ = std::string("MXRDRIVE_") + drive;
      if (const char* old = getenv(variable_.c_str())) saved_mapping_ = old;
      setenv(variable_.c_str(), root_.c_str(), 1);
    }
    if (cwd == ScratchCwd::kEnter && chdir(root_.c_str()) != 0) Fail("chdir");
  }

  ~ScratchDrive() {
    RestoreMapping();
    if (chdir(saved_cwd_.c_str()) != 0) {
      ADD_FAILURE() << "cannot return to " << saved_cwd_ << ": " << std::strerror(errno);
    }
    std::error_code error;
    std::filesystem::remove_all(root_, error);
    if (error) ADD_FAILURE() << "cannot remove " << root_ << ": " << error.message();
  }

  ScratchDrive(const ScratchDrive&) = delete;
  ScratchDrive& operator=(const ScratchDrive&) = delete;

  // Host path of the directory, without a trailing slash.
  const std::string& Root() const { return root_; }
  // Host path of name (relative to the directory, '/' separated).
  std::string Host(const std::string& name) const { return root_ + "/" + name; }
  // Whole content of a file; empty when it does not exist.
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(Host(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Creates or replaces a file with exactly bytes.
  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(Host(name), std::ios::binary) << bytes;
  }

 private:
  void RestoreMapping() {
    if (variable_.empty()) return;
    if (saved_mapping_) {
      setenv(variable_.c_str(), saved_mapping_->c_str(), 1);
    } else {
      unsetenv(variable_.c_str());
    }
  }

  // Construction failed half-way: undo what was done, then let GoogleTest
  // report the exception against the test.
  [[noreturn]] void Fail(const char* what, int code = errno) {
    RestoreMapping();
    if (!root_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(root_, ignored);
    }
    throw std::runtime_error(std::string("scratch directory: ") + what + ": " +
                             std::strerror(code));
  }

  std::string root_;
  std::string saved_cwd_;
  std::string variable_;                      // empty: no drive mapped
  std::optional<std::string> saved_mapping_;  // the variable before it was set
};

}  // namespace platform::testing
