// Byte layout of the board's user record (the records of the ALLUSERS table).
//
// The suite reads and writes whole records and touches only the fields named
// here; every other byte is written back as it was read.  Numbers are
// little-endian.  The per-conference entries fill the record from offset 870
// to its end: one 4-byte entry (flag word, last-read pointer) for each of the
// conference positions 0..999.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/board_layout.h"

namespace corvale {

namespace userrec {
inline constexpr size_t kEntries = 870;  // first per-conference entry
inline constexpr size_t kEntrySize = 4;
inline constexpr uint32_t kConferenceCount = 1000;                               // positions 0..999
inline constexpr size_t kRecordSize = kEntries + kEntrySize * kConferenceCount;  // 4870

inline constexpr size_t kLevelName = 124;  // counted string: the user's security level
// Level names of SECLEVEL.DAT hold at most 30 characters; the builder writes
// no more.  A stored count above 30 is read as it stands (it can never equal
// a level name), reaching at most to offset 124 + 255 inside the record.
inline constexpr size_t kLevelNameCapacity = 30;
inline constexpr size_t kLevelNameReadCapacity = 255;

inline constexpr size_t kAccessBits = 552;  // conference c: bit c % 8 of byte c / 8
inline constexpr size_t kAccessBytes = 126;
inline constexpr uint32_t kAccessPositions = kAccessBytes * 8;  // 0..1007

// Inside an entry.
inline constexpr size_t kEntryFlags = 0;         // u16 flag word
inline constexpr size_t kEntryLastRead = 2;      // u16 last-read pointer
inline constexpr uint16_t kMailWaiting = 0x200;  // flag word bit 9

inline constexpr size_t EntryOffset(uint32_t position) {
  return kEntries + kEntrySize * static_cast<size_t>(position);
}
}  // namespace userrec

static_assert(userrec::kRecordSize == 4870);
static_assert(userrec::kLevelName + 1 + userrec::kLevelNameReadCapacity <= userrec::kAccessBits);
static_assert(userrec::kAccessBits + userrec::kAccessBytes <= userrec::kEntries);

// One user record, whole.  Positions outside the record's tables read as 0 (no
// access, no flags, pointer 0) and are not written (the setters return false).
struct UserRecord {
  std::array<uint8_t, userrec::kRecordSize> bytes{};

  std::string LevelName() const {
    return LoadCountedString(bytes.data() + userrec::kLevelName, userrec::kLevelNameReadCapacity);
  }
  void SetLevelName(std::string_view name) {
    StoreCountedString(bytes.data() + userrec::kLevelName, userrec::kLevelNameCapacity, name);
  }

  bool HasAccess(uint32_t position) const {
    if (position >= userrec::kAccessPositions) return false;
    return (bytes[userrec::kAccessBits + AccessByteOf(position)] & AccessMaskOf(position)) != 0;
  }
  bool SetAccess(uint32_t position, bool allowed) {
    if (position >= userrec::kAccessPositions) return false;
    uint8_t& byte = bytes[userrec::kAccessBits + AccessByteOf(position)];
    byte = static_cast<uint8_t>(allowed ? (byte | AccessMaskOf(position))
                                        : (byte & ~AccessMaskOf(position)));
    return true;
  }

  uint16_t FlagWord(uint32_t position) const {
    if (position >= userrec::kConferenceCount) return 0;
    return GetU16(bytes.data() + userrec::EntryOffset(position) + userrec::kEntryFlags);
  }
  bool SetFlagWord(uint32_t position, uint16_t flags) {
    if (position >= userrec::kConferenceCount) return false;
    PutU16(bytes.data() + userrec::EntryOffset(position) + userrec::kEntryFlags, flags);
    return true;
  }

  uint16_t LastRead(uint32_t position) const {
    if (position >= userrec::kConferenceCount) return 0;
    return GetU16(bytes.data() + userrec::EntryOffset(position) + userrec::kEntryLastRead);
  }
  bool SetLastRead(uint32_t position, uint16_t pointer) {
    if (position >= userrec::kConferenceCount) return false;
    PutU16(bytes.data() + userrec::EntryOffset(position) + userrec::kEntryLastRead, pointer);
    return true;
  }
};

}  // namespace corvale
