// A table's files as they lie on disk: the data and index headers and the
// index pages, read raw through platform::CurrentEnv() without the engine or
// its page buffers.  Nothing is ever read outside a file, so damaged files can
// be examined safely (the structural checker and dump-style tools use it).
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace isam {

// Builds one text from pieces (problem and detail lines).
template <typename... Parts>
std::string Cat(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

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
  // The DOS result of the first read inside the files that failed (0: none).
  // What such a read would have shown is unknown, not damaged: nothing may be
  // changed on the strength of it.
  int read_error() const { return read_error_; }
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
  int read_error_ = 0;
};

// A DOS result in words ("file not found", "DOS error 33").
std::string DosResultText(int dos);

// count bytes at pos of an open file of `size` bytes; false when they lie
// outside the file or cannot be read (nothing is read outside it).
// *dos (when given) is the result of a seek or read that failed inside the file.
bool ReadFileAt(int handle, uint32_t size, int64_t pos, void* buffer, uint32_t count,
                int* dos = nullptr);

// Key bytes in upper-case hexadecimal, "-" for an empty key.
std::string HexOfKey(std::string_view bytes);

}  // namespace isam
