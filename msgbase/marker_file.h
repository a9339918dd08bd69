// The network marker file MXRNETn.DAT: per conference, where the last network
// export ended and where the last network import ended.
//
// A file of 4-byte records: record 0 is reserved (four zero bytes when the
// file is created), record N + 1 is the entry of conference N (0..999):
// ExportMark then ImportMark, 16 bits each, low byte first.  65535 in both
// words stands for "not set".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/failure.h"
#include "common/open_file_flag.h"

namespace corvale {

namespace marks {
inline constexpr uint32_t kRecordSize = 4;
inline constexpr uint32_t kEntryCount = 1000;  // conferences 0..999
inline constexpr uint32_t kExportMark = 0;     // u16 within an entry
inline constexpr uint32_t kImportMark = 2;     // u16 within an entry
inline constexpr uint16_t kNotSet = 0xFFFF;
inline constexpr uint32_t RecordOf(uint32_t conference) { return conference + 1; }
inline constexpr uint32_t OffsetOf(uint32_t conference) {
  return RecordOf(conference) * kRecordSize;
}
}  // namespace marks

struct MarkEntry {
  uint16_t export_mark = marks::kNotSet;
  uint16_t import_mark = marks::kNotSet;
  bool operator==(const MarkEntry&) const = default;
};

using MarkTable = std::array<MarkEntry, marks::kEntryCount>;

// First character of MXRNET, or '0' when it is unset or empty.  A path
// separator, a blank or a character outside printable ASCII is a fatal
// failure with code 255.
Result<char> NetworkCharacter();
// "MXRNET" + network + ".DAT".
std::string MarkerFileName(char network);
// The four bytes an import in network mode writes into OriginTag: M X R n.
std::array<char, 4> OriginTagOf(char network);
// The mark that follows a highest message number: highest + 1, except that
// 65535 stays 65535 (no message can follow it; as ExportMark it never moves
// an export's start, just as 65536 would not).
uint16_t MarkAfter(uint16_t highest);

// The open marker file.  A failed open, positioning, read, write or close is
// the failure of its DOS result naming the file; while open, the exit
// handler closes it.
class NetworkMarkerFile {
 public:
  NetworkMarkerFile() = default;
  ~NetworkMarkerFile();
  NetworkMarkerFile(const NetworkMarkerFile&) = delete;
  NetworkMarkerFile& operator=(const NetworkMarkerFile&) = delete;

  // Opens the file of network found in the current directory or along the
  // saved search path (read/write, deny-none); when there is none, creates it
  // in the current directory: record 0 zero, records 1..1000 all 0xFF.
  Status OpenOrCreate(char network);
  bool created() const { return created_; }
  const std::string& name() const { return name_; }

  Result<MarkEntry> ReadEntry(uint16_t conference);
  Status WriteEntry(uint16_t conference, const MarkEntry& entry);
  // Records 1..1000 in one write.
  Status WriteAllEntries(const MarkTable& table);
  Status Close();

 private:
  int handle_ = -1;
  std::string name_;
  bool created_ = false;
  OpenFileFlag flag_;
};

}  // namespace corvale
