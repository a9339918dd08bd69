// Messages in readable form, for the sysop and the demo.
#pragma once

#include <string>

#include "msgbase/message_base.h"

namespace corvale {

// "Flags: PRIVATE TOUSER ..." names of the set bits, other bits in hex.
std::string DescribeMsgFlags(uint16_t flags);
// Number, flags, from, to, subject, date and time written (and received when
// set), then the text with each CR as a line end; ^Z not shown, other control
// bytes as ^X.  Ends with an empty line.
std::string FormatMessage(const StoredMessage& message);

}  // namespace corvale
