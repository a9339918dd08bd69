#include "common/conference_dir.h"

#include "common/board.h"
#include "common/text_utils.h"
#include "platform/env.h"
#include "platform/process.h"

namespace corvale {

namespace {

[[noreturn]] void NotDefined(uint16_t n) {
  std::string text = "Conference " + std::to_string(n) + " is not defined.";
  platform::ConsoleLine("");
  platform::ConsoleLine(text);
  int result = WriteLogStamp();
  if (result == 0) result = WriteLogLine(text);
  CheckDosResult(result, kLogName);
  EndSoftFailure(255);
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
  return static_cast<uint8_t>(std::min<int64_t>(limit, kMaxLineLimit));
}

ConferenceSettings SettingsOf(const ConferenceRecord& record, std::string message_dir,
                              const std::optional<std::string>& max_lines) {
  ConferenceSettings settings;
  settings.message_dir = std::move(message_dir);
  settings.line_limit = LineLimitOf(max_lines, record.max_lines);
  settings.user_name_index = (record.flags & confdesc::kSecondNameIndex) ? 4 : 1;
  settings.message_limit = record.message_limit == 0 ? 0xFFFF : record.message_limit;
  return settings;
}

ConferenceSettings LookupConference(uint16_t n, LineLimitSource source) {
  platform::Env& env = platform::CurrentEnv();
  std::string path = ConferenceDirectoryPath();
  int handle = -1;
  CheckDosResult(env.Open(path, platform::Access::kReadOnly, &handle), path);
  OpenFileFlag flag;
  flag.Set(path, [&env, handle] { return env.Close(handle); });

  uint32_t size = 0;
  CheckDosResult(env.SeekEnd(handle, &size), path);
  uint32_t count = size / confdesc::kRecordSize;
  if (n > count) NotDefined(n);
  CheckDosResult(env.Seek(handle, n * static_cast<uint32_t>(confdesc::kRecordSize)), path);
  if (n == count) FatalError("Conference " + std::to_string(n) + " is not defined.", 255);

  std::array<uint8_t, confdesc::kRecordSize> bytes{};
  CheckDosResult(ReadExact(handle, bytes.data(), confdesc::kRecordSize), path);
  ConferenceRecord record = DecodeConferenceRecord(bytes.data());
  if (record.name.empty()) NotDefined(n);

  std::optional<std::string> max_lines;
  if (source == LineLimitSource::kWithMaxLines) {
    std::string value;
    if (env.GetEnv("MAXLINES", &value)) max_lines = value;
  }
  ConferenceSettings settings = SettingsOf(record, ResolveBoardDir(record.message_dir), max_lines);
  flag.Clear();
  CheckDosResult(env.Close(handle), path);
  return settings;
}

// ---- whole-file reading ---------------------------------------------------------------

ConferenceDirectoryReader::~ConferenceDirectoryReader() {
  if (handle_ >= 0) {
    flag_.Clear();
    platform::CurrentEnv().Close(handle_);
  }
}

void ConferenceDirectoryReader::Open() {
  platform::Env& env = platform::CurrentEnv();
  path_ = ConferenceDirectoryPath();
  int handle = -1;
  CheckDosResult(env.Open(path_, platform::Access::kReadOnly, &handle), path_);
  handle_ = handle;
  flag_.Set(path_, [this] {
    int result = platform::CurrentEnv().Close(handle_);
    handle_ = -1;
    return result;
  });
  uint32_t size = 0;
  CheckDosResult(env.SeekEnd(handle_, &size), path_);
  CheckDosResult(env.Seek(handle_, 0), path_);
  record_count_ = size / confdesc::kRecordSize;
  next_position_ = 0;
  if (record_count_ == 0) FatalError("CONFDESC.DAT file is corrupted.", 255);
}

bool ConferenceDirectoryReader::Next(ConferenceRecord* record) {
  if (handle_ < 0 || next_position_ >= record_count_) return false;
  std::array<uint8_t, confdesc::kRecordSize> bytes{};
  CheckDosResult(ReadExact(handle_, bytes.data(), confdesc::kRecordSize), path_);
  *record = DecodeConferenceRecord(bytes.data());
  ++next_position_;
  return true;
}

void ConferenceDirectoryReader::Close() {
  if (handle_ < 0) return;
  flag_.Clear();
  int result = platform::CurrentEnv().Close(handle_);
  handle_ = -1;
  CheckDosResult(result, path_);
}

}  // namespace corvale
