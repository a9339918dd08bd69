// The sysop's check of a whole board, read-only: every conference's message
// base (structure, message consistency, and index 4's form against the
// board's version) and the user database's structure, each under a read lock
// when stations share the table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/failure.h"

namespace corvale {

struct TableVerdict {
  std::string label;  // "conference 7" or "user database"
  std::string name;   // table name
  bool message_base = false;
  bool checked = false;  // false: could not be read (detail says why)
  std::string detail;
  uint32_t messages = 0;
  uint16_t lowest = 0;
  uint16_t highest = 0;         // highest number found in the base
  uint16_t status_highest = 0;  // HighestNumber of the status record
  uint32_t data_size = 0;
  uint32_t index_size = 0;
  std::vector<std::string> problems;
  bool Clean() const { return checked && problems.empty(); }
};

// The board must be located (LocateBoard).  Conferences without a data file
// have no base and are skipped.  The failure when the conference directory
// cannot be read.
Result<std::vector<TableVerdict>> CheckBoardTables();

}  // namespace corvale
