// The message-base repair on damaged bases: a report, never a read outside
// the files or a hang; a base it says it fixed checks clean, and a second
// repair finds nothing to fix.
//
// Input: a flags byte (bit 0: a 3.5 board's base, bit 1: apply, bit 2: the
// board version given), then the damage (damaged_files.h).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/damaged_files.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/scratch.h"
#include "fuzz/sound_base.h"
#include "isam/isam.h"
#include "msgbase/message_check.h"
#include "msgbase/message_repair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvale;
  fuzz::FuzzInput input(data, size);
  const uint8_t flags = input.U8();
  const bool is_35 = flags & 1;
  const fuzz::TableFiles& sound = fuzz::SoundMessageBase(is_35);
  fuzz::WriteDamagedTable(sound, input, "MSG001");
  const std::string name = fuzz::ScratchPath("MSG001");
  fuzz::RemoveScratchFile("MSG001.IXB");

  RepairOptions options;
  options.apply = flags & 2;
  if (flags & 4) options.board_is_35 = is_35;
  const RepairReport report = RepairMessageBase(name, options);
  if (options.apply && report.outcome == RepairOutcome::kFixed) {
    if (!CheckMessageBase(name).Clean()) fuzz::Broken("a repaired base does not check clean");
    fuzz::RemoveScratchFile("MSG001.IXB");
    options.apply = false;
    if (RepairMessageBase(name, options).outcome != RepairOutcome::kNothingToFix) {
      fuzz::Broken("a repaired base still has something to fix");
    }
  }
  IsamStatus = IsamStatusRecord{};
  return 0;
}
