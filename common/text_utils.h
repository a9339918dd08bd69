// Small text and path helpers shared by the programs.  Texts are single bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvale {

// Decimal text of value, right-aligned with blanks to width; never cut.
std::string NumberText(int32_t value, int width = 0);
// A whole number: leading blanks, an optional sign, then decimal digits and
// nothing else.  Values beyond the int64 range are held near its ends.
bool ParseWholeNumber(std::string_view text, int64_t* value);
// Leading blanks, then an optionally signed decimal number filling the rest of
// the first 9 characters; anything else (or a value outside 0..65535) is 0.
uint16_t NumberOfText(std::string_view text);
// Exactly four upper-case hexadecimal digits.
std::string HexWord(uint16_t value);
// Directory part of a DOS path: C:\WC\X -> C:\WC, C:\X -> C:\, C:X -> C:,
// \X -> \, X -> "".
std::string DirectoryOf(std::string_view path);
// True when name is an existing regular file (not a directory or volume label).
// *result (when given): the DOS result of looking, 0 when it could be looked at.
bool FileExists(std::string_view name, int* result = nullptr);
// a..z to A..Z; every other byte kept.
std::string UpperCaseText(std::string_view text);
// Last word first: "John Smith" -> "Smith John"; at most 25 characters.
std::string ReverseName(std::string_view name);

}  // namespace corvale
