// The message-base check and the raw message reader on damaged bases: a
// problem list, never a read outside the files or a hang.
//
// Input: the damage (damaged_files.h) of a sound base of a 3.5 or a 3.0
// board (the first byte's bit 0).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/damaged_files.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/scratch.h"
#include "isam/isam.h"
#include "isam/raw_table.h"
#include "msgbase/message_base.h"
#include "msgbase/message_base_files.h"
#include "msgbase/message_check.h"
#include "msgbase/message_header.h"
#include "msgbase/message_schema.h"
#include "msgbase/raw_messages.h"
#include "platform/process.h"

namespace corvale::fuzz {
namespace {

constexpr uint32_t kMessages = 40;

// A base of messages with texts of one to several sections, some deleted,
// keyed as the programs key them.
TableFiles BuildSoundBase(const std::string& stem, bool board_is_35) {
  const std::string name = ScratchPath(stem);
  IsamCreateTable(name, static_cast<int32_t>(kMessageRecordLength),
                  static_cast<uint16_t>(kMessageIndexCount), MessageIndexDescs(board_is_35));
  IsamFile* table = nullptr;
  IsamOpenTable(&table, name, false, false, false, false);
  MessageStatusRecord status = NewStatusRecord(1, static_cast<uint16_t>(kMessages), static_cast<uint16_t>(kMessages));
  int32_t record = 0;
  IsamAddRecord(table, &record, status.bytes);
  for (int i = 1; i <= static_cast<int>(kMessages); ++i) {
    MessageHeader header;
    header.MsgNumber = static_cast<uint16_t>(i);
    header.FromName = "SENDER " + std::to_string(i % 5);
    header.ToName = i % 4 == 0 ? "ALL" : "USER " + std::to_string(i % 7);
    header.Subject = "Subject " + std::to_string(i);
    header.MsgFlags = static_cast<uint16_t>(i % 4 == 0 ? 0 : MsgToUser) |
                      static_cast<uint16_t>(i % 9 == 0 ? MsgDeleted : 0);
    header.ReferenceNumber = static_cast<uint16_t>(i / 2);
    std::string text;
    for (int line = 0; line < i * 3 % 50; ++line) text += "A line of text, number " + std::to_string(line) + "\r";
    text += "\r\x1a";
    header.TextLength = static_cast<uint16_t>(text.size());
    std::vector<uint8_t> bytes(msghdr::kSize);
    EncodeMessageHeader(header, bytes);
    bytes.insert(bytes.end(), text.begin(), text.end());
    IsamAddVarRecord(table, &record, bytes);
    const MessageKeySet keys = MessageKeysOf(header, board_is_35);
    for (int k = 1; k <= kMessageIndexCount; ++k) {
      if (keys.Has(k)) IsamAddKey(table, k, record, keys.key[k]);
    }
  }
  IsamCloseTable(&table);
  if (!IsamStatus.IsamOK) Broken("cannot build the sound base");
  return ReadTableFiles(stem);
}

const TableFiles& SoundBase(bool board_is_35) {
  static const bool started = [] {
    platform::HeapReset(600000);
    if (IsamStartup(0, 3072) == 0 || !IsamAllocSectionBuffer(kMessageRecordLength)) {
      Broken("cannot start the engine");
    }
    return true;
  }();
  (void)started;
  static const TableFiles base_35 = BuildSoundBase("SOUND35", true);
  static const TableFiles base_30 = BuildSoundBase("SOUND30", false);
  return board_is_35 ? base_35 : base_30;
}

}  // namespace
}  // namespace corvale::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvale;
  fuzz::FuzzInput input(data, size);
  const fuzz::TableFiles& sound = fuzz::SoundBase(input.U8() & 1);
  fuzz::WriteDamagedTable(sound, input, "MSG001");
  const std::string name = fuzz::ScratchPath("MSG001");

  const MessageCheckResult check = CheckMessageBase(name);
  if (check.Clean() && check.messages > fuzz::kMessages) fuzz::Broken("a clean base with messages from nowhere");

  isam::RawTable table;
  if (table.Open(name) == 0 && table.data().record_length == static_cast<int32_t>(kMessageRecordLength)) {
    RawMessageReader reader(table);
    const int64_t records = table.DataRecordsInFile();
    for (int32_t record = 1; record < records && record < 4096; ++record) {
      if (!reader.IsLive(record)) continue;
      StoredMessage message;
      std::string why;
      reader.ReadMessage(record, &message, &why);
    }
  }
  IsamStatus = IsamStatusRecord{};
  return 0;
}
