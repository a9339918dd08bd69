// The codecs of a table's headers, free-chain links and sections, and the
// bounded walks along its chains: the one place these structures are laid out.
#include "isam/maintenance.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "isam/isam.h"

namespace isam {

using namespace layout;

// ---- headers -------------------------------------------------------------------------------

DataHeader DecodeDataHeader(const uint8_t* image) {
  // Decodes the 21-byte header record of the data file from an in-memory image.
  DataHeader h;
  h.first_free = GetI32(image + kDataFirstFree);
  h.deleted_count = GetI32(image + kDataDeletedCount);
  h.used = GetI32(image + kDataUsed);
  h.record_length = GetI32(image + kDataRecordLength);
  h.index_count_field = GetI32(image + kDataIndexCount);
  // The index count is kept twice: the whole i32 as written, and its low byte, which is the one
  // the engine uses. For example, a field of 0x00000103 gives index_count 3 while
  // index_count_field keeps 259.
  h.index_count = image[kDataIndexCount];
  h.update_flag = image[kDataUpdateFlag];
  return h;
}

// Writes the whole i32 index count field rather than the low byte, so high bytes decoded from disk
// survive a decode/encode round trip.
void EncodeDataHeader(const DataHeader& h, uint8_t* image) {
  PutI32(image + kDataFirstFree, h.first_free);
  PutI32(image + kDataDeletedCount, h.deleted_count);
  PutI32(image + kDataUsed, h.used);
  PutI32(image + kDataRecordLength, h.record_length);
  PutI32(image + kDataIndexCount, h.index_count_field);
  image[kDataUpdateFlag] = h.update_flag;
}

// Decodes one index's 26-byte header; key_length and base are not set here (see CheckPageSize and
// ReadIndexHeader).
IndexHeader DecodeIndexHeader(const uint8_t* image) {
  IndexHeader h;
  h.free_head = GetI32(image + kIxFreeHead);
  h.free_count = GetI32(image + kIxFreeCount);
  h.used = GetI32(image + kIxUsed);
  h.page_size = GetI32(image + kIxPageSize);
  h.root = GetI32(image + kIxRoot);
  h.duplicates = image[kIxDuplicates];
  h.reserved = image[kIxReserved];
  h.entry_count = GetI32(image + kIxEntryCount);
  return h;
}

void EncodeIndexHeader(const IndexHeader& h, uint8_t* image) {
  PutI32(image + kIxFreeHead, h.free_head);
  PutI32(image + kIxFreeCount, h.free_count);
  PutI32(image + kIxUsed, h.used);
  PutI32(image + kIxPageSize, h.page_size);
  PutI32(image + kIxRoot, h.root);
  image[kIxDuplicates] = h.duplicates;
  image[kIxReserved] = h.reserved;
  PutI32(image + kIxEntryCount, h.entry_count);
}

// Derives the key length from the page size and returns 0, or a nonzero code on failure. For
// example, 1184 gives (1184-6)/62-9 = 10, while 1185 fails the whole-size test.
int CheckPageSize(IndexHeader* h) {
  if (!PageSizeIsWhole(h->page_size)) return kIsamPageSizeNotWhole;
  h->key_length = KeyLengthOfPageSize(h->page_size);
  // key_length stays set even when this range check fails.
  if (h->key_length < kMinKeyLength || h->key_length > kMaxKeyLength) return kIsamPageSizeKeyRange;
  return 0;
}

// On a failed read, false is returned and *header is left unchanged.
bool ReadDataHeader(FileAccess& data, DataHeader* header) {
  uint8_t image[kDataHeaderSize];
  if (!data.ReadAt(0, image, kDataHeaderSize)) return false;
  *header = DecodeDataHeader(image);
  return true;
}

bool WriteDataHeader(FileAccess& data, const DataHeader& header) {
  uint8_t image[kDataHeaderSize];
  EncodeDataHeader(header, image);
  return data.WriteAt(0, image, kDataHeaderSize);
}

bool ReadIndexHeader(FileAccess& index, int32_t base, IndexHeader* header) {
  uint8_t image[kIndexHeaderSize];
  if (!index.ReadAt(base, image, kIndexHeaderSize)) return false;
  *header = DecodeIndexHeader(image);
  // base is the byte offset of this index's header within slot 0, kept so that WriteIndexHeader
  // writes back to the same place.
  header->base = base;
  return true;
}

bool WriteIndexHeader(FileAccess& index, const IndexHeader& header) {
  uint8_t image[kIndexHeaderSize];
  EncodeIndexHeader(header, image);
  return index.WriteAt(header.base, image, kIndexHeaderSize);
}

// Writes only the flag byte at offset 20, leaving the other header fields on disk untouched.
bool WriteUpdateFlag(FileAccess& data, uint8_t flag) {
  return data.WriteAt(kDataUpdateFlag, &flag, 1);
}

// ---- free chains ---------------------------------------------------------------------------

static_assert(kDeletedLink == 0 && kFreePageLink == 0, "a free slot's link opens it");

// Deleted data records and free index pages both hold their link in their first 4 bytes, so one
// decoder serves both chains.
int32_t DecodeFreeLink(const uint8_t* slot) { return GetI32(slot + kDeletedLink); }

bool ReadFreeLink(FileAccess& file, int64_t slot_position, int32_t* next) {
  uint8_t link[4];
  if (!file.ReadAt(slot_position + kDeletedLink, link, sizeof link)) return false;
  *next = GetI32(link);
  return true;
}

bool WriteFreeLink(FileAccess& file, int64_t slot_position, int32_t next) {
  uint8_t link[4];
  PutI32(link, next);
  return file.WriteAt(slot_position + kDeletedLink, link, sizeof link);
}

// Pushes records onto the deleted chain in order: each one links to the current head and then
// becomes the head. With head -1 and records {5, 9}, 5 links to -1 and 9 links to 5, so the chain
// reads 9, 5. The header's first_free and deleted_count are not updated here.
bool ReleaseRecords(FileAccess& data, int32_t record_length, int32_t head,
                    const std::vector<int32_t>& records) {
  for (int32_t r : records) {
    if (!WriteFreeLink(data, static_cast<int64_t>(r) * record_length, head)) return false;
    head = r;
  }
  return true;
}

// Follows a free chain until kNoLink. It stops at the first slot that is outside 1..used, beyond
// in_file, already visited, or has an unreadable link. at names the stopping slot, from names the
// last slot whose link was read, and slots lists the visited slots in order. A clean end leaves at
// as kNoLink and end at its default.
FreeChainWalk WalkFreeChain(int32_t head, int32_t used, int32_t in_file,
                            const std::function<bool(int32_t slot, int32_t* next)>& read_link) {
  FreeChainWalk walk;
  // Holds one flag per slot 0..in_file. A negative in_file gives one entry, and any slot of 1 or
  // more is then caught by the beyond-file check before indexing.
  std::vector<uint8_t> on_chain(static_cast<size_t>(std::max(in_file, 0)) + 1, 0);
  for (int32_t slot = head; slot != kNoLink;) {
    walk.at = slot;
    if (slot < 1 || slot > used) {
      walk.end = FreeChainWalk::End::kOutside;
      return walk;
    }
    if (slot > in_file) {
      walk.end = FreeChainWalk::End::kBeyondFile;
      return walk;
    }
    if (on_chain[static_cast<size_t>(slot)] != 0) {
      walk.end = FreeChainWalk::End::kLoop;
      return walk;
    }
    // The slot is marked before its link is read, so a slot that links to itself shows up as kLoop
    // on the next pass.
    on_chain[static_cast<size_t>(slot)] = 1;
    walk.slots.push_back(slot);
    int32_t next = 0;
    if (!read_link(slot, &next)) {
      walk.end = FreeChainWalk::End::kUnreadable;
      return walk;
    }
    // from is set only after a successful read, so after a read failure it still names the
    // previous slot.
    walk.from = slot;
    slot = next;
  }
  walk.at = kNoLink;
  return walk;
}

// ---- sections ------------------------------------------------------------------------------

Section DecodeSection(const uint8_t* record, int32_t record_length) {
  // length and next come from the record's last six bytes; mark is byte 0, which is a value byte
  // in a first section.
  Section s;
  s.length = GetU16(record + VarLengthOffset(record_length));
  s.next = GetI32(record + VarNextOffset(record_length));
  s.mark = record[kVarContMark];
  return s;
}

bool HasContinuationMark(const uint8_t* record) {
  return record[kVarContMark] == kVarContMarkValue;
}

// With L = 21, a first section carries 15 value bytes and a continuation carries 14, one byte
// being taken by the mark.
int32_t SectionCapacity(int32_t record_length, bool first) {
  return first ? VarFirstPayload(record_length) : VarContPayload(record_length);
}

const uint8_t* SectionBytes(const uint8_t* record, bool first) {
  return record + (first ? 0 : kVarContData);
}

void EncodeSection(uint8_t* record, int32_t record_length, bool first, const uint8_t* bytes,
                   int32_t count, int32_t next) {
  // Zeroing the whole record first means the value bytes past count are written as zero.
  std::memset(record, 0, static_cast<size_t>(record_length));
  if (!first) record[kVarContMark] = kVarContMarkValue;
  if (count > 0) {
    std::memcpy(record + (first ? 0 : kVarContData), bytes, static_cast<size_t>(count));
  }
  // count is stored as a u16.
  SetSectionFields(record, record_length, static_cast<uint16_t>(count), next);
}

void SetSectionFields(uint8_t* record, int32_t record_length, uint16_t length, int32_t next) {
  PutU16(record + VarLengthOffset(record_length), length);
  PutI32(record + VarNextOffset(record_length), next);
}

// For example, L = 21 gives 2 + 65535/14 = 4683 sections.
int32_t MaxSections(int32_t record_length) {
  return 2 + kVarMaxValue / VarContPayload(record_length);
}

bool ReadSectionNext(FileAccess& data, int32_t record, int32_t record_length, int32_t* next) {
  uint8_t link[4];
  // The link lies at byte L-4 of the record; computing in 64 bits keeps the product of record
  // number and L from overflowing.
  const int64_t at = static_cast<int64_t>(record) * record_length +
                     static_cast<int64_t>(VarNextOffset(record_length));
  if (!data.ReadAt(at, link, sizeof link)) return false;
  *next = GetI32(link);
  return true;
}

// Walks a section chain until a next of 0 (free chains end at -1 instead), with step supplying
// each successor. It stops at a record outside 1..used, at a repeated record, after more than
// max_sections records (0 or less means no limit), or when step returns false.
SectionWalk WalkSectionChain(int32_t first, int32_t used, int32_t max_sections,
                             const std::function<bool(int32_t record, int32_t* next)>& step) {
  SectionWalk walk;
  std::unordered_set<int32_t> seen;
  for (int32_t r = first; r != 0;) {
    walk.at = r;
    if (r < 1 || r > used) {
      walk.end = SectionWalk::End::kOutside;
      return walk;
    }
    if (!seen.insert(r).second) {
      walk.end = SectionWalk::End::kRepeated;
      return walk;
    }
    if (max_sections > 0 && static_cast<int32_t>(seen.size()) > max_sections) {
      walk.end = SectionWalk::End::kTooLong;
      return walk;
    }
    int32_t next = 0;
    if (!step(r, &next)) {
      walk.end = SectionWalk::End::kStopped;
      return walk;
    }
    r = next;
  }
  return walk;
}

}  // namespace isam
