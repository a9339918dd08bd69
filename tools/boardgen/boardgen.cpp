/*
 * Builds a sample board on the host: SampleBoard fills a BoardSpec, the *Bytes functions turn a
 * spec into file images, and WriteBoard places each image through the platform Env, then creates
 * message bases through the table engine and fills them with AddMessages. Directories are created
 * prefix by prefix with MakeHostDirs before files go into them. Failures come back as a text in
 * *error carrying the DOS result or the engine code. WriteBoard stops at the first failure, and
 * the files it has already written stay on disk.
 */
#include "tools/boardgen/boardgen.h"

#include <algorithm>

#include "isam/isam.h"
#include "msgbase/message_base_files.h"
#include "msgbase/message_schema.h"
#include "platform/env.h"
#include "tools/usergen/usergen.h"

namespace boardgen {

namespace {

using corvale::PutU16;
using corvale::PutU32;

std::string NumberedError(const std::string& what, int result) {
  return what + " (DOS result " + std::to_string(result) + ")";
}

// An explicit number wins, even a set 0. Otherwise the position is used, cut to 16 bits, so
// position 3 with no number gives 3.
uint16_t NumberOf(const Conference& c) {
  return c.number ? *c.number : static_cast<uint16_t>(c.position);
}

}  // namespace

// Only the third character counts: "3.5" and "3.9" give true, while "3.0" and "3.10" give false. A
// text shorter than three characters gives false.
bool IsVersion35(const std::string& version) {
  return version.size() >= 3 && version[2] >= '5' && version[2] <= '9';
}

BoardSpec SampleBoard() {
  BoardSpec spec;
  // Returns a reference into spec.conferences so the caller can set more fields. A later push_back
  // may reallocate the vector, so each reference is used before the next add.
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
  // The sum of the four bases' highest numbers, 42 + 7 + 1250 + 3 = 1302, which is also the added
  // counter.
  spec.message_counter = 42 + 7 + 1250 + 3;
  spec.added_counter = 1302;
  return spec;
}

// A drive or a leading backslash gives nullopt. Otherwise backslashes become slashes and trailing
// ones are dropped. For example "MSGS\\" gives board_dir + "/MSGS", and "" or "\\\\"-only endings
// leave board_dir itself.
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
  // The search starts at 1 so a leading '/' yields no empty prefix. "/a/b" checks "/a", then
  // "/a/b". An empty path creates nothing and succeeds.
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

bool WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  size_t slash = path.find_last_of('/');
  // Here slash > 0 skips creating a parent for a file directly under '/', whose prefix would be
  // empty.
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
  // The handle is closed even after a failed write. A close error is reported only when the write
  // itself succeeded.
  int close_result = env.Close(handle);
  // A write that stores fewer bytes than given counts as a failure, even though Write returned 0.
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
  // The record starts all zero, so any field the encoder does not set stays 0.
  std::vector<uint8_t> bytes(corvale::makewild::kRecordSize, 0);
  corvale::BoardConfig config;
  config.version_text = spec.version;
  config.user_dir = spec.user_dir;
  config.node_info_dir = spec.node_dir;
  config.network_kind = spec.network_kind;
  // auto_node adds its flag bit on top of extra_flags and never clears a bit given there.
  config.flags = spec.extra_flags | (spec.auto_node ? corvale::makewild::kAutoNodeFlag : 0);
  corvale::EncodeBoardConfig(config, bytes.data());
  return bytes;
}

