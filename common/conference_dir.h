// The conference directory CONFDESC.DAT: one conference looked up by number,
// or the whole file read from start to end.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/board_layout.h"
#include "common/failure.h"
#include "common/open_file_flag.h"

namespace corvale {

// Settings of one conference.
struct ConferenceSettings {
  std::string message_dir;     // resolved against the home directory
  uint8_t line_limit = 0;      // at most kMaxLineLimit
  int user_name_index = 1;     // 1, or 4 for the second name index
  uint16_t message_limit = 0;  // 65535 for "no limit"
};

inline constexpr uint8_t kMaxLineLimit = 150;
inline constexpr int64_t kMinMaxLines = 10;

enum class LineLimitSource {
  kWithMaxLines,   // MAXLINES may replace the conference's own value
  kConferenceOnly  // MAXLINES is not read (the directory is all the caller needs)
};

// home directory + "\CONFDESC.DAT".
std::string ConferenceDirectoryPath();

// Looks conference n (0..999) up.  A conference that is not defined is a
// failure: n equal to the number of records a fatal one (255); n beyond it,
// or a record with an empty name, a soft one with code 255 that shows and
// logs "Conference n is not defined." plainly.  The file is closed before
// the lookup returns.
Result<ConferenceSettings> LookupConference(
    uint16_t n, LineLimitSource source = LineLimitSource::kWithMaxLines);

// The settings of a record; max_lines is the value of MAXLINES when set.
ConferenceSettings SettingsOf(const ConferenceRecord& record, std::string message_dir,
                              const std::optional<std::string>& max_lines);
// MAXLINES when it is a whole number of at least 10, else the conference's
// value; either way at most 150.
uint8_t LineLimitOf(const std::optional<std::string>& max_lines, uint8_t conference_value);

// Reads CONFDESC.DAT from the first record to the last whole one.  A file
// that holds no whole record is the failure "CONFDESC.DAT file is
// corrupted." (255); a failed open, positioning, read or close is the
// failure of its DOS result (DosStatus).  While open, the exit handler
// closes the file.
class ConferenceDirectoryReader {
 public:
  ConferenceDirectoryReader() = default;
  ~ConferenceDirectoryReader();
  ConferenceDirectoryReader(const ConferenceDirectoryReader&) = delete;
  ConferenceDirectoryReader& operator=(const ConferenceDirectoryReader&) = delete;

  Status Open();
  uint32_t record_count() const { return record_count_; }
  // Position of the record the next call of Next reads.
  uint32_t next_position() const { return next_position_; }
  // Reads the next record; false after the last whole record.
  Result<bool> Next(ConferenceRecord* record);
  Status Close();

 private:
  int handle_ = -1;
  std::string path_;
  uint32_t record_count_ = 0;
  uint32_t next_position_ = 0;
  OpenFileFlag flag_;
};

}  // namespace corvale
