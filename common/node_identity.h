// The run's node (station) number, the start and stop of the engine, and the
// board's pool of automatically assigned node numbers, AUTONODE.DAT.
//
// SelectNodeId is called once, after LocateBoard and before the first table is
// opened.  It registers StopEngine and the give-back of an automatic node
// number with the frame's exit handler, so that whatever way the run ends
// after it, the program's tables are closed, the engine is shut down and a
// node number taken from AUTONODE.DAT is free again.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/board_layout.h"
#include "common/failure.h"

struct IsamFile;

namespace corvale {

inline constexpr uint16_t kMaxNodeNumber = 250;
inline constexpr int32_t kEngineReserve = 3072;
inline constexpr uint16_t kSectionBufferSize = 512;
// AUTONODE.DAT: a refused open (result 5) waits 300 ms plus 0..299 ms; at
// most this many refusals in all.
inline constexpr int kAutoNodeRefusals = 50;
inline constexpr uint32_t kAutoNodeWaitMs = 300;
inline constexpr uint32_t kAutoNodeWaitRandomMs = 300;

inline constexpr std::string_view kNoNodeIdText = "WCNODEID is not defined, use the SET command.";
inline constexpr std::string_view kNoAutoNodeText = "Unable to select an automatic Node ID.";
inline constexpr std::string_view kAutoNodeConflictText =
    "Cannot use selected Node ID due to an autonode conflict.";
// WCNODEID names a number the engine and AUTONODE.DAT have no place for.
inline constexpr std::string_view kNodeIdRangeText =
    "WCNODEID is out of range, use a Node ID from 1 to 250.";

// The run's node number: 0 before SelectNodeId, then 1..250.
uint16_t NodeNumber();

// Sets the node number from WCNODEID or AUTONODE.DAT (network kind not 0) or
// to 1 (single-user board), starts the engine with it (reserve 3072 bytes,
// section buffer of 512 bytes) and sets the frame's engine-started flag.
// Every failure is fatal ("BTree Isam Error" with the engine's code when the
// engine refuses to start).
Status SelectNodeId();

// WCNODEID as SelectNodeId reads it: unset, empty or not a whole number gives
// 0; a whole number is returned as it stands (negative and huge values
// included; SelectNodeId refuses those outside 0..250).
int64_t NodeIdFromText(std::optional<std::string_view> text);

// ---- AUTONODE.DAT ----------------------------------------------------------------

enum class AutoNodeMode : uint8_t {
  kTake = 0,      // take the first free pool node; it becomes the node number
  kCheck = 1,     // the node number (from WCNODEID) must not belong to the pool
  kGiveBack = 2,  // the node number is no longer taken
};

using AutoNodeRecord = std::array<uint8_t, autonode::kRecordSize>;

enum class AutoNodeOutcome { kDone, kNoFreeNode, kConflict };

// Applies mode to the record in memory.  kTake sets *node; the other modes
// read it (1..250).
AutoNodeOutcome ApplyAutoNodeMode(AutoNodeRecord* record, AutoNodeMode mode, uint16_t* node);

// home directory + "\AUTONODE.DAT".
std::string AutoNodePath();

// Reads AUTONODE.DAT (creating it, with every node in the pool, when it does
// not exist), applies mode and writes the record back.  kTake sets the node
// number, the frame's auto-node flag and its give-back hook.  A conflict or a
// full pool is a fatal failure (255) before anything is written; a file
// failure is the failure of its DOS result.  The file is closed before it
// returns.
Status AutoNodeTable(AutoNodeMode mode);

// ---- engine stop -------------------------------------------------------------------

enum class TableRelease { kClose, kUnlockThenClose };

// Names a table handle of the program, for StopEngine to close while it is
// open.  The handle must stay valid (static or living until the run ends)
// unless it is unregistered first.  Registering a handle again changes its
// release.  Tables are closed in the order they were registered.
void RegisterEngineTable(IsamFile** table, TableRelease release = TableRelease::kClose);
void UnregisterEngineTable(IsamFile** table);

// Closes every registered table that is open (releasing a lock first where
// asked), frees the section buffer and shuts the engine down; any table the
// program did not register is closed by the shutdown.  A close that failed
// is the failure "BTree Isam Error" with its code, but only while the run
// would end with 0: after an error the run is ending anyway.
Status StopEngine();

// Registers StopEngine and the auto-node give-back with the frame's exit
// handler.  SelectNodeId does this; a program whose engine is shut down even
// when it was never started (MXRMARK) calls it at its start with true.
void InstallEngineExitHooks(bool stop_even_when_not_started = false);

}  // namespace corvale
