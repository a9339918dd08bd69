// The two compact key encodings of the board's indexes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvale {

// Length of the name keys every index of the board uses.
inline constexpr int kNameKeyLength = 19;

// Two bytes, high byte first, so that keys compare in numeric order.
std::string WordToKey(uint16_t value);
// Value of the first two bytes (high byte first); 0 for a shorter key.
uint16_t KeyToWord(std::string_view key);

// 6-bit code of a byte: 1..63 for "!".."_", the upper-case code for a..z, 0
// for every other byte.
uint8_t NameCharCode(unsigned char c);
// The codes of text packed most significant bit first into length bytes.
std::string PackNameKey(std::string_view text, int length = kNameKeyLength);
// floor(8n/6) characters: code 0 as a blank, code c as byte c + 32.
std::string UnpackNameKey(std::string_view key);

}  // namespace corvale
