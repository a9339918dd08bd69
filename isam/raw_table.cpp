// Raw reading of a table's files: headers and pages, bounded by the file sizes;
// a file opened raw for a repair's writes.
#include <algorithm>
#include <utility>

#include "isam/isam.h"
#include "isam/maintenance.h"
#include "platform/env.h"

namespace isam {
namespace {

namespace lo = layout;

// Engine code for a failed open of a table file, as the engine's open maps it.
int OpenFailureCode(int dos) {
  // Both "not found" results become the engine's file-not-found code, and each unlisted DOS result
  // becomes the general DOS failure code.
  switch (dos) {
    case platform::kDosFileNotFound:
    case platform::kDosPathNotFound:
      return kIsamFileNotFound;
    case platform::kDosTooManyOpenFiles:
      return kIsamTooManyOpenFiles;
    case platform::kDosInvalidAccess:
      return kIsamInvalidAccess;
    case platform::kDosNotReady:
      return kIsamDriveNotReady;
    default:
      return kIsamDosFailure;
  }
}

}  // namespace

// An unlisted result is spelled out with its number, so 33 gives "DOS error 33".
std::string DosResultText(int dos) {
  switch (dos) {
    case platform::kDosFileNotFound:
      return "file not found";
    case platform::kDosPathNotFound:
      return "path not found";
    case platform::kDosTooManyOpenFiles:
      return "too many open files";
    case platform::kDosAccessDenied:
      return "access denied";
    default:
      return Cat("DOS error ", dos);
  }
}

// The bounds are checked before any seek, in 64 bits so that pos + count cannot wrap. With size
// 100, pos 96 and count 8 the end is 104 > 100, so the call returns false without touching the
// file and without writing *dos.
bool ReadFileAt(int handle, uint32_t size, int64_t pos, void* buffer, uint32_t count, int* dos) {
  if (handle < 0 || pos < 0 || pos + static_cast<int64_t>(count) > size) return false;
  platform::Env& env = platform::CurrentEnv();
  // The 32-bit cast cannot truncate, since the check above keeps pos at or below size, which is
  // itself a uint32_t.
  int result = env.Seek(handle, static_cast<uint32_t>(pos));
  uint32_t done = 0;
  if (result == platform::kDosOk) result = env.Read(handle, buffer, count, &done);
  // A file that got shorter since it was opened reads short: a read error too.
  if (result == platform::kDosOk && done != count) result = platform::kDosGeneralFailure;
  // *dos is written only for a failed seek or read inside the file, so the caller's value survives
  // a success or an out-of-bounds refusal.
  if (result != platform::kDosOk && dos != nullptr) *dos = result;
  return result == platform::kDosOk;
}

// Only the first failure inside either file is kept in the shared read_error_. A refusal outside
// the file leaves dos at 0 and so never sets it.
bool RawTable::File::ReadAt(int64_t position, void* bytes, uint32_t count) {
  int dos = 0;
  const bool ok = ReadFileAt(handle, size, position, bytes, count, &dos);
  if (dos != 0 && *read_error_ == 0) *read_error_ = dos;
  return ok;
}

// Writes through a RawTable file are always refused, because Open opens both files read-only.
bool RawTable::File::WriteAt(int64_t, const void*, uint32_t) { return false; }

// Both files point at the same read_error_, so a failure in the data file and one in the index
// file compete for the single "first failure" slot.
RawTable::RawTable() : data_file_(&read_error_), index_file_(&read_error_) {}

RawTable::~RawTable() { Close(); }

// The handles are reset to -1, so a later Close, for example from the destructor, closes nothing
// twice.
void RawTable::Close() {
  platform::Env& env = platform::CurrentEnv();
  if (data_file_.handle >= 0) env.Close(data_file_.handle);
  if (index_file_.handle >= 0) env.Close(index_file_.handle);
  data_file_.handle = -1;
  index_file_.handle = -1;
}

// Every field is reset first, so a RawTable can be opened again. The checks run in order (data
// file, its size, its header, index count, then index file and headers), and the first failure
// returns.
int RawTable::Open(std::string_view name) {
  Close();
  read_error_ = 0;
  indexes_.clear();
  slot_size_ = 0;
  data_file_.size = 0;
  index_file_.size = 0;
  detail_.clear();
  lo::TableFileNames names = lo::TableFileNamesOf(name);
  data_name_ = names.data;
  index_name_ = names.index;
  side_name_ = names.side;
  platform::Env& env = platform::CurrentEnv();

  int dos = env.Open(data_name_, platform::Access::kReadOnly, &data_file_.handle);
  if (dos != platform::kDosOk) {
    data_file_.handle = -1;
    detail_ = Cat("data file ", data_name_, " cannot be opened (", DosResultText(dos), ")");
    return OpenFailureCode(dos);
  }
  if (env.SeekEnd(data_file_.handle, &data_file_.size) != platform::kDosOk) {
    detail_ = Cat("data file ", data_name_, ": its size cannot be read");
    return kIsamDosFailure;
  }
  if (!ReadDataHeader(data_file_, &data_)) {
    detail_ =
        Cat("data file ", data_name_, " is too short for its header (", data_file_.size, " bytes)");
    return kIsamShortRead;
  }
  if (data_.index_count > lo::kMaxIndexes) {
    detail_ =
        Cat("data header declares ", data_.index_count, " indexes (at most ", lo::kMaxIndexes, ")");
    return kIsamHeaderTooManyIndexes;
  }
  // A table without indexes needs no index file, so this returns success with the index handle
  // left at -1 and no index headers.
  if (data_.index_count == 0) return 0;

  dos = env.Open(index_name_, platform::Access::kReadOnly, &index_file_.handle);
  if (dos != platform::kDosOk) {
    index_file_.handle = -1;
    detail_ = Cat("index file ", index_name_, " cannot be opened (", DosResultText(dos), ")");
    int code = OpenFailureCode(dos);
    // Every other failure to open the index file reports that the table needs a rebuild. Only
    // too-many-open-files and drive-not-ready pass through unchanged.
    return code == kIsamTooManyOpenFiles || code == kIsamDriveNotReady ? code : kIsamNeedsRebuild;
  }
  if (env.SeekEnd(index_file_.handle, &index_file_.size) != platform::kDosOk) {
    detail_ = Cat("index file ", index_name_, ": its size cannot be read");
    return kIsamDosFailure;
  }
  // When each header is read, slot_size_ is the sum of the page sizes of the earlier indexes.
  // After the loop it is the size of a whole slot: pages of 300 and 500 bytes give an 800-byte
  // slot.
  for (int k = 1; k <= data_.index_count; ++k) {
    IndexHeader h;
    if (!ReadIndexHeader(index_file_, slot_size_, &h)) {
      detail_ = Cat("index file ", index_name_, " is too short for the header of index ", k);
      return kIsamShortRead;
    }
    // A page size that matches no whole key length gets its own message. Any other nonzero code
    // means the derived key length lies outside 1..30.
    const int code = CheckPageSize(&h);
    if (code == kIsamPageSizeNotWhole) {
      detail_ = Cat("index ", k, ": page size ", h.page_size,
                    " does not correspond to a whole key length");
      return code;
    }
    if (code != 0) {
      detail_ = Cat("index ", k, ": page size ", h.page_size, " gives key length ", h.key_length,
                    " (1..30)");
      return code;
    }
    slot_size_ += h.page_size;
    indexes_.push_back(h);
  }
  return 0;
}

// Integer division counts only complete records. A 1000-byte file with 48-byte records holds 20,
// and the trailing 40 bytes are ignored.
int64_t RawTable::DataRecordsInFile() const {
  if (data_.record_length <= 0) return 0;
  return data_file_.size / data_.record_length;
}

int64_t RawTable::IndexSlotsInFile() const {
  if (slot_size_ <= 0) return 0;
  return index_file_.size / slot_size_;
}

bool RawTable::ReadData(int64_t pos, void* buffer, uint32_t count) {
  return data_file_.ReadAt(pos, buffer, count);
}

bool RawTable::ReadIndex(int64_t pos, void* buffer, uint32_t count) {
  return index_file_.ReadAt(pos, buffer, count);
}

// Record r starts at r times the record length, because record 0 is the header record.
bool RawTable::ReadRecordLink(int32_t r, int32_t* next) {
  return ReadFreeLink(data_file_, static_cast<int64_t>(r) * data_.record_length, next);
}

// Page n of index k lies in slot n, at the index's base within that slot. With an 800-byte slot
// and base 300, page 3 starts at byte 2700.
bool RawTable::ReadPageLink(int k, int32_t n, int32_t* next) {
  if (k < 1 || static_cast<size_t>(k) > indexes_.size()) return false;
  return ReadFreeLink(index_file_, static_cast<int64_t>(n) * slot_size_ + indexes_[k - 1].base,
                      next);
}

// Page numbers below 1 (slot 0 holds the headers) and pages past the file end both fail with the
// same reason. The stored count is kept as it is, but at most kPageCapacity items are unpacked.
// Each key copy is capped at the index's key length, so a damaged length byte cannot read past its
// item.
bool RawTable::ReadPage(int k, int32_t n, RawPage* page, std::string* why) {
  if (k < 1 || static_cast<size_t>(k) > indexes_.size()) {
    *why = Cat("no index ", k);
    return false;
  }
  const IndexHeader& h = indexes_[k - 1];
  std::vector<uint8_t> bytes(static_cast<size_t>(h.page_size));
  int64_t pos = static_cast<int64_t>(n) * slot_size_ + h.base;
  if (n < 1 || !ReadIndex(pos, bytes.data(), static_cast<uint32_t>(bytes.size()))) {
    *why = Cat("page ", n, " of index ", k, " cannot be read (outside the index file)");
    return false;
  }
  page->number = n;
  page->count = lo::GetU16(bytes.data() + lo::kPageCount);
  page->left = lo::GetI32(bytes.data() + lo::kPageLeftChild);
  page->items.clear();
  int items = std::min<int>(page->count, lo::kPageCapacity);
  for (int i = 1; i <= items; ++i) {
    const uint8_t* p = bytes.data() + lo::ItemOffset(i, h.key_length);
    RawItem item;
    item.record = lo::GetI32(p + lo::kItemRecord);
    item.child = lo::GetI32(p + lo::kItemChild);
    item.key_length = p[lo::kItemKeyLength];
    size_t len = std::min<size_t>(item.key_length, static_cast<size_t>(h.key_length));
    item.key.assign(reinterpret_cast<const char*>(p + lo::kItemKey), len);
    page->items.push_back(std::move(item));
  }
  return true;
}

RawFile::~RawFile() { Close(); }

// This returns the DOS result, not an engine code, and on failure the handle is set back to -1.
int RawFile::Open(std::string_view name, bool write) {
  Close();
  const int dos = platform::CurrentEnv().Open(
      name, write ? platform::Access::kReadWrite : platform::Access::kReadOnly, &handle_);
  if (dos != platform::kDosOk) handle_ = -1;
  return dos;
}

// Positions above UINT32_MAX are refused because Seek takes 32 bits, and a short read counts as a
// failure. There is no size bound here, unlike ReadFileAt.
bool RawFile::ReadAt(int64_t position, void* bytes, uint32_t count) {
  platform::Env& env = platform::CurrentEnv();
  uint32_t done = 0;
  return handle_ >= 0 && position >= 0 && position <= UINT32_MAX &&
         env.Seek(handle_, static_cast<uint32_t>(position)) == platform::kDosOk &&
         env.Read(handle_, bytes, count, &done) == platform::kDosOk && done == count;
}

bool RawFile::WriteAt(int64_t position, const void* bytes, uint32_t count) {
  platform::Env& env = platform::CurrentEnv();
  uint32_t done = 0;
  return handle_ >= 0 && position >= 0 && position <= UINT32_MAX &&
         env.Seek(handle_, static_cast<uint32_t>(position)) == platform::kDosOk &&
         env.Write(handle_, bytes, count, &done) == platform::kDosOk && done == count;
}

int RawFile::Commit() { return platform::CurrentEnv().Commit(handle_); }

void RawFile::Close() {
  if (handle_ >= 0) platform::CurrentEnv().Close(handle_);
  handle_ = -1;
}

// Each byte becomes two upper-case digits, high nibble first, so byte 200 gives "C8".
std::string HexOfKey(std::string_view bytes) {
  if (bytes.empty()) return "-";
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) {
    uint8_t b = static_cast<uint8_t>(c);
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

}  // namespace isam
