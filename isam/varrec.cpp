// Variable-length records: a value kept as a first section and a chain of
// continuation sections, each an ordinary record of the table.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "isam/dosfile.h"
#include "isam/journal.h"
#include "isam/maintenance.h"
#include "isam/slot_position.h"
#include "isam/table.h"
#include "isam/table_header.h"
#include "platform/process.h"

namespace isam {
namespace {

using namespace layout;

std::vector<uint8_t> g_section;  // the section buffer; empty when none
std::vector<uint8_t> g_window;   // sections read together, kept between reads
std::vector<uint8_t> g_block;    // sections written together

// Checks the handle and the section buffer; the record length on success.
bool Prepare(IsamFile* table, unsigned options, int32_t* length) {
  if (!EntryCheck(table, options)) return false;
  int32_t l = table->RecordLength();
  if (g_section.empty() || static_cast<size_t>(l) > g_section.size()) {
    Fail(kIsamBufferTooSmall);
    return false;
  }
  *length = l;
  return true;
}

// Prepare for an operation that stores value; refuses a value too long for a
// chain.  On failure the exit check has run.
bool PrepareStore(IsamFile* table, std::span<const uint8_t> value, int32_t* length) {
  if (Prepare(table, kOptUpdate, length) && value.size() > static_cast<size_t>(kVarMaxValue)) {
    Fail(kIsamValueTooLong);
  }
  if (Ok()) return true;
  ExitCheck(table);
  return false;
}

// Builds a continuation section at s.
void BuildContinuationAt(uint8_t* s, int32_t length, const uint8_t* bytes, int32_t count,
                         int32_t next) {
  EncodeSection(s, length, false, bytes, count, next);
}

// Adds the tail as a chain of continuation sections, last one first; *first
// is the first continuation's record number.
bool StoreChain(IsamFile* table, int32_t length, const uint8_t* tail, int32_t m, int32_t* first) {
  const int32_t q = SectionCapacity(length, false);
  const int32_t k = (m + q - 1) / q;
  int32_t next = 0;
  for (int32_t i = k; i >= 1; --i) {
    int32_t offset = (i - 1) * q;
    uint8_t* s = g_section.data();
    BuildContinuationAt(s, length, tail + offset, std::min(q, m - offset), next);
    int32_t record = 0;
    IsamAddRecord(table, &record, std::span<const uint8_t>(s, static_cast<size_t>(length)));
    if (!Ok()) return false;
    next = record;
  }
  *first = next;
  return true;
}

// Builds the first section at s.
void BuildFirstAt(uint8_t* s, int32_t length, std::span<const uint8_t> value, int32_t next) {
  int32_t n = std::min<int32_t>(static_cast<int32_t>(value.size()), SectionCapacity(length, true));
  EncodeSection(s, length, true, value.data(), n, next);
}

// Builds the first section in the section buffer.
void BuildFirst(int32_t length, std::span<const uint8_t> value, int32_t next) {
  BuildFirstAt(g_section.data(), length, value, next);
}

// With no deleted record to reuse, a value's sections are appended one after
// the other, exactly as record by record (the last continuation first, the
// first section last), but in one write.  Inside a unit of work this holds
// too: appended records overwrite nothing the journal restores (undone, they
// lie beyond the used count), so the unit's header entry covers them all.
// Save mode outside a unit journals record by record and keeps the single
// adds.
bool AppendsWhole(IsamFile* table) {
  return (!table->save_mode || table->unit.open) && table->desc[0].free_head == kNoLink;
}

void AppendValue(IsamFile* table, int32_t length, std::span<const uint8_t> value, int32_t* record) {
  if (!EntryCheck(table, kOptUpdate)) {
    ExitCheck(table);
    return;
  }
  FileDesc& d = table->desc[0];
  const int32_t n = static_cast<int32_t>(value.size());
  const int32_t head = SectionCapacity(length, true);
  const int32_t q = SectionCapacity(length, false);
  const int32_t k = n > head ? (n - head + q - 1) / q : 0;
  const int32_t base = d.used;  // the sections take base + 1 .. base + k + 1
  uint32_t position = 0;
  uint32_t last = 0;  // every record's position must fit the file's 32 bits
  uint8_t before[kIndexHeaderSize];
  HeaderImage(table, 0, 0, before);
  if (base > INT32_MAX - (k + 1)) {
    Fail(kIsamDamagedHeader);
  } else if (RecordPosition(table, base + k + 1, &last) &&
             RecordPosition(table, base + 1, &position) && BeginUpdate(table) &&
             (!table->unit.open || JournalHeaderInUnit(table, 0, before, kJNoChainChange))) {
    g_block.resize(static_cast<size_t>(k + 1) * static_cast<size_t>(length));
    for (int32_t i = k; i >= 1; --i) {
      const int32_t at = k - i;  // section i is record base + 1 + at
      const int32_t offset = head + (i - 1) * q;
      BuildContinuationAt(g_block.data() + static_cast<size_t>(at) * static_cast<size_t>(length),
                          length, value.data() + offset, std::min(q, n - offset),
                          i == k ? 0 : base + at);
    }
    BuildFirstAt(g_block.data() + static_cast<size_t>(k) * static_cast<size_t>(length), length,
                 value, k == 0 ? 0 : base + k);
    // A unit's new records lie beyond the used count until its commit writes
    // the header: a batch's appends go out together.
    const auto write = table->unit.open ? DosAppendBehind : DosWriteBlock;
    if (write(table->data, position, static_cast<uint32_t>(g_block.size()), g_block.data())) {
      d.used = base + k + 1;
      d.reused = false;
      d.header_dirty = true;
      *record = d.used;
      if (table->unit.open) {
        for (int32_t r = base + 1; r <= d.used; ++r) {
          table->unit.allocated.Insert(0, r);
        }
      }
    }
  }
  // In a unit a failed append undoes the whole unit.
  if (table->unit.open) JournalEndUpdate(table, Ok(), kIsamAddRecordUndone);
  ExitCheck(table);
}

// Stores the value's continuation chain when it needs one; *next is its first
// record number, 0 when none.
bool StoreTail(IsamFile* table, int32_t length, std::span<const uint8_t> value, int32_t* next) {
  *next = 0;
  int32_t n = static_cast<int32_t>(value.size());
  int32_t head = SectionCapacity(length, true);
  if (n <= head) return true;
  return StoreChain(table, length, value.data() + head, n - head, next);
}

// The record numbers of a chain from record r, by the next fields read from
// the data file; a chain that leaves the file, loops or is longer than any
// value can be gives 10504.
bool CollectChain(IsamFile* table, int32_t length, int32_t r, std::vector<int32_t>* chain) {
  DosFileAccess data(table->data);
  const SectionWalk walk = WalkSectionChain(r, table->desc[0].used, MaxSections(length),
                                            [&](int32_t record, int32_t* next) {
                                              if (!ReadSectionNext(data, record, length, next))
                                                return false;
                                              chain->push_back(record);
                                              return true;
                                            });
  if (walk.end == SectionWalk::End::kWhole) return true;
  // A failed read has its status already.
  if (walk.end != SectionWalk::End::kStopped) Fail(kIsamDamagedVarRecord);
  return false;
}

// Continuation sections are stored one below the other, the last one lowest,
// so a chain mostly runs down through consecutive records: those are read
// in one call, a window at a time.  A window ends at the section wanted and
// grows while the chain goes on, never beyond what the value can still need.
class SectionWindow {
 public:
  explicit SectionWindow(int32_t length) : length_(length) {}