std::vector<uint8_t> ConferenceDirectoryBytes(const BoardSpec& spec) {
  uint32_t records = spec.conference_records;
  // With no explicit count, the count is one past the highest position: the sample's positions 0
  // to 5 give 6 records, and record 2 stays zero. Conferences at or past an explicit count are
  // skipped.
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
  // Records below kFirstLevelRecord stay zero, and level i goes to record i + kFirstLevelRecord.
  std::vector<uint8_t> bytes((spec.levels.size() + kFirstLevelRecord) * kRecordSize, 0);
  for (size_t i = 0; i < spec.levels.size(); ++i) {
    corvale::SecurityLevelRecord record;
    record.name = spec.levels[i].name;
    for (uint32_t position : spec.levels[i].conferences) {
      // A position whose access byte lies past the record's access bytes is dropped without an
      // error.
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
  // At least one record is written even when node_info_records is 0. Both counters live in record
  // 0.
  std::vector<uint8_t> bytes(size_t{std::max<uint32_t>(spec.node_info_records, 1)} * kRecordSize,
                             0);
  PutU32(bytes.data() + kMessageCounter, static_cast<uint32_t>(spec.message_counter));
  PutU16(bytes.data() + kAddedCounter, spec.added_counter);
  return bytes;
}

namespace {

std::string EngineError(const std::string& what, const std::string& host_base) {
  // Reads the engine's status at call time, so it must be called before any later engine call
  // changes that status.
  return what + " " + host_base + " (engine code " + std::to_string(IsamStatus.IsamError) + ")";
}

}  // namespace

bool WriteMessageBase(const std::string& host_base, uint16_t highest, bool is_35,
                      std::string* error) {
  size_t slash = host_base.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeHostDirs(host_base.substr(0, slash), error)) {
    return false;
  }
  // Creates the table, opens it and adds the status record. That record must land at
  // kStatusRecordNumber, otherwise the result is kIsamShortWrite. The table is closed on every
  // path after a successful open, and a close error counts only when nothing failed before it.
  int code = usergen::WithEngine([&]() -> int {
    IsamCreateTable(host_base, static_cast<int32_t>(corvale::kMessageRecordLength),
                    static_cast<uint16_t>(corvale::kMessageIndexCount),
                    corvale::MessageIndexDescs(is_35));
    if (!IsamStatus.IsamOK) return IsamStatus.IsamError;
    IsamFile* table = nullptr;
    IsamOpenTable(&table, host_base, false, false, false, false);
    if (!IsamStatus.IsamOK) return IsamStatus.IsamError;
    corvale::MessageStatusRecord status = corvale::NewStatusRecord(0, highest, 0);
    int32_t record = 0;
    IsamAddRecord(table, &record, status.bytes);
    int result = IsamStatus.IsamOK ? 0 : IsamStatus.IsamError;
    if (result == 0 && record != static_cast<int32_t>(corvale::kStatusRecordNumber)) {
      result = kIsamShortWrite;
    }
    IsamCloseTable(&table);
    if (result == 0 && !IsamStatus.IsamOK) result = IsamStatus.IsamError;
    return result;
  });
  if (code != 0) {
    *error =
        "cannot create message base " + host_base + " (engine code " + std::to_string(code) + ")";
    return false;
  }
  return true;
}

bool AddMessages(const std::string& host_base, bool is_35, std::vector<SampleMessage>* messages,
                 std::string* error) {
  std::string failed;
  // The section buffer is freed on every path after it is allocated. Success is judged from
  // failed, not from WithEngine's return value.
  usergen::WithEngine([&]() -> int {
    if (!IsamAllocSectionBuffer(static_cast<uint16_t>(corvale::kMessageRecordLength))) {
      failed = "no section buffer for " + host_base;
      return 1;
    }
    IsamFile* table = nullptr;
    IsamOpenTable(&table, host_base, false, false, false, false);
    if (!IsamStatus.IsamOK) {
      failed = EngineError("cannot open", host_base);
      IsamFreeSectionBuffer();
      return 1;
    }
    corvale::MessageStatusRecord status;
    // A failed read here makes the loop below stop at once, and the failure is reported as "cannot
    // store messages".
    IsamReadRecord(table, static_cast<int32_t>(corvale::kStatusRecordNumber), status.bytes);
    for (SampleMessage& m : *messages) {
      if (!IsamStatus.IsamOK) break;
      corvale::MessageHeader& h = m.header;
      // Numbers continue from the status record: with highest 42, two messages get 43 and 44. The
      // header is changed in place, so the caller's vector holds the final numbers.
      h.MsgNumber = static_cast<uint16_t>(status.HighestNumber() + 1);
      h.TextLength = static_cast<uint16_t>(m.text.size());
      std::vector<uint8_t> value(corvale::msghdr::kSize + m.text.size());
      corvale::EncodeMessageHeader(h, value);
      std::copy(m.text.begin(), m.text.end(), value.begin() + corvale::msghdr::kSize);
      int32_t record = 0;
      IsamAddVarRecord(table, &record, value);
      const corvale::MessageKeySet keys = corvale::MessageKeysOf(h, is_35);
      // Keys 1 to kMessageIndexCount are added only where the header requires them, and adding
      // stops at the first engine error.
      for (int k = 1; k <= corvale::kMessageIndexCount && IsamStatus.IsamOK; ++k) {
        if (keys.Has(k)) IsamAddKey(table, k, record, keys.key[k]);
      }
      if (!IsamStatus.IsamOK) break;
      status.SetHighestNumber(h.MsgNumber);
      // Deleted messages advance the highest number but not the active count. The lowest number is
      // set by the first message stored into an empty base.
      if ((h.MsgFlags & corvale::MsgDeleted) == 0) {
        status.SetActiveCount(static_cast<uint16_t>(status.ActiveCount() + 1));
      }
      if (status.LowestNumber() == 0) status.SetLowestNumber(h.MsgNumber);
    }
    // The status record is rewritten only when every message was stored. After a failure, the
    // records already added remain without a matching status.
    if (IsamStatus.IsamOK) {
      IsamWriteRecord(table, static_cast<int32_t>(corvale::kStatusRecordNumber), status.bytes);
    }
    if (!IsamStatus.IsamOK) failed = EngineError("cannot store messages in", host_base);
    IsamCloseTable(&table);
    if (failed.empty() && !IsamStatus.IsamOK) failed = EngineError("cannot close", host_base);
    IsamFreeSectionBuffer();
    return failed.empty() ? 0 : 1;
  });
  if (!failed.empty()) *error = failed;
  return failed.empty();
}

// ---- the whole board -------------------------------------------------------------------

bool WriteBoard(const std::string& host_dir, const BoardSpec& spec, std::string* error) {
  // The board directory is created first. The other directories are derived from it unless their
  // host directories are given.
  if (!MakeHostDirs(host_dir, error)) return false;
  // A given host directory wins. Otherwise the directory text must resolve below host_dir, or the
  // whole board fails.
  auto place = [&](const std::string& text, const std::string& given, std::string* out) -> bool {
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

  // Only conferences with a highest number get a base, named from NumberOf, so a set number field
  // changes the file name.
  const bool is_35 = IsVersion35(spec.version);
  for (const Conference& c : spec.conferences) {
    if (!c.highest) continue;
    std::string base_dir;
    if (!place(c.message_dir, c.base_host_dir, &base_dir)) return false;
    const std::string base = base_dir + "/" + corvale::MessageBaseStem(NumberOf(c));
    if (!WriteMessageBase(base, *c.highest, is_35, error)) return false;
    if (!c.messages.empty()) {
      // The messages are copied because AddMessages numbers them in place and spec is const.
      std::vector<SampleMessage> messages = c.messages;
      if (!AddMessages(base, is_35, &messages, error)) return false;
    }
  }
  return true;
}

}  // namespace boardgen
