// What several programs take from their command lines alike: a number
// argument within its range, the conference number, the network switch.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/failure.h"

namespace corvale {

// Conferences are numbered 0 to 999: a base's name carries three digits.
inline constexpr uint16_t kHighestConference = 999;

// The argument that puts the import and the export into network mode.
inline constexpr std::string_view kNetworkSwitch = "/NETWORK";

// Argument index as a whole number from 0 to highest; anything else is the
// failure "Command line parameter #<index> is invalid" with 255.
Result<uint16_t> NumberArgument(int index, int64_t highest);

// Argument 1 as a conference number, checked as NumberArgument does.
inline Result<uint16_t> ConferenceArgument() { return NumberArgument(1, kHighestConference); }

}  // namespace corvale
