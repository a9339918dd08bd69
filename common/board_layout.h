// Byte layouts of the board's own small files: MAKEWILD.DAT, CONFDESC.DAT,
// NODEINFO.DAT, AUTONODE.DAT and SECLEVEL.DAT.
//
// Each layout is defined here once, as named offsets plus a decode and an
// encode function; the programs read through the decoders and the sample-board
// builder writes through the encoders.  Numbers are little-endian.  Text
// fields are counted strings: a count byte, then the characters; a count
// larger than the field's capacity is cut to the capacity, so a damaged count
// never reaches past its field.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/little_endian.h"

namespace corvale {

// ---- little-endian numbers (platform/little_endian.h) and counted strings ----

using platform::GetU16;
using platform::GetU32;
using platform::PutU16;
using platform::PutU32;

// The text of a counted string of the given capacity (count byte at field[0]).
inline std::string LoadCountedString(const uint8_t* field, size_t capacity) {
  size_t length = std::min<size_t>(field[0], capacity);
  return std::string(reinterpret_cast<const char*>(field + 1), length);
}
// Writes text (cut to capacity) as a counted string; the rest of the field is
// left as it is.
inline void StoreCountedString(uint8_t* field, size_t capacity, std::string_view text) {
  size_t length = std::min(text.size(), std::min<size_t>(capacity, 255));
  field[0] = static_cast<uint8_t>(length);
  std::copy_n(text.data(), length, field + 1);
}

// Directory texts of the configuration hold at most 67 characters.
inline constexpr size_t kDirTextCapacity = 67;

// ---- MAKEWILD.DAT: the board's configuration (one record) ------------------

inline constexpr std::string_view kBoardConfigName = "MAKEWILD.DAT";

namespace makewild {
inline constexpr size_t kRecordSize = 5379;
inline constexpr size_t kVersionText = 0;  // counted string, capacity 5
inline constexpr size_t kVersionTextCapacity = 5;
inline constexpr size_t kVersionByte = 3;               // third character of the text decides
inline constexpr size_t kUserDir = 163;                 // counted string, capacity 67
inline constexpr size_t kNodeInfoDir = 231;             // counted string, capacity 67
inline constexpr size_t kNetworkKind = 380;             // byte
inline constexpr size_t kFlags = 807;                   // u32
inline constexpr uint32_t kAutoNodeFlag = 0x00400000u;  // bit 22
}  // namespace makewild

struct BoardConfig {
  std::string version_text;  // as stored (at most 5 characters)
  uint8_t version_byte = 0;  // the raw byte at offset 3
  std::string user_dir;
  std::string node_info_dir;
  uint8_t network_kind = 0;
  uint32_t flags = 0;
};

// record: makewild::kRecordSize bytes.
inline BoardConfig DecodeBoardConfig(const uint8_t* record) {
  using namespace makewild;
  BoardConfig c;
  c.version_text = LoadCountedString(record + kVersionText, kVersionTextCapacity);
  c.version_byte = record[kVersionByte];
  c.user_dir = LoadCountedString(record + kUserDir, kDirTextCapacity);
  c.node_info_dir = LoadCountedString(record + kNodeInfoDir, kDirTextCapacity);
  c.network_kind = record[kNetworkKind];
  c.flags = GetU32(record + kFlags);
  return c;
}

// Writes the fields into record (the caller zero-fills it first).  The
// version byte is whatever the version text puts at offset 3.
inline void EncodeBoardConfig(const BoardConfig& c, uint8_t* record) {
  using namespace makewild;
  StoreCountedString(record + kVersionText, kVersionTextCapacity, c.version_text);
  StoreCountedString(record + kUserDir, kDirTextCapacity, c.user_dir);
  StoreCountedString(record + kNodeInfoDir, kDirTextCapacity, c.node_info_dir);
  record[kNetworkKind] = c.network_kind;
  PutU32(record + kFlags, c.flags);
}

// ---- CONFDESC.DAT: the conference directory, 600-byte records --------------

inline constexpr std::string_view kConferenceDirName = "CONFDESC.DAT";

namespace confdesc {
inline constexpr size_t kRecordSize = 600;
inline constexpr size_t kName = 0;                 // counted string; empty: no conference
inline constexpr size_t kNameCapacity = 255;       // the count byte's range
inline constexpr size_t kNameShown = 25;           // characters the suite ever shows
inline constexpr size_t kMessageDir = 519;         // counted string, capacity 67
inline constexpr size_t kMaxLines = 587;           // byte
inline constexpr size_t kFlags = 588;              // byte
inline constexpr uint8_t kSecondNameIndex = 0x80;  // addressees by user index 4
inline constexpr size_t kNumber = 590;             // u16
inline constexpr size_t kMessageLimit = 598;       // u16, 0: no limit
// Positions 0..999 are the ones the per-conference tables have room for.
inline constexpr uint32_t kMaxPositions = 1000;
}  // namespace confdesc

struct ConferenceRecord {
  std::string name;
  std::string message_dir;  // as stored, not resolved
  uint8_t max_lines = 0;
  uint8_t flags = 0;
  uint16_t number = 0;
  uint16_t message_limit = 0;
};

inline ConferenceRecord DecodeConferenceRecord(const uint8_t* record) {
  using namespace confdesc;
  ConferenceRecord c;
  c.name = LoadCountedString(record + kName, kNameCapacity);
  c.message_dir = LoadCountedString(record + kMessageDir, kDirTextCapacity);
  c.max_lines = record[kMaxLines];
  c.flags = record[kFlags];
  c.number = GetU16(record + kNumber);
  c.message_limit = GetU16(record + kMessageLimit);
  return c;
}

// The name is written first: a name longer than 518 characters could not
// exist (the count is one byte), so it never reaches the directory field.
inline void EncodeConferenceRecord(const ConferenceRecord& c, uint8_t* record) {
  using namespace confdesc;
  StoreCountedString(record + kName, kNameCapacity, c.name);
  StoreCountedString(record + kMessageDir, kDirTextCapacity, c.message_dir);
  record[kMaxLines] = c.max_lines;
  record[kFlags] = c.flags;
  PutU16(record + kNumber, c.number);
  PutU16(record + kMessageLimit, c.message_limit);
}

// ---- NODEINFO.DAT: node information, 238-byte records ------------------------

inline constexpr std::string_view kNodeInfoName = "NODEINFO.DAT";

namespace nodeinfo {
inline constexpr size_t kRecordSize = 238;
inline constexpr size_t kMessageCounter = 51;  // i32: messages on the board
inline constexpr size_t kAddedCounter = 57;    // u16: messages added
}  // namespace nodeinfo

// ---- AUTONODE.DAT: the pool of automatically assigned node numbers -----------

inline constexpr std::string_view kAutoNodeName = "AUTONODE.DAT";

namespace autonode {
inline constexpr size_t kRecordSize = 250;  // byte k-1: state of node k
inline constexpr int kNodeCount = 250;
inline constexpr uint8_t kInPool = 0x01;
inline constexpr uint8_t kTaken = 0x02;
inline constexpr uint8_t kNewState = kInPool;  // every byte of a new table
inline constexpr size_t OffsetOfNode(int node) { return static_cast<size_t>(node - 1); }
}  // namespace autonode

// ---- SECLEVEL.DAT: security levels, 592-byte records (record 0 not used) -----

inline constexpr std::string_view kSecurityLevelName = "SECLEVEL.DAT";

namespace seclevel {
inline constexpr size_t kRecordSize = 592;
inline constexpr size_t kName = 0;  // counted string within bytes 0..30
inline constexpr size_t kNameCapacity = 30;
inline constexpr size_t kAccessBits = 31;  // 126 bytes
inline constexpr size_t kAccessBytes = 126;
inline constexpr uint32_t kFirstLevelRecord = 1;
}  // namespace seclevel

// Conference access bits (security levels and user records alike): bit n is
// in byte n / 8 with the value 1 << (n % 8).
inline constexpr size_t AccessByteOf(uint32_t position) { return position / 8; }
inline constexpr uint8_t AccessMaskOf(uint32_t position) {
  return static_cast<uint8_t>(1u << (position % 8));
}

struct SecurityLevelRecord {
  std::string name;
  std::array<uint8_t, seclevel::kAccessBytes> access{};
};

inline SecurityLevelRecord DecodeSecurityLevel(const uint8_t* record) {
  SecurityLevelRecord s;
  s.name = LoadCountedString(record + seclevel::kName, seclevel::kNameCapacity);
  std::copy_n(record + seclevel::kAccessBits, seclevel::kAccessBytes, s.access.begin());
  return s;
}

inline void EncodeSecurityLevel(const SecurityLevelRecord& s, uint8_t* record) {
  StoreCountedString(record + seclevel::kName, seclevel::kNameCapacity, s.name);
  std::copy(s.access.begin(), s.access.end(), record + seclevel::kAccessBits);
}

}  // namespace corvale
