/*
 * Turns isamtool's words into values, and bytes into hexadecimal text. Words returns views into
 * the line it is given, so they are valid only while that line lives; both Hex overloads go
 * through the engine's key formatter.
 */
#include "tools/isamtool/text.h"

#include <charconv>

#include "isam/maintenance.h"

namespace isamtool {

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  // Each pass skips a run of spaces, tabs or carriage returns, then takes the run of other
  // characters after it, so " a\tbc \r" gives "a" and "bc" and no empty word.
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool ParseNumber(std::string_view word, int64_t low, int64_t high, int64_t* value) {
  if (word.empty()) return false;
  const char* first = word.data();
  const char* last = word.data() + word.size();
  if (*first == '+') ++first;
  int64_t v = 0;
  auto [end, error] = std::from_chars(first, last, v);
  // The end != last test rejects trailing text such as "12x"; *value is written only when the
  // whole word is a number within [low, high].
  if (error != std::errc() || end != last || v < low || v > high) return false;
  *value = v;
  return true;
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool ParseHex(std::string_view word, std::string* bytes) {
  // Cleared first, so a failed parse leaves only the pairs decoded before the bad one, e.g. "4a0G"
  // leaves one byte, 0x4A.
  bytes->clear();
  if (word == "-") return true;
  if (word.empty() || word.size() % 2 != 0) return false;
  for (size_t i = 0; i < word.size(); i += 2) {
    int high = HexDigit(word[i]);
    int low = HexDigit(word[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

std::string Hex(std::string_view bytes) { return isam::HexOfKey(bytes); }

std::string Hex(const uint8_t* bytes, size_t count) {
  return isam::HexOfKey(std::string_view(reinterpret_cast<const char*>(bytes), count));
}

}  // namespace isamtool
