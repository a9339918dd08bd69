// Process-wide host services: console, exit, the Ctrl-C flag and the notional heap.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// ---- console: what the programs show "on the screen" goes to stdout --------
void ConsoleWrite(std::string_view text);
void ConsoleLine(std::string_view text);  // text followed by a newline

// Sets a variable of this process's environment (seen by Env::GetEnv).
void SetEnvironmentVariable(std::string_view name, std::string_view value);

// Ends the process with the low 8 bits of code; runs no further handlers.
[[noreturn]] void ExitProcess(int code);

// ---- Ctrl-C -----------------------------------------------------------------
// While installed, SIGINT, SIGTERM and SIGHUP only set a flag.
void InstallBreakFlag();
// Restores the default handling of those signals.
void RestoreBreakHandling();
bool BreakRequested();
// Returns and clears the flag.
bool TakeBreakRequest();
// For tests: behaves as if one of the signals had arrived.
void RaiseBreakRequest();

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
