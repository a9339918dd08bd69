// Finding the board: its configuration, version and directories, and the
// board's message counters in NODEINFO.DAT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/board_layout.h"
#include "common/failure.h"

namespace corvale {

// What LocateBoard learns, kept for the rest of the run.
struct BoardFacts {
  bool located = false;
  std::string config_path;   // full path of MAKEWILD.DAT
  std::string home_dir;      // its directory without a trailing backslash (X: for a root)
  bool is_35 = false;        // version 3.5 layouts of the message base
  uint8_t network_kind = 0;  // kept as stored; the engine start refuses kinds it lacks
  bool auto_node = false;
  std::string user_dir;        // resolved; the user database is JoinBoardPath(user_dir, "ALLUSERS")
  std::string node_info_file;  // resolved node directory joined with NODEINFO.DAT
};

// Reads WCHOME (or searches the current directory and PATH for MAKEWILD.DAT),
// reads the configuration and fills the board facts; every failure is fatal.
// Called once, after the start-up routine.
Status LocateBoard();
const BoardFacts& Board();
// For unit tests of code that needs the facts without a board on disk.
void SetBoardForTesting(const BoardFacts& facts);

// A directory text of the configuration resolved against the home directory;
// a misplaced ":" is the failure "Invalid path  -  " + dir with 255, a drive
// without a mapping "Path not found for <dir>: <why>." with 3.
Result<std::string> ResolveBoardDir(std::string_view dir);
// The same against a given home directory; false for a misplaced ":".
bool ResolveDirAgainst(std::string_view dir, std::string_view home, std::string* resolved);

// dir followed by name.  A directory that does not end in "\" or ":" gets a
// "\" between the two: an empty configured directory stands for the home
// directory, which is kept without its backslash, and its files lie in it.
std::string JoinBoardPath(std::string_view dir, std::string_view name);

// The directories of a search path (PATH as saved at start-up), each ready to
// have a file name appended: a DOS list (split on ";") when it holds ";" or
// "\", else the host's own list (split on ":").  Empty entries are skipped.
std::vector<std::string> SearchPathDirectories(std::string_view path);
// name in the current directory, else in the first directory of the saved
// search path that holds it as a regular file; the name as found.
std::optional<std::string> FindAlongSearchPath(std::string_view name);

// ---- node counters -------------------------------------------------------------

// Adds an import's effect to the board's message counters.  A failure is a
// soft one with code 0 that only logs "Error R: Unable to update ...": the
// messages are stored, and a counter that could not be raised is no reason
// for the caller to import them again.
Status UpdateNodeCounters(uint16_t imported, uint16_t deleted);
// The update itself: opens file (retrying: a refusal, result 5, after a wait
// of 200 ms plus 0..199 ms; any other result at once; 50 attempts), reads,
// changes and writes record 0.  Returns 0 or the DOS result of the failing step.
int AddToNodeCounters(std::string_view file, uint16_t imported, uint16_t deleted);
// Record arithmetic.  The counters stop at the ends of their fields instead
// of wrapping round.
void ApplyNodeCounters(uint8_t* record, uint16_t imported, uint16_t deleted);

inline constexpr int kNodeInfoAttempts = 50;
inline constexpr uint32_t kNodeInfoWaitMs = 200;
inline constexpr uint32_t kNodeInfoWaitRandomMs = 200;

// ---- whole-block reads and writes of record files ------------------------------

// Reads exactly count bytes: 0, the host error as a read result, or 100 when
// the file ends first.
int ReadExact(int handle, void* buffer, uint32_t count);
// Writes exactly count bytes: 0, the host error as a write result, or 101 when
// fewer were written (disk full).
int WriteExact(int handle, const void* buffer, uint32_t count);

}  // namespace corvale
