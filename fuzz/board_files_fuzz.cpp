// The decoders of MAKEWILD.DAT, CONFDESC.DAT and SECLEVEL.DAT records, and
// what the programs derive from them, over any record bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/board_layout.h"
#include "common/conference_dir.h"
#include "fuzz/fuzz_input.h"

namespace corvale::fuzz {
namespace {

// A record of size bytes: what the input holds, the rest zero.
std::vector<uint8_t> Record(FuzzInput& input, size_t size) {
  // Zero-filled first, so a short input still yields a full-size record: with 10 bytes left and a
  // 40-byte record, the first 10 bytes come from the input and the other 30 stay 0.
  std::vector<uint8_t> record(size, 0);
  auto bytes = input.Bytes(size);
  std::copy(bytes.begin(), bytes.end(), record.begin());
  return record;
}

// A decoded counted string must fit the field it was read from; a longer one means the decoder
// trusted a length byte beyond its field's capacity.
void CheckText(const std::string& text, size_t capacity) {
  if (text.size() > capacity) Broken("a counted string reached past its field");
}

}  // namespace
}  // namespace corvale::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvale;
  using fuzz::CheckText;
  fuzz::FuzzInput input(data, size);
  // Chosen once per input, so every record decoded in the loop below is of the same kind; half the
  // time a MAXLINES text of up to 8 bytes is passed on to SettingsOf.
  const uint8_t which = input.U8() % 3;
  const std::optional<std::string> max_lines =
      input.U8() % 2 ? std::optional<std::string>(fuzz::AsText(input.Counted(8))) : std::nullopt;
  // Records are decoded back to back until the input is used up, the last one padded with zeros.
  while (!input.empty()) {
    switch (which) {
      case 0: {
        const BoardConfig c = DecodeBoardConfig(fuzz::Record(input, makewild::kRecordSize).data());
        CheckText(c.version_text, makewild::kVersionTextCapacity);
        CheckText(c.user_dir, kDirTextCapacity);
        CheckText(c.node_info_dir, kDirTextCapacity);
        break;
      }
      case 1: {
        const ConferenceRecord c =
            DecodeConferenceRecord(fuzz::Record(input, confdesc::kRecordSize).data());
        CheckText(c.message_dir, kDirTextCapacity);
        // Whatever the record and MAXLINES text hold, the derived line limit must stay at or below
        // kMaxLineLimit.
        const ConferenceSettings settings = SettingsOf(c, c.message_dir, max_lines);
        if (settings.line_limit > kMaxLineLimit) fuzz::Broken("a line limit above 150");
        break;
      }
      default: {
        const SecurityLevelRecord s =
            DecodeSecurityLevel(fuzz::Record(input, seclevel::kRecordSize).data());
        CheckText(s.name, seclevel::kNameCapacity);
        int granted = 0;
        // Every position's access byte and mask are looked up so each index AccessByteOf gives is
        // used on s.access; the count itself is not checked.
        for (uint32_t position = 0; position < confdesc::kMaxPositions; ++position) {
          granted += (s.access[AccessByteOf(position)] & AccessMaskOf(position)) != 0;
        }
        (void)granted;
        break;
      }
    }
  }
  return 0;
}
