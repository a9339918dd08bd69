/*
 * Forks children that each make one program run, so that several runs go at once, and reaps them.
 * Succeeded blocks in waitpid, Ended only polls with WNOHANG, and the destructor waits for any
 * child not yet reaped.
 */
#include "tests/support/child_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace testsupport {

ChildRun::ChildRun(const std::function<int()>& body) {
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  // The child never returns into the test. _exit skips the parent's destructors and atexit
  // handlers and ends with the low 8 bits of body's value.
  if (pid_ == 0) _exit(body());
}

ChildRun ChildRun::Of(const std::function<RunResult()>& run) {
  // run is captured by reference, which holds because the constructor calls body in the child
  // before it returns.
  return ChildRun([&run] { return run().exit_code == 0 ? 0 : 1; });
}

// Setting other's pid_ to -1 keeps the moved-from object's destructor from waiting for the same
// child.
ChildRun::ChildRun(ChildRun&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}

ChildRun::~ChildRun() {
  if (pid_ > 0) Succeeded();
}

bool ChildRun::Succeeded() {
  while (pid_ > 0 && waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

bool ChildRun::Ended() {
  if (pid_ <= 0) return true;
  const pid_t ended = waitpid(pid_, &status_, WNOHANG);
  if (ended == pid_ || (ended < 0 && errno != EINTR)) pid_ = -1;
  return pid_ <= 0;
}

bool RunAtOnce(const std::vector<std::function<RunResult()>>& runs) {
  std::vector<ChildRun> children;
  children.reserve(runs.size());
  for (const auto& run : runs) children.push_back(ChildRun::Of(run));
  bool all = true;
  // Succeeded is put before `&& all` so that every child is reaped even after one has failed.
  for (ChildRun& child : children) all = child.Succeeded() && all;
  return all;
}

}  // namespace testsupport
