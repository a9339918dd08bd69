// A sound message base for the harnesses that damage one: messages with
// texts of one to several sections, some deleted, keyed as the programs key
// them, numbered 1 to kSoundMessages.  Built once per process (the engine
// started on the way, single-user, with a section buffer).
#pragma once

#include <cstdint>

#include "fuzz/damaged_files.h"

namespace corvale::fuzz {

inline constexpr uint32_t kSoundMessages = 40;

// The files of the sound base of a 3.5 board or of a 3.0 board.
const TableFiles& SoundMessageBase(bool board_is_35);

}  // namespace corvale::fuzz