  // The bytes of section record, read with the sections below it when they
  // may follow; nullptr when the read failed (the status says why).
  // sections_needed: at most how many sections the read still takes, this
  // one included.
  const uint8_t* Section(IsamFile* table, int32_t record, int32_t sections_needed) {
    if (record < low_ || record > high_) {
      const int32_t count =
          std::max(1, std::min({size_, sections_needed, record, kMaxBytes / std::max(length_, 1)}));
      if (!Read(table, record - count + 1, count)) return nullptr;
      size_ = std::min(size_ * 2, kMaxSections);
    }
    return g_window.data() + static_cast<size_t>(record - low_) * static_cast<size_t>(length_);
  }

 private:
  static constexpr int32_t kFirstSections = 8;
  static constexpr int32_t kMaxSections = 32;
  static constexpr int32_t kMaxBytes = 16384;

  bool Read(IsamFile* table, int32_t low, int32_t count) {
    low_ = 1;
    high_ = 0;
    if (!EntryCheck(table, kOptRead)) {
      ExitCheck(table);
      return false;
    }
    const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(length_);
    if (g_window.size() < bytes) g_window.resize(bytes);
    uint32_t position = 0;
    if (CheckedPosition(static_cast<int64_t>(low) * length_, &position) &&
        DosReadBlock(table->data, position, static_cast<uint32_t>(bytes), g_window.data())) {
      low_ = low;
      high_ = low + count - 1;
    }
    ExitCheck(table);
    return Ok();
  }

