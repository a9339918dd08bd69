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
  // The version of the board the base belongs to, which decides index 4's
  // form (given by the sysop, or read from the board's configuration); an
  // index of the other form is rebuilt.  Unset: the form of an intact index
  // file, and without one the repair refuses to rebuild (kFormUnknown).
  std::optional<bool> board_is_35;
  std::string board_source;  // where board_is_35 comes from, for the report
};

enum class RepairOutcome {
  kNothingToFix,
  kFound,  // dry run: something to fix
  kFixed,
  kLeftUnfixed,  // something could not be fixed (listed in left)
  kUnreadable,   // no data file, or not a message base
  kInUse,        // another station holds a lock
  kFormUnknown,  // the index must be rebuilt, and index 4's form is unknown
};

struct RepairReport {
  RepairOutcome outcome = RepairOutcome::kNothingToFix;
  std::string detail;              // why unreadable, in use or the form unknown
  std::vector<std::string> found;  // what is wrong, message numbers included
  std::vector<std::string> done;   // what was changed
  std::vector<std::string> left;   // what stays wrong
  uint32_t messages = 0;           // messages found in the data file
  std::string salvage_file;        // where copies of damaged messages went (empty: none)
};

// The new index file is built through the engine: it must be started (any
// network kind; the private table is opened single-user).
RepairReport RepairMessageBase(std::string_view base_name, const RepairOptions& options);

// The backup name of the index file a repair replaced.
std::string RepairBackupIndexName(std::string_view base_name);
// The file the repair appends copies of damaged messages to: NAME.SAL.
std::string RepairSalvageName(std::string_view base_name);

}  // namespace corvale
