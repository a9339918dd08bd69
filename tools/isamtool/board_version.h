// The version of the board, found as the programs find it (WCHOME, else the
// current directory and PATH), for a tool that must go on when there is no
// board: nothing here ends the run.
#pragma once

#include <optional>
#include <string>

namespace isamtool {

struct BoardVersion {
  std::optional<bool> is_35;  // unset: no board found, or its version unknown
  std::string config;         // the configuration file read (or looked for)
  std::string detail;         // why is_35 is unset
};

// The frame's search path must be saved (StartMaintenanceTool).
BoardVersion FindBoardVersion();

}  // namespace isamtool
