// Structural checker for a table's files.
//
// Reads the data, index and side files of a table raw, through
// platform::CurrentEnv() and without the engine or its page buffers, and lists
// every broken invariant it finds: the data header against the chain of deleted
// records, each index header against its free-page chain and its B-tree (shape,
// fill, key order, child pointers, pages reached twice, lost pages), the side
// file (network layout or journal) and, for a table of variable-length records,
// the chains of sections.  It is meant for maintenance programs that have to
// decide whether a table needs a rebuild, so it runs on damaged files: every walk
// is bounded and remembers what it visited, and nothing is read outside a file.
//
// The walk helpers below, with RawTable (raw_table.h), are also what dump-style
// tools use to show a table as it lies on disk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "isam/raw_table.h"

namespace isam {

struct CheckOptions {
  // The data file holds variable-length records (every live record is a
  // section); the files alone do not tell.
  bool variable_records = false;
  // Every index entry must name a live record of the data file.  Off for
  // tables whose indexes are used on their own, without data records.
  bool entries_name_records = true;
  // At most this many problem lines are listed; one more line then says that
  // the list was cut.
  size_t max_problems = 1000;
};

struct CheckResult {
  // Engine error code when the table cannot be examined at all (data file or
  // index file missing or unreadable, a header that makes the files
  // unaddressable: the codes the engine's open would give), 0 otherwise.
  int open_code = 0;
  // What open_code refers to, for the user.
  std::string open_detail;
  // One human-readable line per broken invariant, in the order found.
  std::vector<std::string> problems;

  bool Clean() const { return open_code == 0 && problems.empty(); }
};

// Checks the table `name` (the name as the engine's create and open take it:
// "BASE", "DATA;INDEX", with the .DAT, .IX and .DIA files beside it).
// A set update flag in the data header (the table was not closed properly,
// which the engine's open refuses with 10010) is listed as a problem; the rest
// of the structure is still examined.
CheckResult IsamCheckTable(std::string_view name, const CheckOptions& options = {});

// Walks index k in key order (in-order through the tree), calling visit for each
// entry with the page it sits on.  Pages already reached, pages that cannot be
// read and pages below the eighth level are not entered, so the walk ends on any
// damage.  Returns false when it met such a page.
bool WalkIndexEntries(RawTable& table, int k,
                      const std::function<void(const RawItem&, int32_t page)>& visit);

// The pages of index k reached from its root, in page-number order (the same
// bounded walk).
std::vector<int32_t> IndexTreePages(RawTable& table, int k);

}  // namespace isam
