// Program runs in child processes of their own, so that several go at once
// (stations of one board working side by side) while the test goes on.  Each
// child makes the test's own call, with its options and its time limit.
#pragma once

#include <sys/types.h>

#include <functional>
#include <vector>

#include "tests/support/run_program.h"

namespace testsupport {

class ChildRun {
 public:
  // Forks; the child calls body and ends with what it returns (0: success).
  explicit ChildRun(const std::function<int()>& body);
  // A child that makes one run and succeeds when the run ends with 0.
  static ChildRun Of(const std::function<RunResult()>& run);
  ~ChildRun();  // waits for a child not waited for yet
  ChildRun(ChildRun&& other) noexcept;
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;
  ChildRun& operator=(ChildRun&&) = delete;

  // Waits for the child; true when it ended with 0.
  bool Succeeded();
  // Without waiting: true once the child has ended.
  bool Ended();
  // The wait status of the ended child (for failure messages).
  int status() const { return status_; }

 private:
  pid_t pid_ = -1;  // -1 once waited for
  int status_ = -1;
};

// Makes every run at once, each in a child of its own, and waits for them
// all: true when each ended with 0.
bool RunAtOnce(const std::vector<std::function<RunResult()>>& runs);

}  // namespace testsupport
