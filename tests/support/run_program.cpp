/*
 * Runs a program in a child process with a built environment and with stdin fed from a string,
 * collecting stdout and stderr through pipes against one deadline. The constructor forks. Pump
 * drains both pipes into result_, and every wait here pumps while it waits so that the child does
 * not block on a full pipe. Wait kills the child at the deadline, reaps it and records its exit
 * code or signal. The destructor kills and reaps a child that was never waited for.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {

// Any entry whose name starts with MXR, and WCHOME, is dropped from the inherited environment, so
// only set_env can give these to the child.
bool Steers(std::string_view entry) {
  return entry.starts_with("MXR") || entry.starts_with("WCHOME=");
}

// Inherited entries named in unset_env or set_env are left out, then each set_env pair is
// appended. For example, WCNODEID=5 inherited with set_env {WCNODEID, 1} yields only WCNODEID=1.
std::vector<std::string> ChildEnvironment(const RunOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (Steers(entry)) continue;
    const std::string_view name = entry.substr(0, entry.find('='));
    bool removed = false;
    for (const std::string& u : options.unset_env) removed = removed || u == name;
    for (const auto& [n, v] : options.set_env) removed = removed || n == name;
    if (!removed) env.emplace_back(entry);
  }
  for (const auto& [name, value] : options.set_env) env.push_back(name + "=" + value);
  return env;
}

// Reads errno here, so it must be called straight after the call that failed.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

// Throws rather than returning "", so ProgramPath never builds a path like "/mxrpost".
std::string BinDir() {
  const char* bin = getenv("CORVALE_BIN");
  if (bin == nullptr || *bin == '\0') throw std::runtime_error("CORVALE_BIN is not set");
  return bin;
}

std::string ProgramPath(std::string_view name) { return BinDir() + "/" + std::string(name); }

namespace {

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

RunningProgram::RunningProgram(std::string_view program, const std::vector<std::string>& args,
                               const RunOptions& options) {
  // A name containing a slash is used as a path as it stands. A bare name is looked up only in
  // BinDir, never along PATH.
  const std::string path =
      program.find('/') != std::string_view::npos ? std::string(program) : ProgramPath(program);
  // Everything the child needs is prepared before fork.
  std::vector<std::string> env_strings = ChildEnvironment(options);
  // envp and argv point into env_strings and arg_strings, which stay alive through execve as
  // locals of this constructor.
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings = {path};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2], in_pipe[2];
  // O_CLOEXEC keeps every pipe end out of the executed program. dup2 makes copies without the
  // flag, so only fds 0, 1 and 2 survive execve.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      pipe2(in_pipe, O_CLOEXEC) != 0) {
    Fail("pipe");
  }
  // The deadline counts from before the fork and is shared by every later wait on this object.
  deadline_ms_ = NowMs() + 1000LL * options.timeout_seconds;
  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Exit codes 126 (no working directory) and 127 (execve failed) are how a start-up failure
    // shows, since the child cannot throw into the test.
    if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(126);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  pid_ = pid;
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_ = out_pipe[0];
  err_ = err_pipe[0];

  // The input is written before the output is read: it must fit the pipe
  // buffer (64 KiB), or a child that writes much before reading would stall.
  if (!options.stdin_text.empty()) {
    // The child may end before it reads its input (a start-up failure): the
    // closed pipe must not kill the test with SIGPIPE.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    const std::string& text = options.stdin_text;
    size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = write(in_pipe[1], text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR) continue;
      // A zero or failed write, such as EPIPE once the child has gone, drops the rest of the input
      // without an error.
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    sigaction(SIGPIPE, &previous, nullptr);
  }
  // Closing the write end gives the child end-of-file after the text, or at once when there is no
  // text.
  close(in_pipe[1]);
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0) {
    // Kill then reap: the child does not outlive the object and leaves no zombie.
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

void RunningProgram::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

bool RunningProgram::PastDeadline() const { return NowMs() >= deadline_ms_; }

bool RunningProgram::Pump(int wait_ms) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  // With both pipes at end-of-file there is nothing left to read. false tells the callers that the
  // output is complete.
  if (out_ < 0 && err_ < 0) return false;
  if (poll(fds, 2, wait_ms) < 0) {
    // An interrupted poll counts as progress, so the caller loops and polls again.
    if (errno == EINTR) return true;
    Fail("poll");
  }
  int* ends[2] = {&out_, &err_};
  std::string* sinks[2] = {&result_.stdout_text, &result_.stderr_text};
  for (int i = 0; i < 2; ++i) {
    // Each ready pipe gets one read per call. End-of-file or a read error closes that end and
    // marks it -1, which poll ignores from then on.
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      sinks[i]->append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(*ends[i]);
      *ends[i] = -1;
    }
  }
  return out_ >= 0 || err_ >= 0;
}

bool RunningProgram::WaitForOutput(std::string_view text) {
  while (result_.stdout_text.find(text) == std::string::npos) {
    // Stops with false when the deadline has passed or both pipes have closed before the text
    // appears.
    if (PastDeadline() || !Pump(50)) return false;
  }
  return true;
}

bool RunningProgram::WaitUntilCatching(int signal) {
  // Linux /proc status. SigCgt is a hex mask with bit n-1 set when signal n has a handler. For
  // example, SIGTERM (15) is bit 14. A signal sent after this returns reaches the handler rather
  // than the default action.
  const std::string status_path = "/proc/" + std::to_string(pid_) + "/status";
  while (!PastDeadline()) {
    std::ifstream status(status_path);
    std::string line;
    bool alive = false;
    while (std::getline(status, line)) {
      // State precedes SigCgt in the file, so alive is known when the mask is read. Z marks a
      // zombie.
      if (line.starts_with("State:")) alive = line.find('Z') == std::string::npos;
      if (line.starts_with("SigCgt:")) {
        const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
        if (alive && (caught >> (signal - 1) & 1) != 0) return true;
      }
    }
    // A process file that cannot be read leaves alive false and ends the wait at once.
    if (!alive) return false;
    // Pumping between looks keeps the child from stalling on a full pipe while it starts up.
    Pump(20);
  }
  return false;
}

bool RunningProgram::WaitUntilStopped() {
  const std::string status_path = "/proc/" + std::to_string(pid_) + "/status";
  while (!PastDeadline()) {
    std::ifstream status(status_path);
    std::string line;
    while (std::getline(status, line)) {
      if (!line.starts_with("State:")) continue;
      if (line.find('T') != std::string::npos) return true;
      if (line.find('Z') != std::string::npos) return false;
    }
    Pump(20);
  }
  return false;
}

RunResult RunningProgram::Wait() {
  for (;;) {
    // Past the deadline the child is killed once. Pumping then goes on in 50 ms steps until both
    // pipes close.
    const long long left = deadline_ms_ - NowMs();
    if (left <= 0 && !result_.timed_out) {
      result_.timed_out = true;
      kill(pid_, SIGKILL);
    }
    if (!Pump(left > 0 ? static_cast<int>(std::min(left, 1000LL)) : 50)) break;
  }
  int status = 0;
  // waitpid comes after the pipes have closed, so all of the output is in result_ before the
  // status is read.
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) Fail("waitpid");
  }
  pid_ = -1;
  // A normal exit fills exit_code and a death by signal fills signal. The other field is left as
  // it was.
  if (WIFEXITED(status)) {
    result_.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result_.signal = WTERMSIG(status);
  }
  return result_;
}

RunResult Run(std::string_view program, const std::vector<std::string>& args,
              const RunOptions& options) {
  // Wait reaps the child and closes both pipe ends, so the temporary's destructor finds nothing to
  // kill.
  return RunningProgram(program, args, options).Wait();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file reads as empty.
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Checked after the write, this covers a failed open as well as a failed write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat counts a dangling symlink as existing.
  return lstat(path.c_str(), &st) == 0;
}

void MakeDir(const std::string& path) { std::filesystem::create_directories(path); }

std::vector<std::string> SplitCrLfLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    // For example, "a\r\nb\r\n" gives {"a","b"}. A final CRLF adds no empty line, and a bare \n
    // stays inside its line.
    const size_t end = text.find("\r\n");
    if (end == std::string_view::npos) {
      lines.emplace_back(text);
      break;
    }
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 2);
  }
  return lines;
}

// Shows CR, LF and NUL as escapes so that failure messages reveal line ends. Every other byte
// passes through unchanged.
std::string ShowControls(std::string_view text) {
  std::string shown;
  for (char c : text) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace testsupport
