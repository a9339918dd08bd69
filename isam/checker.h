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
// RawTable and the walk helpers below are also what dump-style tools use to show
// a table as it lies on disk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace isam {

struct CheckOptions {
  // The data file holds variable-length records (every live record is a
  // section); the files alone do not tell.
  bool variable_records = false;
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

// ---- raw view of a table's files -------------------------------------------------

struct RawDataHeader {
  int32_t first_free = 0;
  int32_t deleted_count = 0;
  int32_t used = 0;
  int32_t record_length = 0;
  int32_t index_count_field = 0;  // the whole 32-bit field; the low byte counts
  int index_count = 0;
  uint8_t update_flag = 0;
};

struct RawIndexHeader {
  int32_t free_head = 0;
  int32_t free_count = 0;
  int32_t used = 0;
  int32_t page_size = 0;
  int32_t root = 0;
  uint8_t duplicates = 0;
  uint8_t reserved = 0;
  int32_t entry_count = 0;
  int key_length = 0;   // derived from page_size
  int32_t base = 0;     // B(k): offset of the index's part of a slot
};

struct RawItem {
  int32_t record = 0;
  int32_t child = 0;
  uint8_t key_length = 0;  // as stored (may exceed the index's K on a damaged page)
  std::string key;         // the first min(key_length, K) key bytes
};

struct RawPage {
  int32_t number = 0;
  uint16_t count = 0;   // as stored (may exceed 62 on a damaged page)
  int32_t left = 0;     // leftmost child
  std::vector<RawItem> items;  // min(count, 62) items
};

class RawTable {
 public:
  RawTable() = default;
  ~RawTable();
  RawTable(const RawTable&) = delete;
  RawTable& operator=(const RawTable&) = delete;

  // Opens the files read-only and reads the data header and every index
  // header.  Returns 0, or the engine code of the failure (detail() says what).
  int Open(std::string_view name);
  void Close();

  const std::string& detail() const { return detail_; }
  const std::string& data_name() const { return data_name_; }
  const std::string& index_name() const { return index_name_; }
  const std::string& side_name() const { return side_name_; }
  const RawDataHeader& data() const { return data_; }
  // Element k-1 describes index k.
  const std::vector<RawIndexHeader>& indexes() const { return indexes_; }
  int32_t slot_size() const { return slot_size_; }
  uint32_t data_file_size() const { return data_size_; }
  uint32_t index_file_size() const { return index_size_; }

  // Record slots the data file holds completely, header record included
  // (0 when the record length is unusable).
  int64_t DataRecordsInFile() const;
  // Index slots the index file holds completely, header slot included.
  int64_t IndexSlotsInFile() const;

  // count bytes of the data file at pos; false when they lie outside the file
  // or cannot be read.
  bool ReadData(int64_t pos, void* buffer, uint32_t count);
  bool ReadIndex(int64_t pos, void* buffer, uint32_t count);
  // Reads page n of index k (1-based) and unpacks it; false (with a reason in
  // *why) when the page lies outside the file or cannot be read.
  bool ReadPage(int k, int32_t n, RawPage* page, std::string* why);

 private:
  int data_handle_ = -1;
  int index_handle_ = -1;
  uint32_t data_size_ = 0;
  uint32_t index_size_ = 0;
  std::string detail_;
  std::string data_name_;
  std::string index_name_;
  std::string side_name_;
  RawDataHeader data_;
  std::vector<RawIndexHeader> indexes_;
  int32_t slot_size_ = 0;
};

// Walks index k in key order (in-order through the tree), calling visit for each
// entry with the page it sits on.  Pages already reached, pages that cannot be
// read and pages below the eighth level are not entered, so the walk ends on any
// damage.  Returns false when it met such a page.
bool WalkIndexEntries(RawTable& table, int k,
                      const std::function<void(const RawItem&, int32_t page)>& visit);

// The pages of index k reached from its root, in page-number order (the same
// bounded walk).
std::vector<int32_t> IndexTreePages(RawTable& table, int k);

// Key bytes in upper-case hexadecimal, "-" for an empty key.
std::string HexOfKey(std::string_view bytes);

}  // namespace isam
