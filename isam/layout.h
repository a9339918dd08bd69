// On-disk layouts of a table: data file header, index file header, index pages,
// variable-length record sections, side file, journal entries, file names.
//
// Every byte offset the engine (and the structural checker) uses is defined here
// once.  Numbers on disk are little-endian (platform/little_endian.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/little_endian.h"

namespace isam::layout {

// ---- little-endian helpers (platform/little_endian.h) ------------------------
using platform::GetI16;
using platform::GetI32;
using platform::GetU16;
using platform::GetU32;
using platform::PutI32;
using platform::PutU16;
using platform::PutU32;

// ---- limits -------------------------------------------------------------------
inline constexpr int kMaxIndexes = 10;
inline constexpr int kMinKeyLength = 1;
inline constexpr int kMaxKeyLength = 30;
inline constexpr int32_t kMinRecordLength = 21;
inline constexpr int kPageCapacity = 62;                // items per page
inline constexpr int kPageMinItems = 31;                // every page but the root
inline constexpr int kMaxTreeDepth = 8;                 // levels of the position path
inline constexpr int32_t kNoLink = -1;                  // end of a free chain
inline constexpr uint32_t kValidityMark = 0x11195851u;  // open table descriptor

// ---- data file (.DAT) -----------------------------------------------------------
// Record n occupies bytes n*L .. n*L+L-1; record 0 is the header record.
inline constexpr size_t kDataFirstFree = 0;      // i32: head of the deleted chain, -1
inline constexpr size_t kDataDeletedCount = 4;   // i32: records on that chain
inline constexpr size_t kDataUsed = 8;           // i32: highest record number allocated
inline constexpr size_t kDataRecordLength = 12;  // i32: L
inline constexpr size_t kDataIndexCount = 16;    // i32 written, low byte read
inline constexpr size_t kDataUpdateFlag = 20;    // u8: 1 while the header may be stale
inline constexpr size_t kDataHeaderSize = 21;
// A deleted record holds the next deleted record number in its first 4 bytes.
inline constexpr size_t kDeletedLink = 0;

// ---- index file (.IX) -------------------------------------------------------------
// Slot n (size S = sum of page sizes) holds page n of every index; index k's part
// starts at B(k) = sum of page sizes of indexes 1..k-1.  Slot 0 holds the headers.
inline constexpr size_t kIxFreeHead = 0;     // i32: first free page, -1
inline constexpr size_t kIxFreeCount = 4;    // i32
inline constexpr size_t kIxUsed = 8;         // i32: highest page number allocated
inline constexpr size_t kIxPageSize = 12;    // i32: 62*K + 564
inline constexpr size_t kIxRoot = 16;        // i32: 0 when empty
inline constexpr size_t kIxDuplicates = 20;  // u8: 1 = equal keys ordered by record
inline constexpr size_t kIxReserved = 21;    // u8: written as 0
inline constexpr size_t kIxEntryCount = 22;  // i32
inline constexpr size_t kIndexHeaderSize = 26;

// ---- index page ---------------------------------------------------------------------
inline constexpr size_t kPageCount = 0;      // u16: items, 0..62
inline constexpr size_t kPageLeftChild = 2;  // i32: subtree below item 1
inline constexpr size_t kPageItems = 6;      // first item
inline constexpr size_t kItemRecord = 0;     // i32
inline constexpr size_t kItemChild = 4;      // i32: subtree after this item
inline constexpr size_t kItemKeyLength = 8;  // u8
inline constexpr size_t kItemKey = 9;        // K key bytes (tail carried as is)
// A free page holds the next free page number in its first 4 bytes.
inline constexpr size_t kFreePageLink = 0;

inline constexpr int32_t ItemSize(int key_length) { return key_length + 9; }
inline constexpr int32_t PageSize(int key_length) {
  return 6 + kPageCapacity * ItemSize(key_length);  // = 62*K + 564
}
inline constexpr int32_t kMaxPageSize = PageSize(kMaxKeyLength);  // 2424
inline constexpr size_t ItemOffset(int item, int key_length) {    // item 1-based
  return kPageItems + static_cast<size_t>(item - 1) * ItemSize(key_length);
}
// Bytes written for a page of count items.
inline constexpr int32_t PageWriteSize(int count, int key_length) {
  return 6 + count * ItemSize(key_length);
}
// Key length of a page size; -1 when the size is not 6 + 62*(K+9) for a whole K,
// 0 or negative or above 30 otherwise as computed (callers range-check).
// (In 64 bits: the size comes from a header that may be damaged.)
inline constexpr bool PageSizeIsWhole(int32_t page_size) {
  return (int64_t{page_size} - 6) % kPageCapacity == 0;
}
inline constexpr int32_t KeyLengthOfPageSize(int32_t page_size) {
  return static_cast<int32_t>((int64_t{page_size} - 6) / kPageCapacity - 9);
}

// ---- variable-length records --------------------------------------------------------
// First section: value bytes from 0, length (u16) at L-6, first continuation at L-4.
// Continuation: mark byte 1 at 0, value bytes from 1, length at L-6, next at L-4.
inline constexpr size_t VarLengthOffset(int32_t record_length) { return record_length - 6; }
inline constexpr size_t VarNextOffset(int32_t record_length) { return record_length - 4; }
inline constexpr int32_t VarFirstPayload(int32_t record_length) { return record_length - 6; }
inline constexpr int32_t VarContPayload(int32_t record_length) { return record_length - 7; }
inline constexpr size_t kVarContMark = 0;
inline constexpr uint8_t kVarContMarkValue = 1;
inline constexpr size_t kVarContData = 1;
inline constexpr int32_t kVarMaxValue = 65535;
inline constexpr int32_t kVarReadAllCapacity = 65520;
inline constexpr int32_t kVarMaxRecordLength = 65535;

// ---- side file (.DIA) -------------------------------------------------------------------
inline constexpr size_t kSideGate = 0;  // gate byte, content not interpreted
inline constexpr size_t kSideMark = 1;  // u16: 2000 = network layout
inline constexpr uint16_t kNetworkMark = 2000;
inline constexpr size_t kStationArea = 3;  // station slots from here
// Bytes per station slot for a table of index_count indexes.
inline constexpr int StationSlotSize(int index_count) { return ((index_count + 1) >> 3) + 1; }
inline constexpr int32_t NetworkLayoutSize(int index_count, int max_station) {
  return 3 + (max_station + 1) * StationSlotSize(index_count);
}

// ---- journal entries in the side file (from offset 1) --------------------------------
// Page entry: code n (1..62 = item count), index number, high word of leftmost
// child, n packed items, page number, leftmost child.
inline constexpr size_t kJPageCount = 0;      // u16
inline constexpr size_t kJPageIndex = 2;      // u16
inline constexpr size_t kJPageChildHigh = 4;  // u16, not used by the replay
inline constexpr size_t kJPageItems = 6;
inline constexpr size_t JPageNumberOffset(int count, int key_length) {
  return kJPageItems + static_cast<size_t>(count) * ItemSize(key_length);
}
inline constexpr size_t JPageEntrySize(int count, int key_length) {
  return JPageNumberOffset(count, key_length) + 8;
}
// Header entry (34 bytes).
inline constexpr uint16_t kJHeaderCode = 1000;
inline constexpr size_t kJHeaderCodeOff = 0;  // u16: 1000
inline constexpr size_t kJHeaderFile = 2;     // u16: 0 data file, k index k
inline constexpr size_t kJHeaderImage = 4;    // 26 bytes
inline constexpr size_t kJHeaderChain = 30;   // i32: -2 = no chain change
inline constexpr size_t kJHeaderEntrySize = 34;
inline constexpr int32_t kJNoChainChange = -2;

// ---- DOS transfer sizes ------------------------------------------------------------------
inline constexpr uint32_t kBlockPiece = 65520;       // largest piece of one transfer
inline constexpr uint32_t kZeroPiece = kBlockPiece;  // zero-fill write size

// ---- file names ---------------------------------------------------------------------------
// Names are never cut and lose no component: a host path may be far longer than
// a DOS name and may hold blanks, dots and ";" in its directory names.
inline constexpr const char* kDataExtension = "DAT";
inline constexpr const char* kIndexExtension = "IX";
inline constexpr const char* kSideExtension = "DIA";

inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// The base name with its extension (the part from the last "." of the last path
// component) replaced by ext, or "." + ext appended.
inline std::string FileNameWithExtension(std::string_view base, std::string_view ext) {
  std::string name(base);
  size_t component = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (IsPathSeparator(name[i])) component = i + 1;
  }
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot >= component) {
    name.resize(dot + 1);
  } else {
    name.push_back('.');
  }
  name.append(ext);
  return name;
}

