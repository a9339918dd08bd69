// Console, exit, the Ctrl-C flag and the notional heap.
#include "platform/process.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace platform {
namespace {

// Set by the SIGINT handler; sig_atomic_t and volatile let the main flow see the handler's write.
volatile sig_atomic_t break_flag = 0;
// The first terminating signal number received, or 0 when none.
volatile sig_atomic_t termination_signal = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Must equal the length of kSignals, since saved_actions and caught are indexed in parallel with
// it.
constexpr int kSignalCount = 3;
struct sigaction saved_actions[kSignalCount];
bool caught[kSignalCount] = {};

extern "C" void OnBreakSignal(int) { break_flag = 1; }
extern "C" void OnTerminationSignal(int signal) {
  if (termination_signal == 0) termination_signal = signal;
}

// The budget is read from MXRHEAP once, by EnsureHeap, until HeapReload clears heap_ready.
constexpr int32_t kDefaultHeap = 600000;
bool heap_ready = false;
int32_t heap_budget = kDefaultHeap;
int32_t heap_held = 0;

void EnsureHeap() {
  if (heap_ready) return;
  heap_ready = true;
  heap_budget = kDefaultHeap;
  heap_held = 0;
  const char* text = getenv("MXRHEAP");
  if (text == nullptr || *text == '\0') return;
  char* end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  // Anything but a plain non-negative number leaves the default.
  if (errno == 0 && end != text && *end == '\0' && value >= 0 && value <= INT32_MAX) {
    heap_budget = static_cast<int32_t>(value);
  }
}

}  // namespace

void ConsoleWrite(std::string_view text) {
  // An empty view may hold no buffer at all, which fwrite must not be given.
  if (!text.empty()) fwrite(text.data(), 1, text.size(), stdout);
}

void ConsoleLine(std::string_view text) {
  ConsoleWrite(text);
  fputc('\n', stdout);
}

void ConsoleFlush() { fflush(stdout); }

void SetEnvironmentVariable(std::string_view name, std::string_view value) {
  setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void ExitProcess(int code) {
  fflush(stdout);
  fflush(stderr);
  // Only the low 8 bits reach the host, so 256 exits as 0 and -1 as 255. _exit skips stdio
  // flushing, hence the fflush calls above.
  _exit(code & 0xFF);
}

// Each signal is hooked at most once until restored. A later call with catch_interrupt true still
// adds SIGINT. SA_RESTART lets interrupted host calls resume.
void InstallSignalFlags(bool catch_interrupt) {
  for (int i = 0; i < kSignalCount; ++i) {
    if (caught[i]) continue;
    const bool interrupt = kSignals[i] == SIGINT;
    if (interrupt && !catch_interrupt) continue;
    struct sigaction action = {};
    action.sa_handler = interrupt ? OnBreakSignal : OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(kSignals[i], &action, &saved_actions[i]);
    caught[i] = true;
  }
}

// Only handlers installed by InstallSignalFlags are put back.
void RestoreSignalHandling() {
  for (int i = 0; i < kSignalCount; ++i) {
    if (!caught[i]) continue;
    sigaction(kSignals[i], &saved_actions[i], nullptr);
    caught[i] = false;
  }
}

bool BreakRequested() { return break_flag != 0; }

bool TakeBreakRequest() {
  bool requested = break_flag != 0;
  break_flag = 0;
  return requested;
}

void RaiseBreakRequest() { break_flag = 1; }

int TerminationSignal() { return termination_signal; }

void RaiseTerminationRequest(int signal) {
  if (termination_signal == 0) termination_signal = signal;
}

void ForgetTerminationRequest() { termination_signal = 0; }

int32_t HeapAvailable() {
  EnsureHeap();
  return heap_budget - heap_held;
}

bool HeapTake(int32_t size) {
  EnsureHeap();
  // Comparing against the remaining budget rejects oversized requests without overflowing
  // heap_held.
  if (size < 0 || size > heap_budget - heap_held) return false;
  heap_held += size;
  return true;
}

void HeapGive(int32_t size) {
  EnsureHeap();
  if (size <= 0) return;
  // Giving back more than is held clamps the amount held to 0.
  heap_held = size > heap_held ? 0 : heap_held - size;
}

void HeapReload() { heap_ready = false; }

// A negative budget becomes 0. Marking the heap ready stops MXRHEAP from being read until
// HeapReload.
void HeapReset(int32_t budget) {
  heap_ready = true;
  heap_budget = budget < 0 ? 0 : budget;
  heap_held = 0;
}

}  // namespace platform
