// Parsing and formatting of the words isamtool reads and writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace isamtool {

// Splits a line on blanks and tabs.
std::vector<std::string_view> Words(std::string_view line);

// A whole decimal number (optional sign) in [low, high].
bool ParseNumber(std::string_view word, int64_t low, int64_t high, int64_t* value);

// Hexadecimal bytes (either case, an even count); "-" is the empty string.
bool ParseHex(std::string_view word, std::string* bytes);

// Upper-case hexadecimal; "-" for no bytes.
std::string Hex(std::string_view bytes);
std::string Hex(const uint8_t* bytes, size_t count);

}  // namespace isamtool
