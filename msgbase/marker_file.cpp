/*
 * Reads and writes the network marker file, a run of 4-byte records with one per conference after
 * a reserved record 0, through one open handle. NetworkCharacter picks the network from the MXRNET
 * variable, and MarkerFileName and OriginTagOf build a file name and a tag from that character.
 * OpenOrCreate must succeed before ReadEntry, WriteEntry or WriteAllEntries, each of which seeks
 * to its record's offset before reading or writing. While the file is open, flag_ holds a closer
 * for the exit handler, and Close and the destructor clear it before closing the handle
 * themselves.
 */
#include "msgbase/marker_file.h"

#include <optional>
#include <vector>

#include "common/board.h"
#include "common/board_layout.h"
#include "common/frame.h"
#include "platform/env.h"

namespace corvale {

namespace {

// Sizes bytes to 1000 records of 4 bytes (4000 bytes) and fills each with its entry's two words.
// Record 0 is not part of the buffer, so the caller writes it at OffsetOf(0), byte 4; table[999]
// lands at buffer byte 3996, which is file byte 4000.
void EncodeTable(const MarkTable& table, std::vector<uint8_t>* bytes) {
  bytes->assign(marks::kEntryCount * marks::kRecordSize, 0);
  for (uint32_t i = 0; i < marks::kEntryCount; ++i) {
    uint8_t* entry = bytes->data() + i * marks::kRecordSize;
    PutU16(entry + marks::kExportMark, table[i].export_mark);
    PutU16(entry + marks::kImportMark, table[i].import_mark);
  }
}

}  // namespace

Result<char> NetworkCharacter() {
  std::string value;
  // An unset or empty variable selects network '0'.
  if (!platform::CurrentEnv().GetEnv("MXRNET", &value) || value.empty()) return '0';
  const char c = value[0];
  // The character becomes part of a file name and of OriginTag.
  if (c < '!' || c > '~' || c == '\\' || c == '/') {
    return Failure::Fatal(
        "MXRNET must not begin with /, \\, a blank or a character that is not printable ASCII",
        255);
  }
  return c;
}

std::string MarkerFileName(char network) { return std::string("MXRNET") + network + ".DAT"; }

std::array<char, 4> OriginTagOf(char network) { return {'M', 'X', 'R', network}; }

uint16_t MarkAfter(uint16_t highest) {
  // Without the check, 65535 + 1 would wrap to 0 in 16 bits.
  return highest == 0xFFFF ? highest : static_cast<uint16_t>(highest + 1);
}

NetworkMarkerFile::~NetworkMarkerFile() {
  if (handle_ >= 0) {
    // The flag is cleared first, so the exit handler no longer holds a closer for a handle that is
    // about to be closed.
    flag_.Clear();
    platform::CurrentEnv().Close(handle_);
  }
}

Status NetworkMarkerFile::OpenOrCreate(char network) {
  platform::Env& env = platform::CurrentEnv();
  std::string bare = MarkerFileName(network);
  // A file found on the search path is reopened as it is; only a missing file is created, and it
  // is created in the current directory under the bare name.
  std::optional<std::string> found = FindAlongSearchPath(bare);
  int handle = -1;
  if (found) {
    name_ = *found;
    created_ = false;
    CORVALE_RETURN_IF_FAILED(
        DosStatus(env.Open(name_, platform::Access::kReadWrite, &handle), name_));
  } else {
    name_ = bare;
    created_ = true;
    CORVALE_RETURN_IF_FAILED(DosStatus(env.Create(name_, &handle), name_));
  }
  handle_ = handle;
  // The closer captures this, so the object must stay at its address while the file is open;
  // copying is deleted. The closer also sets handle_ to -1, so the destructor and Close skip a
  // handle that was already closed.
  flag_.Set(name_, [this] {
    int result = platform::CurrentEnv().Close(handle_);
    handle_ = -1;
    return result;
  });
  if (created_) {
    // Every entry starts out "not set", so that a run that stops before it
    // writes its own entries leaves marks that move no export's start.
    const uint8_t header[marks::kRecordSize] = {0, 0, 0, 0};
    // Record 0 is written first, then 1000 default entries of 0xFFFF pairs, so a new file is 4004
    // bytes.
    CORVALE_RETURN_IF_FAILED(DosStatus(WriteExact(handle_, header, marks::kRecordSize), name_));
    std::vector<uint8_t> entries;
    EncodeTable(MarkTable{}, &entries);
    CORVALE_RETURN_IF_FAILED(DosStatus(
        WriteExact(handle_, entries.data(), static_cast<uint32_t>(entries.size())), name_));
  }
  return {};
}

Result<MarkEntry> NetworkMarkerFile::ReadEntry(uint16_t conference) {
  // The conference must be 0..999. For example, conference 5 is read from byte OffsetOf(5) = 6 * 4
  // = 24.
  CheckedRange<uint32_t>(conference, 0, marks::kEntryCount - 1);
  platform::Env& env = platform::CurrentEnv();
  CORVALE_RETURN_IF_FAILED(DosStatus(env.Seek(handle_, marks::OffsetOf(conference)), name_));
  uint8_t bytes[marks::kRecordSize];
  CORVALE_RETURN_IF_FAILED(DosStatus(ReadExact(handle_, bytes, marks::kRecordSize), name_));
  return MarkEntry{GetU16(bytes + marks::kExportMark), GetU16(bytes + marks::kImportMark)};
}

Status NetworkMarkerFile::WriteEntry(uint16_t conference, const MarkEntry& entry) {
  CheckedRange<uint32_t>(conference, 0, marks::kEntryCount - 1);
  platform::Env& env = platform::CurrentEnv();
  CORVALE_RETURN_IF_FAILED(DosStatus(env.Seek(handle_, marks::OffsetOf(conference)), name_));
  uint8_t bytes[marks::kRecordSize];
  PutU16(bytes + marks::kExportMark, entry.export_mark);
  PutU16(bytes + marks::kImportMark, entry.import_mark);
  return DosStatus(WriteExact(handle_, bytes, marks::kRecordSize), name_);
}

Status NetworkMarkerFile::WriteAllEntries(const MarkTable& table) {
  std::vector<uint8_t> bytes;
  EncodeTable(table, &bytes);
  // The write starts at byte 4, so record 0 keeps its bytes and a longer file keeps everything
  // past byte 4003.
  CORVALE_RETURN_IF_FAILED(
      DosStatus(platform::CurrentEnv().Seek(handle_, marks::OffsetOf(0)), name_));
  return DosStatus(WriteExact(handle_, bytes.data(), static_cast<uint32_t>(bytes.size())), name_);
}

Status NetworkMarkerFile::Close() {
  // Closing a file that is not open succeeds and does nothing.
  if (handle_ < 0) return {};
  flag_.Clear();
  int result = platform::CurrentEnv().Close(handle_);
  handle_ = -1;
  return DosStatus(result, name_);
}

}  // namespace corvale
