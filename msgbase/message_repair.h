// Repair of a conference's message base after a crash or damage: the update
// flag left set (the engine's open refuses with 10010), an index file that is
// damaged or missing, messages stored but not keyed, keys naming no message,
// continuation sections no message names, and a status record out of step.
//
// Everything is worked out from the data file's records read raw: the index
// file is rebuilt from the messages under a private name and put in place
// only when whole (the old one kept as NAME.IXB), then the data header and
// the status record are written.  A message whose section chain is damaged is
// listed and left out of the indexes with its records in place.  Stations of
// a networked board are kept out by the table's write lock, taken on the side
// file; the repair refuses while another station holds any lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {

struct RepairOptions {
  bool apply = false;  // false: report only (a dry run under the read lock)
  // Index 4's form when the index file cannot tell (missing or damaged).
  std::optional<bool> board_is_35;
};

enum class RepairOutcome {
  kNothingToFix,
  kFound,         // dry run: something to fix
  kFixed,
  kLeftUnfixed,   // something could not be fixed (listed in left)
  kUnreadable,    // no data file, or not a message base
  kInUse,         // another station holds a lock
};

struct RepairReport {
  RepairOutcome outcome = RepairOutcome::kNothingToFix;
  std::string detail;              // why unreadable or in use
  std::vector<std::string> found;  // what is wrong, message numbers included
  std::vector<std::string> done;   // what was changed
  std::vector<std::string> left;   // what stays wrong
  uint32_t messages = 0;           // messages found in the data file
};

// The new index file is built through the engine: it must be started (any
// network kind; the private table is opened single-user).
RepairReport RepairMessageBase(std::string_view base_name, const RepairOptions& options);

// The backup name of the index file a repair replaced.
std::string RepairBackupIndexName(std::string_view base_name);

}  // namespace corvale
