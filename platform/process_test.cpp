/*
 * Tests the process services from the outside. The heap budget is checked as read from MXRHEAP, or
 * its default, and it stays within its bounds on take and give. The signal flags are driven by
 * raise and by death-test children, because a kept termination request or a default handler must
 * not reach the test process itself. Exit codes and console output are read from a forked child
 * through a pipe. Each heap test ends with HeapReload so that later tests start from a fresh
 * budget.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace platform {
namespace {

TEST(HeapTest, BudgetComesFromMxrheapOrTheDefault) {
  unsetenv("MXRHEAP");
  HeapReload();
  EXPECT_EQ(HeapAvailable(), 600000);

  setenv("MXRHEAP", "70000", 1);
  // The budget is only read again after HeapReload, so every value set here needs one.
  HeapReload();
  EXPECT_EQ(HeapAvailable(), 70000);
  // The variable is read once: later changes wait for the next reload.
  setenv("MXRHEAP", "5", 1);
  EXPECT_EQ(HeapAvailable(), 70000);

  // Each malformed value falls back to 600000: empty, not a number, trailing letters, negative, or
  // beyond what fits in 32 bits.
  for (const char* bad : {"", "abc", "12x", "-5", "99999999999"}) {
    setenv("MXRHEAP", bad, 1);
    HeapReload();
    EXPECT_EQ(HeapAvailable(), 600000) << bad;
  }
  unsetenv("MXRHEAP");
  HeapReload();
}

TEST(HeapTest, TakeAndGiveStayWithinTheBudget) {
  HeapReset(1000);
  EXPECT_TRUE(HeapTake(600));
  EXPECT_EQ(HeapAvailable(), 400);
  EXPECT_FALSE(HeapTake(401));
  EXPECT_EQ(HeapAvailable(), 400);
  // A negative size is refused rather than treated as a give.
  EXPECT_FALSE(HeapTake(-1));
  EXPECT_TRUE(HeapTake(400));
  EXPECT_EQ(HeapAvailable(), 0);
  HeapGive(300);
  EXPECT_EQ(HeapAvailable(), 300);
  // Giving back more than is held cannot raise the budget.
  HeapGive(5000);
  // 300 held plus 5000 given back would be 5300, but the result stops at the budget of 1000.
  EXPECT_EQ(HeapAvailable(), 1000);
  HeapReload();
}

TEST(BreakTest, SignalsOnlySetTheirFlagsWhileInstalled) {
  InstallSignalFlags(/*catch_interrupt=*/true);
  EXPECT_FALSE(TakeBreakRequest());
  // raise delivers the signal to this thread before it returns, so the flag can be checked on the
  // next line.
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_TRUE(BreakRequested());
  EXPECT_TRUE(TakeBreakRequest());
  EXPECT_FALSE(BreakRequested());
  EXPECT_EQ(TerminationSignal(), 0);
  RaiseBreakRequest();
  EXPECT_TRUE(TakeBreakRequest());
  RestoreSignalHandling();
  // Once handling is restored, SIGTERM has its default action again, so the death-test child dies
  // of it.
  EXPECT_EXIT(raise(SIGTERM), ::testing::KilledBySignal(SIGTERM), "");
}

TEST(BreakTest, TerminationSignalsAreKeptAndTheFirstIsTold) {
  for (int sig : {SIGTERM, SIGHUP}) {
    // The second signal must not replace the first. The child reports this with exit code 7, since
    // the kept request would otherwise leak into later tests.
    EXPECT_EXIT(
        {
          InstallSignalFlags(/*catch_interrupt=*/false);
          raise(sig);
          raise(sig == SIGTERM ? SIGHUP : SIGTERM);
          const bool kept = TerminationSignal() == sig && !BreakRequested();
          _exit(kept ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "")
        << sig;
  }
}

TEST(BreakTest, InterruptKeepsItsHandlingUnlessCaught) {
  // When catch_interrupt is false, SIGINT keeps its default action and kills the child.
  EXPECT_EXIT(
      {
        InstallSignalFlags(/*catch_interrupt=*/false);
        raise(SIGINT);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

// Runs body in a child whose standard output is a pipe; returns what it wrote
// and its exit status.
template <typename Body>
std::string RunChild(Body body, int* status) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  fflush(stdout);  // the child must not inherit pending output
  pid_t pid = fork();
  // The child writes into the pipe. It exits with 99 if body returns without ending the process.
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    body();
    _exit(99);
  }
  // The parent closes its write end so that read sees end-of-file once the child is gone.
  close(fds[1]);
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(pid, status, 0);
  return out;
}

TEST(ExitTest, ExitFlushesTheConsoleAndKeepsTheLowEightBits) {
  struct Case {
    int code;
    int expected;
  };
  for (Case c :
       {Case{0, 0}, Case{3, 3}, Case{255, 255}, Case{500, 500 & 0xFF}, Case{10140, 10140 & 0xFF}}) {
    int status = 0;
    std::string out = RunChild(
        [&] {
          ConsoleWrite("Error ");
          ConsoleLine("x");
          ConsoleWrite("tail without newline");
          ExitProcess(c.code);
        },
        &status);
    // The tail has no newline, so seeing it proves that ExitProcess flushed the console.
    EXPECT_EQ(out, "Error x\ntail without newline") << c.code;
    ASSERT_TRUE(WIFEXITED(status)) << c.code;
    EXPECT_EQ(WEXITSTATUS(status), c.expected) << c.code;
  }
}

}  // namespace
}  // namespace platform
