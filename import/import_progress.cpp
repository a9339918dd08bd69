#include "import/import_progress.h"

#include <array>
#include <charconv>
#include <span>
#include <vector>

#include "common/text_file.h"
#include "platform/env.h"
#include "platform/little_endian.h"

namespace corvale {

namespace {

constexpr std::string_view kProgressExtension = ".MXP";
constexpr std::string_view kHeading = "MXRPOST progress";
constexpr uint32_t kIdentifyChunk = 65536;
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// FNV-1a over eight bytes at a time, with the high half folded down after
// each step so that every byte reaches every bit: the whole input is hashed
// before an import starts, and a byte at a time cost a tenth of the import.
uint64_t HashWord(uint64_t hash, uint64_t word) {
  hash ^= word;
  hash *= kFnvPrime;
  return hash ^ (hash >> 29);
}

// value in exactly width digits of base (zeros in front).
std::string Fixed(uint64_t value, int width, int base = 10) {
  std::string digits(static_cast<size_t>(width), '0');
  for (int i = width - 1; i >= 0 && value > 0; --i) {
    digits[static_cast<size_t>(i)] = "0123456789abcdef"[value % static_cast<uint64_t>(base)];
    value /= static_cast<uint64_t>(base);
  }
  return digits;
}

// Takes "word " + width digits of base from the front of text.
bool TakeField(std::string_view* text, std::string_view word, int width, int base,
               uint64_t* value) {
  if (text->substr(0, word.size()) != word) return false;
  text->remove_prefix(word.size());
  if (text->size() < static_cast<size_t>(width)) return false;
  const char* first = text->data();
  const char* last = first + width;
  auto [end, error] = std::from_chars(first, last, *value, base);
  if (error != std::errc() || end != last) return false;
  text->remove_prefix(static_cast<size_t>(width));
  return true;
}

bool TakeLineEnd(std::string_view* text) {
  if (text->substr(0, 2) != "\r\n") return false;
  text->remove_prefix(2);
  return true;
}

}  // namespace

int IdentifyInput(ByteSource& source, InputIdentity* identity) {
  std::vector<uint8_t> chunk(kIdentifyChunk);
  uint64_t hash = kFnvOffset;
  uint32_t offset = 0;
  size_t carried = 0;  // bytes short of a whole word, kept at the chunk's start
  for (;;) {
    uint32_t done = 0;
    bool at_end = false;
    const std::span<uint8_t> free = std::span(chunk).subspan(carried);
    const int result = source.ReadAt(offset, free, &done, &at_end);
    if (result != 0) return result;
    offset += done;
    const size_t held = carried + done;
    size_t i = 0;
    for (; i + 8 <= held; i += 8) hash = HashWord(hash, platform::GetU64(chunk.data() + i));
    carried = held - i;
    std::copy(chunk.begin() + static_cast<ptrdiff_t>(i),
              chunk.begin() + static_cast<ptrdiff_t>(held), chunk.begin());
    if (at_end || done == 0) break;
  }
  // The last bytes, fewer than a word, a byte at a time.
  for (size_t i = 0; i < carried; ++i) {
    hash ^= chunk[i];
    hash *= kFnvPrime;
  }
  identity->size = offset;
  identity->hash = hash;
  return 0;
}

std::string EncodeProgress(const ImportProgressRecord& r) {
  std::string text(kHeading);
  text += "\r\nconference " + Fixed(r.conference, 3);
  text += "\r\ninput " + Fixed(r.input.size, 10) + " " + Fixed(r.input.hash, 16, 16);
  text += "\r\ndone " + Fixed(r.done, 10);
  text += "\r\nbatch " + Fixed(r.batch_end, 10) + " " + Fixed(r.batch_last, 5) + "\r\n";
  return text;
}

std::optional<ImportProgressRecord> DecodeProgress(std::string_view text) {
  ImportProgressRecord r;
  uint64_t conference = 0, size = 0, hash = 0, done = 0, end = 0, last = 0;
  if (text.substr(0, kHeading.size()) != kHeading) return std::nullopt;
  text.remove_prefix(kHeading.size());
  const bool whole = TakeLineEnd(&text) && TakeField(&text, "conference ", 3, 10, &conference) &&
                     TakeLineEnd(&text) && TakeField(&text, "input ", 10, 10, &size) &&
                     TakeField(&text, " ", 16, 16, &hash) && TakeLineEnd(&text) &&
                     TakeField(&text, "done ", 10, 10, &done) && TakeLineEnd(&text) &&
                     TakeField(&text, "batch ", 10, 10, &end) &&
                     TakeField(&text, " ", 5, 10, &last) && TakeLineEnd(&text) && text.empty();
  if (!whole || conference > 999 || size > UINT32_MAX || done > size || end > size ||
      last > UINT16_MAX) {
    return std::nullopt;
  }
  r.conference = static_cast<uint16_t>(conference);
  r.input = {static_cast<uint32_t>(size), hash};
  r.done = static_cast<uint32_t>(done);
  r.batch_end = static_cast<uint32_t>(end);
  r.batch_last = static_cast<uint16_t>(last);
  return r;
}

std::string ProgressFileName(std::string_view input_name) {
  return std::string(input_name) + std::string(kProgressExtension);
}

ImportProgress::~ImportProgress() {
  if (handle_ >= 0) platform::CurrentEnv().Close(handle_);
}

std::optional<ImportProgressRecord> ImportProgress::Read() const {
  platform::Env& env = platform::CurrentEnv();
  int handle = -1;
  if (env.Open(name_, platform::Access::kReadOnly, &handle) != 0) return std::nullopt;
  // One byte more than a record: a longer file is no record of ours.
  std::array<char, 128> bytes{};
  uint32_t done = 0;
  const int result = env.Read(handle, bytes.data(), bytes.size(), &done);
  env.Close(handle);
  if (result != 0) return std::nullopt;
  return DecodeProgress(std::string_view(bytes.data(), done));
}

int ImportProgress::Write(const ImportProgressRecord& record) {
  platform::Env& env = platform::CurrentEnv();
  if (handle_ < 0) {
    // An existing record is written over, never emptied first: a kill
    // between an emptying and the write would lose what it says.
    int result = env.Open(name_, platform::Access::kReadWrite, &handle_);
    if (result == platform::kDosFileNotFound) result = env.Create(name_, &handle_);
    if (result != 0) {
      handle_ = -1;
      return result;
    }
  }
  // Every record has the same length: overwriting in place leaves no mixture
  // of two records, whatever moment a kill strikes.
  const std::string bytes = EncodeProgress(record);
  uint32_t done = 0;
  int result = env.Seek(handle_, 0);
  if (result == 0)
    result = env.Write(handle_, bytes.data(), static_cast<uint32_t>(bytes.size()), &done);
  if (result == 0 && done != bytes.size()) result = kDosWriteFailed;
  if (result == 0 && commit_) result = env.Commit(handle_);
  return result;
}

int ImportProgress::Remove() {
  platform::Env& env = platform::CurrentEnv();
  if (handle_ >= 0) {
    env.Close(handle_);
    handle_ = -1;
  }
  const int result = env.Delete(name_);
  return result == platform::kDosFileNotFound ? 0 : result;
}

uint32_t ResumeOffset(const ImportProgressRecord& record, bool batch_keyed) {
  return record.batch_end != 0 && batch_keyed ? record.batch_end : record.done;
}

std::string ResumeLogText(std::string_view input_name, uint32_t offset) {
  return "  Resuming the import of " + std::string(input_name) + " at byte " +
         std::to_string(offset) + " after an interrupted run";
}

}  // namespace corvale