  int32_t length_;
  int32_t size_ = kFirstSections;
  int32_t low_ = 1;
  int32_t high_ = 0;
};

// In a unit a deletion journals the first four bytes of a record the unit
// did not allocate, which must not be -2 (IsamDeleteRecord refuses it):
// checked for every section first, so a refused value keeps all of them.
bool JournallableInUnit(IsamFile* table, int32_t length, const std::vector<int32_t>& chain) {
  DosFileAccess data(table->data);
  for (int32_t r : chain) {
    if (table->unit.Allocated(0, r)) continue;
    // What a deletion makes the record's link.
    int32_t first = 0;
    if (!ReadFreeLink(data, static_cast<int64_t>(r) * length, &first)) return false;
    if (first == kJNoChainChange) {
      Fail(kIsamUnitMisuse);
      return false;
    }
  }
  return true;
}

bool DeleteChain(IsamFile* table, const std::vector<int32_t>& chain) {
  for (int32_t r : chain) {
    IsamDeleteRecord(table, r);
    if (!Ok()) return false;
  }
  return true;
}

}  // namespace
}  // namespace isam

using namespace isam;

bool IsamAllocSectionBuffer(uint16_t size) {
  IsamFreeSectionBuffer();
  if (size == 0 || !platform::HeapTake(size)) return false;
  g_section.assign(size, 0);
  return true;
}

void IsamFreeSectionBuffer() {
  if (g_section.empty()) return;
  platform::HeapGive(static_cast<int32_t>(g_section.size()));
  g_section.clear();
  g_section.shrink_to_fit();
}

void IsamAddVarRecord(IsamFile* table, int32_t* record, std::span<const uint8_t> value) {
  int32_t length = 0;
  if (!PrepareStore(table, value, &length)) return;
  if (AppendsWhole(table)) {
    AppendValue(table, length, value, record);
    return;
  }
  int32_t next = 0;
  if (!StoreTail(table, length, value, &next)) return;
  BuildFirst(length, value, next);
  IsamAddRecord(table, record,
                std::span<const uint8_t>(g_section.data(), static_cast<size_t>(length)));
}

