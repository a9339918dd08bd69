/*
 * Gives the status record typed access to its fields and its one-section shape, builds a base's
 * file names from its conference number, and reads record 1 straight from the data file with no
 * engine and no lock. Fields sit little-endian at fixed offsets of the 512-byte record, and
 * NewStatusRecord sets them and then marks the record as one section. ReadStatusRecordDirect first
 * asks BaseFileExists, so a missing file answers false while any other failure to look is
 * returned.
 */
#include "msgbase/message_base_files.h"

#include <cstdio>

#include "common/board.h"
#include "common/board_layout.h"
#include "common/text_utils.h"
#include "isam/maintenance.h"
#include "platform/env.h"

namespace corvale {

uint16_t MessageStatusRecord::LowestNumber() const {
  return GetU16(bytes.data() + status_record::kLowestNumber);
}
uint16_t MessageStatusRecord::HighestNumber() const {
  return GetU16(bytes.data() + status_record::kHighestNumber);
}
uint16_t MessageStatusRecord::ActiveCount() const {
  return GetU16(bytes.data() + status_record::kActiveCount);
}

void MessageStatusRecord::SetLowestNumber(uint16_t value) {
  PutU16(bytes.data() + status_record::kLowestNumber, value);
}
void MessageStatusRecord::SetHighestNumber(uint16_t value) {
  PutU16(bytes.data() + status_record::kHighestNumber, value);
}
void MessageStatusRecord::SetActiveCount(uint16_t value) {
  PutU16(bytes.data() + status_record::kActiveCount, value);
}

// The section fields decoded from the record must give exactly 12 content bytes and no following
// section, so a record claiming another length or spanning sections fails this.
bool MessageStatusRecord::IsOneSection() const {
  const isam::Section s = isam::DecodeSection(bytes.data(), kMessageRecordLength);
  return s.length == status_record::kContentLength && s.next == 0;
}

void MessageStatusRecord::MakeOneSection() {
  isam::SetSectionFields(bytes.data(), kMessageRecordLength, status_record::kContentLength, 0);
}

// The array starts all zero, so every byte the three fields and the section fields do not cover
// stays zero.
MessageStatusRecord NewStatusRecord(uint16_t lowest, uint16_t highest, uint16_t active) {
  MessageStatusRecord status;
  status.SetLowestNumber(lowest);
  status.SetHighestNumber(highest);
  status.SetActiveCount(active);
  status.MakeOneSection();
  return status;
}

std::string MessageBaseStem(uint16_t conference) {
  char digits[8];
  // "%03u" pads to at least three digits: conference 7 gives "007" and 42 gives "042"; any
  // uint16_t fits the buffer.
  std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(conference));
  return std::string("MSG") + digits;
}

std::string MessageBaseName(std::string_view message_dir, uint16_t conference) {
  return JoinBoardPath(message_dir, MessageBaseStem(conference));
}

std::string MessageDataFileName(std::string_view base_name) {
  return isam::FileNameWithExtension(base_name, isam::kDataExtension);
}
std::string MessageIndexFileName(std::string_view base_name) {
  return isam::FileNameWithExtension(base_name, isam::kIndexExtension);
}
std::string MessageSideFileName(std::string_view base_name) {
  return isam::FileNameWithExtension(base_name, isam::kSideExtension);
}

std::string TemporaryBaseName(std::string_view message_dir, uint16_t station, uint16_t conference) {
  // substr(3) drops "MSG" and keeps the three digits, so station 12 and conference 7 give
  // "T12007".
  return JoinBoardPath(message_dir,
                       "T" + std::to_string(station) + MessageBaseStem(conference).substr(3));
}

Result<bool> BaseFileExists(std::string_view data_file) {
  // A base that cannot be looked at is no missing base: a missing one is
  // created, or exported as empty, which a device failure must not lead to.
  int result = 0;
  const bool exists = FileExists(data_file, &result);
  // Only the two not-found results mean no base; any other result goes through DosStatus, and a
  // failure from it is returned.
  if (result != platform::kDosFileNotFound && result != platform::kDosPathNotFound) {
    CORVALE_RETURN_IF_FAILED(DosStatus(result, data_file));
  }
  return exists;
}

Result<bool> ReadStatusRecordDirect(std::string_view data_file, MessageStatusRecord* status) {
  const Result<bool> exists = BaseFileExists(data_file);
  // A failure or a false answer is forwarded as it is, and status is then left untouched.
  if (!exists.ok() || !exists.value()) return exists;
  platform::Env& env = platform::CurrentEnv();
  int handle = -1;
  CORVALE_RETURN_IF_FAILED(
      DosStatus(env.Open(data_file, platform::Access::kReadOnly, &handle), data_file));
  // Record 1 starts at byte 512 (1 × 512), and ReadExact must get all 512 bytes.
  int result = env.Seek(handle, kStatusRecordNumber * kMessageRecordLength);
  if (result == 0) result = ReadExact(handle, status->bytes.data(), kMessageRecordLength);
  // The handle is closed first, with its close result ignored, so the seek's or read's failure is
  // the one reported.
  if (result != 0) {
    env.Close(handle);
    CORVALE_RETURN_IF_FAILED(DosStatus(result, data_file));
  }
  // A failed close after a good read still fails the call.
  CORVALE_RETURN_IF_FAILED(DosStatus(env.Close(handle), data_file));
  return true;
}

}  // namespace corvale
