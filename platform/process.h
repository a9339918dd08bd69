// Process-wide host services: console, exit, the Ctrl-C flag and the notional heap.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// ---- console: what the programs show "on the screen" goes to stdout --------
void ConsoleWrite(std::string_view text);
void ConsoleLine(std::string_view text);  // text followed by a newline
// Hands what was written to the console on at once (it is buffered otherwise).
void ConsoleFlush();

// Sets a variable of this process's environment (seen by Env::GetEnv).
void SetEnvironmentVariable(std::string_view name, std::string_view value);

// Ends the process with the low 8 bits of code; runs no further handlers.
[[noreturn]] void ExitProcess(int code);

// ---- Ctrl-C and termination signals ------------------------------------------
// While installed, SIGTERM and SIGHUP only set the termination request, and
// SIGINT only sets the break flag when catch_interrupt (otherwise SIGINT keeps
// the handling it had).
void InstallSignalFlags(bool catch_interrupt);
// Restores the handling the signals had before.
void RestoreSignalHandling();
bool BreakRequested();
// Returns and clears the break flag.
bool TakeBreakRequest();
// For tests: behaves as if SIGINT had arrived while caught.
void RaiseBreakRequest();
// The first of SIGTERM and SIGHUP that arrived while installed, or 0.  It stays
// set: a run asked to end is never asked to go on.
int TerminationSignal();
// For tests: behaves as if signal (SIGTERM or SIGHUP) had arrived.
void RaiseTerminationRequest(int signal);
// For tests: forgets a termination request, so that the next test starts
// without one.
void ForgetTerminationRequest();

// ---- notional heap ----------------------------------------------------------
// A fixed budget (600000 bytes, or MXRHEAP) less what the suite holds of it.
// Memory checks, "Heap Memory Available" and the page-buffer count use it.
int32_t HeapAvailable();
// Takes size bytes from the budget; false (and nothing taken) when short.
bool HeapTake(int32_t size);
void HeapGive(int32_t size);
// For tests: sets the budget anew (nothing held).
void HeapReset(int32_t budget);
// For tests: forgets the budget, so that the next use reads MXRHEAP again.
void HeapReload();

}  // namespace platform
