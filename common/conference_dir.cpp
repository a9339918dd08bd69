/*
 * Reads CONFDESC.DAT, a file of fixed-size records indexed by conference number, and turns records
 * into ConferenceSettings. LookupConference opens the file, reads one record through
 * ReadConference and closes it again. ConferenceDirectoryReader keeps its handle open across Open,
 * Next and Close, and registers it with an OpenFileFlag so the exit handler closes it until Close
 * or the destructor clears the flag.
 */
#include "common/conference_dir.h"

#include "common/board.h"
#include "common/text_utils.h"
#include "platform/env.h"

namespace corvale {

namespace {

Failure NotDefined(uint16_t n) {
  std::string text = "Conference " + std::to_string(n) + " is not defined.";
  // Soft failure with code 255 that shows and logs the same line.
  return Failure::Soft(255, {text}, {text});
}

// The settings of conference n from the open CONFDESC.DAT.
Result<ConferenceSettings> ReadConference(int handle, const std::string& path, uint16_t n,
                                          LineLimitSource source) {
  platform::Env& env = platform::CurrentEnv();
  uint32_t size = 0;
  CORVALE_RETURN_IF_FAILED(DosStatus(env.SeekEnd(handle, &size), path));
  // Only whole records count; a trailing partial record is ignored.
  uint32_t count = size / confdesc::kRecordSize;
  if (n > count) return NotDefined(n);
  CORVALE_RETURN_IF_FAILED(
      DosStatus(env.Seek(handle, n * static_cast<uint32_t>(confdesc::kRecordSize)), path));
  // With three records, n = 3 is this fatal case, while n = 4 already failed softly above.
  if (n == count) {
    return Failure::Fatal("Conference " + std::to_string(n) + " is not defined.", 255);
  }

  std::array<uint8_t, confdesc::kRecordSize> bytes{};
  CORVALE_RETURN_IF_FAILED(DosStatus(ReadExact(handle, bytes.data(), confdesc::kRecordSize), path));
  ConferenceRecord record = DecodeConferenceRecord(bytes.data());
  if (record.name.empty()) return NotDefined(n);

  std::optional<std::string> max_lines;
  if (source == LineLimitSource::kWithMaxLines) {
    std::string value;
    // An unset MAXLINES leaves max_lines empty, so the record's own limit is used.
    if (env.GetEnv("MAXLINES", &value)) max_lines = value;
  }
  const Result<std::string> message_dir = ResolveBoardDir(record.message_dir);
  CORVALE_RETURN_IF_FAILED(message_dir);
  return SettingsOf(record, message_dir.value(), max_lines);
}

}  // namespace

std::string ConferenceDirectoryPath() {
  return Board().home_dir + "\\" + std::string(kConferenceDirName);
}

uint8_t LineLimitOf(const std::optional<std::string>& max_lines, uint8_t conference_value) {
  int64_t limit = conference_value;
  int64_t from_env = 0;
  if (max_lines && ParseWholeNumber(*max_lines, &from_env) && from_env >= kMinMaxLines) {
    limit = from_env;
  }
  // MAXLINES "200" over 99 gives 150; "9" is under 10, so 99 stays; unset over 180 gives 150.
  return static_cast<uint8_t>(std::min<int64_t>(limit, kMaxLineLimit));
}

ConferenceSettings SettingsOf(const ConferenceRecord& record, std::string message_dir,
                              const std::optional<std::string>& max_lines) {
  ConferenceSettings settings;
  settings.message_dir = std::move(message_dir);
  settings.line_limit = LineLimitOf(max_lines, record.max_lines);
  settings.user_name_index = (record.flags & confdesc::kSecondNameIndex) ? 4 : 1;
  // Zero in the record means no limit and is stored as 65535.
  settings.message_limit = record.message_limit == 0 ? 0xFFFF : record.message_limit;
  return settings;
}

Result<ConferenceSettings> LookupConference(uint16_t n, LineLimitSource source) {
  platform::Env& env = platform::CurrentEnv();
  const std::string path = ConferenceDirectoryPath();
  int handle = -1;
  CORVALE_RETURN_IF_FAILED(DosStatus(env.Open(path, platform::Access::kReadOnly, &handle), path));
  Result<ConferenceSettings> settings = ReadConference(handle, path, n, source);
  // Behind a failure the close is not checked: it is not what the run reports.
  const int closed = env.Close(handle);
  if (settings.ok()) CORVALE_RETURN_IF_FAILED(DosStatus(closed, path));
  return settings;
}

// ---- whole-file reading ---------------------------------------------------------------

ConferenceDirectoryReader::~ConferenceDirectoryReader() {
  if (handle_ >= 0) {
    // Cleared first so the exit handler cannot close this handle a second time.
    flag_.Clear();
    platform::CurrentEnv().Close(handle_);
  }
}

Status ConferenceDirectoryReader::Open() {
  platform::Env& env = platform::CurrentEnv();
  path_ = ConferenceDirectoryPath();
  int handle = -1;
  CORVALE_RETURN_IF_FAILED(DosStatus(env.Open(path_, platform::Access::kReadOnly, &handle), path_));
  handle_ = handle;
  // The registered closer resets handle_ to -1, so Next, Close and the destructor then treat the
  // file as closed.
  flag_.Set(path_, [this] {
    int result = platform::CurrentEnv().Close(handle_);
    handle_ = -1;
    return result;
  });
  uint32_t size = 0;
  CORVALE_RETURN_IF_FAILED(DosStatus(env.SeekEnd(handle_, &size), path_));
  CORVALE_RETURN_IF_FAILED(DosStatus(env.Seek(handle_, 0), path_));
  record_count_ = size / confdesc::kRecordSize;
  next_position_ = 0;
  // The handle stays open here; Close or the destructor releases it.
  if (record_count_ == 0) return Failure::Fatal("CONFDESC.DAT file is corrupted.", 255);
  return {};
}

Result<bool> ConferenceDirectoryReader::Next(ConferenceRecord* record) {
  // Returns false without reading once the file is closed or every whole record is read.
  if (handle_ < 0 || next_position_ >= record_count_) return false;
  std::array<uint8_t, confdesc::kRecordSize> bytes{};
  CORVALE_RETURN_IF_FAILED(
      DosStatus(ReadExact(handle_, bytes.data(), confdesc::kRecordSize), path_));
  *record = DecodeConferenceRecord(bytes.data());
  // Advances only after a full read, so a failed read leaves next_position at the failing record.
  ++next_position_;
  return true;
}

Status ConferenceDirectoryReader::Close() {
  // A second Close, or one after the exit handler closed the file, succeeds without closing again.
  if (handle_ < 0) return {};
  flag_.Clear();
  int result = platform::CurrentEnv().Close(handle_);
  handle_ = -1;
  return DosStatus(result, path_);
}

}  // namespace corvale
