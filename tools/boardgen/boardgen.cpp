#include "tools/boardgen/boardgen.h"

#include <algorithm>

#include "isam/layout.h"
#include "msgbase/message_base_files.h"
#include "platform/env.h"

namespace boardgen {

namespace {

namespace il = isam::layout;
using corvale::StoreU16;
using corvale::StoreU32;

constexpr uint8_t kNumberKey = 2;   // WordToKey
constexpr uint8_t kNameKey = 21;    // PackNameKey + WordToKey
constexpr uint8_t kReferenceKey = 4;

std::string NumberedError(const std::string& what, int result) {
  return what + " (DOS result " + std::to_string(result) + ")";
}

uint16_t NumberOf(const Conference& c) {
  return c.number ? *c.number : static_cast<uint16_t>(c.position);
}

}  // namespace

bool IsVersion35(const std::string& version) {
  return version.size() >= 3 && version[2] >= '5' && version[2] <= '9';
}

BoardSpec SampleBoard() {
  BoardSpec spec;
  auto add = [&spec](uint32_t position, std::string name, std::string dir,
                     std::optional<uint16_t> highest) -> Conference& {
    Conference c;
    c.position = position;
    c.name = std::move(name);
    c.message_dir = std::move(dir);
    c.highest = highest;
    spec.conferences.push_back(c);
    return spec.conferences.back();
  };
  add(0, "Main Board", "MSGS\\", 42).message_limit = 500;
  add(1, "Local Chatter", "MSGS\\", 7);
  // Position 2 stays an empty record: a conference that was removed.
  add(3, "International Forum", "MSGS\\", std::nullopt).max_lines = 180;
  Conference& echo = add(4, "Programmers Network Echo Area", "MSGS\\", 1250);
  echo.flags = corvale::confdesc::kSecondNameIndex;
  echo.message_limit = 2000;
  add(5, "Sysop Only", "SYSOP\\", 3);

  spec.levels = {
      {"NEW USER", {0, 1}},
      {"NORMAL", {0, 1, 3, 4}},
      {"SYSOP", {0, 1, 3, 4, 5}},
  };
  spec.message_counter = 42 + 7 + 1250 + 3;
  spec.added_counter = 1302;
  return spec;
}

std::optional<std::string> HostDirOf(const std::string& board_dir, const std::string& dir_text) {
  if (dir_text.find(':') != std::string::npos) return std::nullopt;
  if (!dir_text.empty() && dir_text[0] == '\\') return std::nullopt;
  std::string dir = board_dir;
  if (!dir_text.empty()) {
    std::string relative = dir_text;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    while (!relative.empty() && relative.back() == '/') relative.pop_back();
    if (!relative.empty()) dir += "/" + relative;
  }
  return dir;
}

bool MakeHostDirs(const std::string& path, std::string* error) {
  platform::Env& env = platform::CurrentEnv();
  size_t pos = 1;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    std::string prefix = path.substr(0, slash);
    uint16_t attributes = 0;
    if (env.GetAttributes(prefix, &attributes) != 0) {
      int result = env.MakeDirectory(prefix);
      if (result != 0) {
        *error = NumberedError("cannot create directory " + prefix, result);
        return false;
      }
    } else if ((attributes & platform::kAttrDirectory) == 0) {
      *error = prefix + " is a file, not a directory";
      return false;
    }
    pos = slash + 1;
  }
  return true;
}

bool WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes,
                   std::string* error) {
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeHostDirs(path.substr(0, slash), error)) {
    return false;
  }
  platform::Env& env = platform::CurrentEnv();
  int handle = -1;
  int result = env.Create(path, &handle);
  if (result != 0) {
    *error = NumberedError("cannot create " + path, result);
    return false;
  }
  uint32_t done = 0;
  result = env.Write(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &done);
  int close_result = env.Close(handle);
  if (result == 0 && done < bytes.size()) result = 101;
  if (result == 0) result = close_result;
  if (result != 0) {
    *error = NumberedError("cannot write " + path, result);
    return false;
  }
  return true;
}

// ---- file images -------------------------------------------------------------------

std::vector<uint8_t> BoardConfigBytes(const BoardSpec& spec) {
  std::vector<uint8_t> bytes(corvale::makewild::kRecordSize, 0);
  corvale::BoardConfig config;
  config.version_text = spec.version;
  config.user_dir = spec.user_dir;
  config.node_info_dir = spec.node_dir;
  config.network_kind = spec.network_kind;
  config.flags = spec.extra_flags | (spec.auto_node ? corvale::makewild::kAutoNodeFlag : 0);
  corvale::EncodeBoardConfig(config, bytes.data());
  return bytes;
}

std::vector<uint8_t> ConferenceDirectoryBytes(const BoardSpec& spec) {
  uint32_t records = spec.conference_records;
  if (records == 0) {
    for (const Conference& c : spec.conferences) records = std::max(records, c.position + 1);
  }
  std::vector<uint8_t> bytes(size_t{records} * corvale::confdesc::kRecordSize, 0);
  for (const Conference& c : spec.conferences) {
    if (c.position >= records) continue;
    corvale::ConferenceRecord record;
    record.name = c.name;
    record.message_dir = c.message_dir;
    record.max_lines = c.max_lines;
    record.flags = c.flags;
    record.number = NumberOf(c);
    record.message_limit = c.message_limit;
    corvale::EncodeConferenceRecord(
        record, bytes.data() + size_t{c.position} * corvale::confdesc::kRecordSize);
  }
  return bytes;
}

