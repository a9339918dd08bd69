// The files of a conference's message base and its status record, read
// straight from the data file by readers that must not wait for locks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/failure.h"

namespace corvale {

// The message base table: 512-byte records; record 0 is the engine's header,
// record 1 the status record.
inline constexpr uint32_t kMessageRecordLength = 512;
inline constexpr uint32_t kStatusRecordNumber = 1;
inline constexpr int kMessageIndexCount = 6;

// MessageStatusRecord: a variable-length record of one section holding 12
// bytes, read and written as the whole 512-byte record 1.
namespace status_record {
inline constexpr size_t kLowestNumber = 4;   // u16
inline constexpr size_t kHighestNumber = 6;  // u16: highest number ever assigned
inline constexpr size_t kActiveCount = 8;    // u16
inline constexpr uint16_t kContentLength = 12;
}  // namespace status_record

struct MessageStatusRecord {
  std::array<uint8_t, kMessageRecordLength> bytes{};
  uint16_t LowestNumber() const;
  uint16_t HighestNumber() const;
  uint16_t ActiveCount() const;
  void SetLowestNumber(uint16_t value);
  void SetHighestNumber(uint16_t value);
  void SetActiveCount(uint16_t value);
  // The record is the one section of kContentLength bytes it should be.
  bool IsOneSection() const;
  void MakeOneSection();
};

// A status record as a new base holds it, with the given numbers.
MessageStatusRecord NewStatusRecord(uint16_t lowest = 0, uint16_t highest = 0, uint16_t active = 0);

// "MSG" + conference as three digits (0..999: MSG000..MSG999).
std::string MessageBaseStem(uint16_t conference);
// The base name: the conference's message directory joined with the stem
// (JoinBoardPath: the directory's files lie in it).
std::string MessageBaseName(std::string_view message_dir, uint16_t conference);
// The engine's file names of a base name (.DAT, .IX, .DIA).
std::string MessageDataFileName(std::string_view base_name);
std::string MessageIndexFileName(std::string_view base_name);
std::string MessageSideFileName(std::string_view base_name);
// The private name a station creates a new base under before renaming it into
// place: directory joined with "T" + station + the three-digit conference.
std::string TemporaryBaseName(std::string_view message_dir, uint16_t station, uint16_t conference);

// Reads record 1 of data_file without the engine and without any lock.  False
// when there is no base (no regular file of that name); a failed open,
// positioning, read or close is the failure of its DOS result naming
// data_file (a file without a whole record 1 gives 100).
Result<bool> ReadStatusRecordDirect(std::string_view data_file, MessageStatusRecord* status);
// Whether the base's data file is there (a regular file); a failure other
// than "not found" to look is the failure of its DOS result naming data_file.
Result<bool> BaseFileExists(std::string_view data_file);

}  // namespace corvale