void IsamReadVarRecord(IsamFile* table, int32_t record, std::span<uint8_t> value,
                       uint16_t* length) {
  int32_t l = 0;
  if (!Prepare(table, 0, &l)) {
    ExitCheck(table);
    return;
  }
  bool locked_here = false;
  if (table->share != nullptr && !table->share->no_locking && !table->share->read_locked &&
      !table->share->write_locked) {
    IsamLockRead(table);
    if (!Ok()) return;
    locked_here = true;
  }
  int32_t remaining = std::min<int32_t>(*length, static_cast<int32_t>(value.size()));
  int32_t delivered = 0;
  bool first = true;
  int32_t r = record;
  const int32_t limit = MaxSections(l);
  SectionWindow window(l);
  for (int32_t sections = 0;; ++sections) {
    if (sections >= limit) {
      Fail(kIsamDamagedVarRecord);
      break;
    }
    const int32_t payload = SectionCapacity(l, false);
    const int32_t tail = first ? std::max(0, remaining - SectionCapacity(l, true)) : remaining;
    const uint8_t* s = window.Section(table, r, (first ? 1 : 0) + (tail + payload - 1) / payload);
    if (s == nullptr) break;
    const Section section = DecodeSection(s, l);
    int32_t d = section.length;
    if (d > SectionCapacity(l, first)) {
      Fail(kIsamDamagedVarRecord);
      break;
    }
    d = std::min(d, remaining);
    if (d > 0) {
      std::memcpy(value.data() + delivered, SectionBytes(s, first), static_cast<size_t>(d));
    }
    delivered += d;
    int32_t next = section.next;
    if (next == 0 || remaining == d) break;
    remaining -= d;
    r = next;
    first = false;
  }
  *length = static_cast<uint16_t>(delivered);
  if (locked_here) {
    IsamStatusRecord outcome = IsamStatus;
    IsamUnlock(table);
    if (Ok()) IsamStatus = outcome;
  }
}

void IsamReadVarRecordAll(IsamFile* table, int32_t record, std::vector<uint8_t>* value) {
  // Read into a scratch area that is never cleared: most values are a few
  // sections long, and clearing the whole capacity for each read would cost
  // more than the read itself.
  static const std::unique_ptr<uint8_t[]> scratch(new uint8_t[kVarReadAllCapacity]);
  uint16_t length = static_cast<uint16_t>(kVarReadAllCapacity);
  IsamReadVarRecord(table, record,
                    std::span<uint8_t>(scratch.get(), static_cast<size_t>(kVarReadAllCapacity)),
                    &length);
  if (Ok()) {
    value->assign(scratch.get(), scratch.get() + length);
  } else {
    value->clear();
  }
}

void IsamDeleteVarRecord(IsamFile* table, int32_t record) {
  int32_t length = 0;
  if (!Prepare(table, kOptUpdate, &length)) {
    ExitCheck(table);
    return;
  }
  std::vector<int32_t> chain;
  if (!CollectChain(table, length, record, &chain) ||
      (table->unit.open && !JournallableInUnit(table, length, chain))) {
    ExitCheck(table);
    return;
  }
  DeleteChain(table, chain);
}

void IsamUpdateVarRecord(IsamFile* table, int32_t record, std::span<const uint8_t> value) {
  int32_t length = 0;
  if (!PrepareStore(table, value, &length)) return;
  if (table->unit.open) {
    // The first section is rewritten in place, which no journal entry covers.
    Fail(kIsamUnitMisuse);
    ExitCheck(table);
    return;
  }
  if (record < 1 || record > table->desc[0].used) {
    Fail(kIsamBadRecordNumber);
    ExitCheck(table);
    return;
  }
  // The old chain is checked before anything is added, so a damaged value
  // leaves the table as it was.
  DosFileAccess data(table->data);
  int32_t old_first = 0;
  if (!ReadSectionNext(data, record, length, &old_first)) {
    ExitCheck(table);
    return;
  }
  std::vector<int32_t> old_chain;
  if (!CollectChain(table, length, old_first, &old_chain)) {
    ExitCheck(table);
    return;
  }
  // New chain, then the first section pointing at it, and only then the old
  // chain released: a failure at any step leaves the first section naming
  // sections that still hold its value, old or new.
  int32_t next = 0;
  if (!StoreTail(table, length, value, &next)) return;
  BuildFirst(length, value, next);
  IsamWriteRecord(table, record,
                  std::span<const uint8_t>(g_section.data(), static_cast<size_t>(length)), false);
  if (!Ok()) return;
  DeleteChain(table, old_chain);
}
