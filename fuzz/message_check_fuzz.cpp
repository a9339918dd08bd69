// The message-base check and the raw message reader on damaged bases: a
// problem list, never a read outside the files or a hang.
//
// Input: the damage (damaged_files.h) of a sound base of a 3.5 or a 3.0
// board (the first byte's bit 0).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/damaged_files.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/scratch.h"
#include "fuzz/sound_base.h"
#include "isam/isam.h"
#include "isam/maintenance.h"
#include "msgbase/message_base.h"
#include "msgbase/message_base_files.h"
#include "msgbase/message_check.h"
#include "msgbase/raw_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvale;
  fuzz::FuzzInput input(data, size);
  const fuzz::TableFiles& sound = fuzz::SoundMessageBase(input.U8() & 1);
  fuzz::WriteDamagedTable(sound, input, "MSG001");
  const std::string name = fuzz::ScratchPath("MSG001");

  const MessageCheckResult check = CheckMessageBase(name);
  if (check.Clean() && check.messages > fuzz::kSoundMessages)
    fuzz::Broken("a clean base with messages from nowhere");

  isam::RawTable table;
  if (table.Open(name) == 0 &&
      table.data().record_length == static_cast<int32_t>(kMessageRecordLength)) {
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
