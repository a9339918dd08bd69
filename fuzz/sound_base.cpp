/*
 * Builds two sound message bases in the scratch directory, one with the 3.5 board's keys and one
 * with the 3.0 board's, and hands out their files for harnesses to damage. SoundMessageBase first
 * starts the engine once through a static initializer, then builds each base once. BuildSoundBase
 * creates the table, adds a status record, then adds each message as one variable-length record of
 * encoded header plus text, keyed in every index its header has a key for. It closes the table and
 * reads the files back.
 */
#include "fuzz/sound_base.h"

#include <string>
#include <vector>

#include "fuzz/scratch.h"
#include "isam/isam.h"
#include "msgbase/message_base.h"
#include "msgbase/message_base_files.h"
#include "msgbase/message_header.h"
#include "msgbase/message_schema.h"
#include "platform/process.h"

namespace corvale::fuzz {
namespace {

// A base of messages with texts of one to several sections, some deleted,
// keyed as the programs key them.
TableFiles BuildSoundBase(const std::string& stem, bool board_is_35) {
  const std::string name = ScratchPath(stem);
  IsamCreateTable(name, static_cast<int32_t>(kMessageRecordLength),
                  static_cast<uint16_t>(kMessageIndexCount), MessageIndexDescs(board_is_35));
  IsamFile* table = nullptr;
  IsamOpenTable(&table, name, false, false, false, false);
  MessageStatusRecord status = NewStatusRecord(1, static_cast<uint16_t>(kSoundMessages),
                                               static_cast<uint16_t>(kSoundMessages));
  int32_t record = 0;
  // The status record is the first record added, ahead of every message.
  IsamAddRecord(table, &record, status.bytes);
  for (int i = 1; i <= static_cast<int>(kSoundMessages); ++i) {
    MessageHeader header;
    header.MsgNumber = static_cast<uint16_t>(i);
    header.FromName = "SENDER " + std::to_string(i % 5);
    // Every fourth message goes to ALL without MsgToUser; each ninth is also deleted, so message
    // 36 is to ALL with only MsgDeleted set.
    header.ToName = i % 4 == 0 ? "ALL" : "USER " + std::to_string(i % 7);
    header.Subject = "Subject " + std::to_string(i);
    header.MsgFlags = static_cast<uint16_t>(i % 4 == 0 ? 0 : MsgToUser) |
                      static_cast<uint16_t>(i % 9 == 0 ? MsgDeleted : 0);
    header.ReferenceNumber = static_cast<uint16_t>(i / 2);
    std::string text;
    // The line count is i*3 % 50, which is never zero for i from 1 to 40: message 1 has 3 lines,
    // message 17 has 1, message 40 has 20.
    for (int line = 0; line < i * 3 % 50; ++line)
      text += "A line of text, number " + std::to_string(line) + "\r";
    text += "\r\x1a";
    // TextLength counts the whole text, including the closing CR ^Z.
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
  // The engine status is checked only once, after the close.
  if (!IsamStatus.IsamOK) Broken("cannot build the sound base");
  return ReadTableFiles(stem);
}

}  // namespace

const TableFiles& SoundMessageBase(bool board_is_35) {
  // The engine is started before either base is built, whichever flag the first call passes.
  static const bool started = [] {
    platform::HeapReset(600000);
    if (IsamStartup(0, 3072) == 0 || !IsamAllocSectionBuffer(kMessageRecordLength)) {
      Broken("cannot start the engine");
    }
    return true;
  }();
  (void)started;
  // Both bases are built on the first call, the 3.5 one first.
  static const TableFiles base_35 = BuildSoundBase("SOUND35", true);
  static const TableFiles base_30 = BuildSoundBase("SOUND30", false);
  return board_is_35 ? base_35 : base_30;
}

}  // namespace corvale::fuzz