std::vector<uint8_t> SecurityLevelBytes(const BoardSpec& spec) {
  using namespace corvale::seclevel;
  std::vector<uint8_t> bytes((spec.levels.size() + kFirstLevelRecord) * kRecordSize, 0);
  for (size_t i = 0; i < spec.levels.size(); ++i) {
    corvale::SecurityLevelRecord record;
    record.name = spec.levels[i].name;
    for (uint32_t position : spec.levels[i].conferences) {
      if (corvale::AccessByteOf(position) < kAccessBytes) {
        record.access[corvale::AccessByteOf(position)] |= corvale::AccessMaskOf(position);
      }
    }
    corvale::EncodeSecurityLevel(record, bytes.data() + (i + kFirstLevelRecord) * kRecordSize);
  }
  return bytes;
}

std::vector<uint8_t> NodeInfoBytes(const BoardSpec& spec) {
  using namespace corvale::nodeinfo;
  std::vector<uint8_t> bytes(size_t{std::max<uint32_t>(spec.node_info_records, 1)} * kRecordSize,
                             0);
  StoreU32(bytes.data() + kMessageCounter, static_cast<uint32_t>(spec.message_counter));
  StoreU16(bytes.data() + kAddedCounter, spec.added_counter);
  return bytes;
}

std::vector<uint8_t> MessageDataFileBytes(uint16_t highest) {
  const uint32_t length = corvale::kMessageRecordLength;
  std::vector<uint8_t> bytes(2 * size_t{length}, 0);
  uint8_t* header = bytes.data();
  il::PutI32(header + il::kDataFirstFree, il::kNoLink);
  il::PutI32(header + il::kDataDeletedCount, 0);
  il::PutI32(header + il::kDataUsed, static_cast<int32_t>(corvale::kStatusRecordNumber));
  il::PutI32(header + il::kDataRecordLength, static_cast<int32_t>(length));
  il::PutI32(header + il::kDataIndexCount, corvale::kMessageIndexCount);
  header[il::kDataUpdateFlag] = 0;
  corvale::MessageStatusRecord status = corvale::NewStatusRecord(0, highest, 0);
  std::copy(status.bytes.begin(), status.bytes.end(),
            bytes.begin() + corvale::kStatusRecordNumber * length);
  return bytes;
}

std::vector<uint8_t> MessageIndexFileBytes(bool is_35) {
  const uint8_t key_lengths[corvale::kMessageIndexCount] = {
      kNumberKey, kNameKey, kNameKey, is_35 ? kNameKey : kReferenceKey, kNameKey, kNumberKey};
  int32_t slot_size = 0;
  for (uint8_t k : key_lengths) slot_size += il::PageSize(k);
  std::vector<uint8_t> bytes(static_cast<size_t>(slot_size), 0);
  size_t base = 0;
  for (uint8_t k : key_lengths) {
    uint8_t* header = bytes.data() + base;
    il::PutI32(header + il::kIxFreeHead, il::kNoLink);
    il::PutI32(header + il::kIxFreeCount, 0);
    il::PutI32(header + il::kIxUsed, 0);
    il::PutI32(header + il::kIxPageSize, il::PageSize(k));
    il::PutI32(header + il::kIxRoot, 0);
    header[il::kIxDuplicates] = 0;
    header[il::kIxReserved] = 0;
    il::PutI32(header + il::kIxEntryCount, 0);
    base += static_cast<size_t>(il::PageSize(k));
  }
  return bytes;
}

bool WriteMessageBase(const std::string& host_base, uint16_t highest, bool is_35,
                      std::string* error) {
  return WriteHostFile(host_base + ".DAT", MessageDataFileBytes(highest), error) &&
         WriteHostFile(host_base + ".IX", MessageIndexFileBytes(is_35), error);
}

// ---- the whole board -------------------------------------------------------------------

bool WriteBoard(const std::string& host_dir, const BoardSpec& spec, std::string* error) {
  if (!MakeHostDirs(host_dir, error)) return false;
  auto place = [&](const std::string& text, const std::string& given,
                   std::string* out) -> bool {
    if (!given.empty()) {
      *out = given;
      return true;
    }
    std::optional<std::string> dir = HostDirOf(host_dir, text);
    if (!dir) {
      *error = "directory " + text + " needs its host directory given";
      return false;
    }
    *out = *dir;
    return true;
  };

  std::string user_dir;
  std::string node_dir;
  if (!place(spec.user_dir, spec.user_host_dir, &user_dir) ||
      !place(spec.node_dir, spec.node_host_dir, &node_dir) || !MakeHostDirs(user_dir, error)) {
    return false;
  }
  if (!WriteHostFile(host_dir + "/" + std::string(corvale::kBoardConfigName),
                     BoardConfigBytes(spec), error) ||
      !WriteHostFile(host_dir + "/" + std::string(corvale::kConferenceDirName),
                     ConferenceDirectoryBytes(spec), error) ||
      !WriteHostFile(host_dir + "/" + std::string(corvale::kSecurityLevelName),
                     SecurityLevelBytes(spec), error) ||
      !WriteHostFile(node_dir + "/" + std::string(corvale::kNodeInfoName), NodeInfoBytes(spec),
                     error)) {
    return false;
  }
  if (spec.write_autonode &&
      !WriteHostFile(host_dir + "/" + std::string(corvale::kAutoNodeName),
                     std::vector<uint8_t>(spec.autonode.begin(), spec.autonode.end()), error)) {
    return false;
  }

  const bool is_35 = IsVersion35(spec.version);
  for (const Conference& c : spec.conferences) {
    if (!c.highest) continue;
    std::string base_dir;
    if (!place(c.message_dir, c.base_host_dir, &base_dir)) return false;
    if (!WriteMessageBase(base_dir + "/" + corvale::MessageBaseStem(NumberOf(c)), *c.highest,
                          is_35, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace boardgen
