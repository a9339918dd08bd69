// What a repair keeps of a message whose section chain is damaged before it
// releases the message's records: the header and the text up to the damage,
// appended to a file beside the base as interchange blocks, so that the
// sysop can import them again with mxrpost.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "msgbase/message_header.h"

namespace corvale {

struct SalvagedMessage {
  MessageHeader header;
  std::vector<uint8_t> text;  // the text bytes that could be read, without a closing ^Z
  // No number, no names, no subject, no text: nothing worth a copy (a
  // record of zeros, say).
  bool Empty() const;
};

// first_section: the 512 bytes of the message's first record; read: the
// value as far as its chain could be followed.  When that holds no whole
// header, the first section's bytes are taken as they lie.  The text is cut
// to the header's TextLength.
SalvagedMessage SalvageOf(std::span<const uint8_t> first_section, std::span<const uint8_t> read);

// The interchange blocks of messages, appended to file (created when
// missing) and committed.  A DOS result.
int AppendSalvage(std::string_view file, const std::vector<SalvagedMessage>& messages);

}  // namespace corvale