struct TableFileNames {
  std::string data;   // <data base>.DAT
  std::string index;  // <index base>.IX
  std::string side;   // <data base>.DIA
};

// The position of the first ";" in name that separates two parts, or npos.  A
// ";" separates when the part after it is a plain file name or an absolute
// name; one followed by a relative path ("B;1/USERS/ALLUSERS") belongs to a
// directory name.
inline size_t PartSeparatorOf(std::string_view name) {
  for (size_t semi = name.find(';'); semi != std::string_view::npos;
       semi = name.find(';', semi + 1)) {
    std::string_view part = name.substr(semi + 1);
    size_t next = part.find(';');
    if (next != std::string_view::npos) part = part.substr(0, next);
    bool absolute =
        (!part.empty() && IsPathSeparator(part[0])) || (part.size() >= 2 && part[1] == ':');
    bool plain = part.find_first_of("\\/") == std::string_view::npos;
    if (plain || absolute) return semi;
  }
  return std::string_view::npos;
}

// Splits a table name, blanks at its ends removed, into up to three parts: data
// base, index base, ignored.  Without a separating ";" one name serves for both.
inline TableFileNames TableFileNamesOf(std::string_view table_name) {
  size_t first = table_name.find_first_not_of(' ');
  if (first == std::string_view::npos) first = table_name.size();
  table_name.remove_prefix(first);
  size_t last = table_name.find_last_not_of(' ');
  table_name = table_name.substr(0, last == std::string_view::npos ? 0 : last + 1);

  std::string_view data_base = table_name;
  std::string_view index_base = table_name;
  size_t semi = PartSeparatorOf(table_name);
  if (semi != std::string_view::npos) {
    data_base = table_name.substr(0, semi);
    std::string_view rest = table_name.substr(semi + 1);
    index_base = rest.substr(0, PartSeparatorOf(rest));
  }
  return {FileNameWithExtension(data_base, kDataExtension),
          FileNameWithExtension(index_base, kIndexExtension),
          FileNameWithExtension(data_base, kSideExtension)};
}

}  // namespace isam::layout
