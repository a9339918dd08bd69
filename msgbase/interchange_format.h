// The pieces of an interchange block that its writer and its reader share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvale {

// Longest value of a header line; a longer one is cut (writer) or its rest
// ignored (reader).
inline constexpr size_t kHeaderValueLength = 25;
// Header line 11: the text follows.
inline constexpr std::string_view kTextLine = "TEXT:";
// Stands for an empty name or subject.
inline constexpr std::string_view kBlankValue = "BLANK";
// The end line is this byte alone; the writer never writes it within a text.
inline constexpr uint8_t kEndLineMark = 0xFF;

}  // namespace corvale
