// The engine's maintenance interface: what programs that examine, check or
// repair a table need of its files, without the engine's descriptors, page
// buffers or locks.
//
// - Codecs of the structures on disk: the data and index headers, the links
//   of the free chains, the sections of variable-length values.  The engine
//   reads and writes these structures through them too, so each is laid out
//   in one place.
// - Walks with their checks: a free chain, a value's chain of sections.  Every
//   walk is bounded and remembers what it visited; corrupt files end it with
//   a reason, never with a read outside a file or a walk without end.
// - RawTable: a table's files read raw through platform::CurrentEnv(), and
//   RawFile: one file opened for a repair's writes.
// - The structural check (IsamCheckTable) and the walks of an index that
//   dump-style tools use.
// - SideFileLock: the share locks taken straight on a table's side file.
#pragma once

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "isam/file_access.h"
#include "isam/layout.h"

namespace isam {

// ---- text ------------------------------------------------------------------------------

// Builds one text from pieces (problem and detail lines).
template <typename... Parts>
std::string Cat(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

// A DOS result in words ("file not found", "DOS error 33").
std::string DosResultText(int dos);

// Key bytes in upper-case hexadecimal, "-" for an empty key.
std::string HexOfKey(std::string_view bytes);

// ---- file names ----------------------------------------------------------------------------

using layout::FileNameWithExtension;
using layout::kDataExtension;
using layout::kIndexExtension;
using layout::kSideExtension;
using layout::TableFileNames;
using layout::TableFileNamesOf;

// ---- headers -------------------------------------------------------------------------------

// Record 0 of the data file.
struct DataHeader {
  int32_t first_free = 0;  // head of the deleted-record chain, -1
  int32_t deleted_count = 0;
  int32_t used = 0;  // highest record number allocated
  int32_t record_length = 0;
  int32_t index_count_field = 0;  // the whole 32-bit field; the low byte counts
  int index_count = 0;
  uint8_t update_flag = 0;  // 1 while the header may be stale
};

// The header of index k, at the start of its part of slot 0 of the index file.
struct IndexHeader {
  int32_t free_head = 0;
  int32_t free_count = 0;
  int32_t used = 0;
  int32_t page_size = 0;
  int32_t root = 0;
  uint8_t duplicates = 0;
  uint8_t reserved = 0;
  int32_t entry_count = 0;
  int key_length = 0;  // derived from page_size (CheckPageSize)
  int32_t base = 0;    // B(k): offset of the index's part of a slot
};

inline constexpr uint32_t kDataHeaderBytes = layout::kDataHeaderSize;
inline constexpr uint32_t kIndexHeaderBytes = layout::kIndexHeaderSize;

DataHeader DecodeDataHeader(const uint8_t* image);
// kDataHeaderBytes bytes.
void EncodeDataHeader(const DataHeader& header, uint8_t* image);
// base and key_length are left 0.
IndexHeader DecodeIndexHeader(const uint8_t* image);
// kIndexHeaderBytes bytes.
void EncodeIndexHeader(const IndexHeader& header, uint8_t* image);
// Sets key_length from the page size: 0, or the engine code of a page size
// that is no 6 + 62 * (K + 9) for a whole K (10121, key_length left as it
// was) or whose K lies outside 1..30 (10120).
int CheckPageSize(IndexHeader* header);

bool ReadDataHeader(FileAccess& data, DataHeader* header);
bool WriteDataHeader(FileAccess& data, const DataHeader& header);
// Reads the header of the index whose part of a slot starts at base.
bool ReadIndexHeader(FileAccess& index, int32_t base, IndexHeader* header);
// Writes the header at header.base.
bool WriteIndexHeader(FileAccess& index, const IndexHeader& header);
// The update flag alone: set by a table's first change, cleared when its
// headers are current again.
bool WriteUpdateFlag(FileAccess& data, uint8_t flag);

// ---- free chains ---------------------------------------------------------------------------

// End of a free chain.
using layout::kNoLink;

// A deleted record or a free page holds the next one on its chain in its
// first four bytes.
int32_t DecodeFreeLink(const uint8_t* slot);
bool ReadFreeLink(FileAccess& file, int64_t slot_position, int32_t* next);
bool WriteFreeLink(FileAccess& file, int64_t slot_position, int32_t next);
// Puts records on the deleted-record chain whose head is head, in order:
// each links to the one put before it, so the last one heads the chain.
bool ReleaseRecords(FileAccess& data, int32_t record_length, int32_t head,
                    const std::vector<int32_t>& records);

// A free chain walked from its head.
struct FreeChainWalk {
  enum class End {
    kWhole,       // reached kNoLink
    kOutside,     // a link outside 1..used
    kBeyondFile,  // a link to a slot the file does not hold
    kLoop,        // a slot linked again
    kUnreadable,  // the link of a slot could not be read
  };
  End end = End::kWhole;
  std::vector<int32_t> slots;  // the slots walked, in chain order
  int32_t at = 0;    // the link the walk stopped at, or the slot whose link was unreadable
  int32_t from = 0;  // the slot holding that link (0: the header)
};
// Walks the chain from head: slots 1..used, of which the file holds
// 1..in_file; read_link reads a slot's link.
FreeChainWalk WalkFreeChain(int32_t head, int32_t used, int32_t in_file,
                            const std::function<bool(int32_t slot, int32_t* next)>& read_link);

// ---- sections of variable-length values -------------------------------------------------------
// A value is a first section and a chain of continuation sections, each an
// ordinary record of the table.

// The longest value.
using layout::kVarMaxValue;

struct Section {
  uint16_t length = 0;  // value bytes the section says it holds
  int32_t next = 0;     // record of the next section, 0 after the last
  uint8_t mark = 0;     // byte 0: the continuation mark in a continuation
  bool Continuation() const { return mark == layout::kVarContMarkValue; }
};

// record_length is at least the shortest record of a table (21 bytes).
Section DecodeSection(const uint8_t* record, int32_t record_length);
// Whether a record begins with the continuation mark (any record length).
bool HasContinuationMark(const uint8_t* record);
// The value bytes a section can hold, and where they start in its record.
int32_t SectionCapacity(int32_t record_length, bool first);
const uint8_t* SectionBytes(const uint8_t* record, bool first);
// Builds the whole record of a section: count value bytes, the mark of a
// continuation, zeros elsewhere.
void EncodeSection(uint8_t* record, int32_t record_length, bool first, const uint8_t* bytes,
                   int32_t count, int32_t next);
// Sets the length and next fields, leaving the record's other bytes.
void SetSectionFields(uint8_t* record, int32_t record_length, uint16_t length, int32_t next);
// More sections than a value of at most 65535 bytes can take.
int32_t MaxSections(int32_t record_length);
// The next field of the section at record.
bool ReadSectionNext(FileAccess& data, int32_t record, int32_t record_length, int32_t* next);

// How a walk along a chain of sections ended.
struct SectionWalk {
  enum class End {
    kWhole,     // the last section's next field is 0
    kOutside,   // a record outside 1..used
    kRepeated,  // a record already in the chain
    kTooLong,   // more sections than max_sections
    kStopped,   // the step refused a section (its reason is the caller's)
  };
  End end = End::kWhole;
  int32_t at = 0;  // the record the walk ended at
};
// Walks the chain from record first: each record is checked (1..used, not
// yet in the chain, and with max_sections > 0 no more than that many), then
// step reads it and gives its next field.
SectionWalk WalkSectionChain(int32_t first, int32_t used, int32_t max_sections,
                             const std::function<bool(int32_t record, int32_t* next)>& step);

// ---- a table's files read raw -----------------------------------------------------------------

struct RawItem {
  int32_t record = 0;
  int32_t child = 0;
  uint8_t key_length = 0;  // as stored (may exceed the index's K on a damaged page)
  std::string key;         // the first min(key_length, K) key bytes
};

struct RawPage {
  int32_t number = 0;
  uint16_t count = 0;          // as stored (may exceed 62 on a damaged page)
  int32_t left = 0;            // leftmost child
  std::vector<RawItem> items;  // min(count, 62) items
};

// A table's files as they lie on disk: the data and index headers and the
// index pages, read through platform::CurrentEnv().  Nothing is ever read
// outside a file, so damaged files can be examined safely.
class RawTable {
 public:
  RawTable();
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
  const DataHeader& data() const { return data_; }
  // Element k-1 describes index k.
  const std::vector<IndexHeader>& indexes() const { return indexes_; }
  int32_t slot_size() const { return slot_size_; }
  uint32_t data_file_size() const { return data_file_.size; }
  uint32_t index_file_size() const { return index_file_.size; }

  // Record slots the data file holds completely, header record included
  // (0 when the record length is unusable).
  int64_t DataRecordsInFile() const;
  // Index slots the index file holds completely, header slot included.
  int64_t IndexSlotsInFile() const;

  // count bytes of the data file at pos; false when they lie outside the file
  // or cannot be read.
  bool ReadData(int64_t pos, void* buffer, uint32_t count);
  bool ReadIndex(int64_t pos, void* buffer, uint32_t count);
  // The link of deleted record r, and of free page n of index k.
  bool ReadRecordLink(int32_t r, int32_t* next);
  bool ReadPageLink(int k, int32_t n, int32_t* next);
  // The DOS result of the first read inside the files that failed (0: none).
  // What such a read would have shown is unknown, not damaged: nothing may be
  // changed on the strength of it.
  int read_error() const { return read_error_; }
  // Reads page n of index k (1-based) and unpacks it; false (with a reason in
  // *why) when the page lies outside the file or cannot be read.
  bool ReadPage(int k, int32_t n, RawPage* page, std::string* why);

 private:
  // One of the files, its reads bounded by its size.
  class File final : public FileAccess {
   public:
    explicit File(int* read_error) : read_error_(read_error) {}
    bool ReadAt(int64_t position, void* bytes, uint32_t count) override;
    bool WriteAt(int64_t position, const void* bytes, uint32_t count) override;
    int handle = -1;
    uint32_t size = 0;

   private:
    int* read_error_;
  };

  File data_file_;
  File index_file_;
  std::string detail_;
  std::string data_name_;
  std::string index_name_;
  std::string side_name_;
  DataHeader data_;
  std::vector<IndexHeader> indexes_;
  int32_t slot_size_ = 0;
  int read_error_ = 0;
};

// count bytes at pos of an open file of `size` bytes; false when they lie
// outside the file or cannot be read (nothing is read outside it).
// *dos (when given) is the result of a seek or read that failed inside the file.
bool ReadFileAt(int handle, uint32_t size, int64_t pos, void* buffer, uint32_t count,
                int* dos = nullptr);

// One file of a table opened raw for a repair's reads and writes (no
// engine, no locks of its own).
class RawFile final : public FileAccess {
 public:
  RawFile() = default;
  ~RawFile() override;
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  // The DOS result of the open.
  int Open(std::string_view name, bool write);
  bool ReadAt(int64_t position, void* bytes, uint32_t count) override;
  bool WriteAt(int64_t position, const void* bytes, uint32_t count) override;
  // The DOS result of the commit.
  int Commit();
  void Close();

 private:
  int handle_ = -1;
};

// ---- structural check ---------------------------------------------------------------------
// IsamCheckTable reads the data, index and side files of a table raw and
// lists every broken invariant it finds: the data header against the chain of
// deleted records, each index header against its free-page chain and its
// B-tree (shape, fill, key order, child pointers, pages reached twice, lost
// pages), the side file (network layout or journal) and, for a table of
// variable-length records, the chains of sections.  It is meant for
// maintenance programs that have to decide whether a table needs a rebuild,
// so it runs on damaged files.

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

// ---- share locks on the side file ------------------------------------------------------------
// The share locks of a table taken straight on its side file, for maintenance
// that must exclude the board's stations without opening the table through
// the engine (a table whose update flag is set cannot be opened).
//
// The regions are those of the engine's share layer: the write lock is the
// gate byte and the whole station area (every station's read slot inside
// it), sized for the largest station number, so it is refused while any
// station holds a lock; the read lock is the slot of station 0, which no
// station uses, so it excludes writers only.
class SideFileLock {
 public:
  SideFileLock() = default;
  ~SideFileLock();
  SideFileLock(const SideFileLock&) = delete;
  SideFileLock& operator=(const SideFileLock&) = delete;

  // Takes the lock on side_file for a table of index_count indexes.  A
  // missing side file (the table was never opened shared) needs no lock: 0.
  // Returns 0 or the DOS result of the refusal (kDosLockViolation while
  // another station holds a lock).
  int Acquire(std::string_view side_file, int index_count, bool write);
  void Release();
  bool held() const { return handle_ >= 0; }
  // The side file holds the network layout (stations share the table).
  bool network_layout() const { return network_layout_; }
  // The side file holds the journal of an update that did not finish: the
  // engine's next open or lock undoes that update.
  bool holds_journal() const { return holds_journal_; }
  // Marks every file of the table as changed for every station, so that each
  // drops its cached pages and headers at its next lock.  Needs the write
  // lock on a side file with the network layout; false when it cannot write.
  bool PublishEverything();

 private:
  int handle_ = -1;
  bool write_ = false;
  bool holds_journal_ = false;
  bool network_layout_ = false;
  uint32_t side_size_ = 0;
  uint32_t area_offset_ = 0;
  uint32_t area_length_ = 0;
};

}  // namespace isam
