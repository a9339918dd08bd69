/*
 * Small text helpers: padded number text and tolerant number parsing, four-digit hex, the
 * directory part of a DOS path, a file-existence check through the environment, ASCII
 * upper-casing, and moving a name's last word to its front.
 */
#include "common/text_utils.h"

#include <limits>

#include "platform/env.h"

namespace corvale {

std::string NumberText(int32_t value, int width) {
  std::string digits = std::to_string(value);
  // Width is capped at 255. NumberText(42, 5) gives "   42"; digits already wider than width are
  // kept whole.
  if (width > 255) width = 255;
  if (width > 0 && digits.size() < static_cast<size_t>(width)) {
    digits.insert(0, static_cast<size_t>(width) - digits.size(), ' ');
  }
  return digits;
}

bool ParseWholeNumber(std::string_view text, int64_t* value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Empty or sign-only text fails; any space after the digits fails at the digit check.
  if (i == text.size()) return false;
  // While number < kLimit, number * 10 + 9 cannot overflow. Further digits of a huge number are
  // ignored instead.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 10 - 9;
  int64_t number = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    if (number < kLimit) number = number * 10 + (text[i] - '0');  // held once huge
  }
  *value = negative ? -number : number;
  return true;
}

uint16_t NumberOfText(std::string_view text) {
  int64_t value = 0;
  // Only the first 9 characters are parsed. "70000" and negative values give 0; "123456789012"
  // parses as 123456789, which is too large, so 0.
  if (!ParseWholeNumber(text.substr(0, 9), &value) || value < 0 || value > 65535) return 0;
  return static_cast<uint16_t>(value);
}

// Right-aligned and zero-filled: 0x1A gives "001A".
std::string HexWord(uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i) {
    text[static_cast<size_t>(i)] = kDigits[value & 0xF];
    value = static_cast<uint16_t>(value >> 4);
  }
  return text;
}

std::string DirectoryOf(std::string_view path) {
  size_t p = path.size();
  while (p > 0) {
    const char c = path[p - 1];
    if (c == ':' || c == '\\' || c == '\0') break;
    --p;
  }
  // p is the 1-based position of the separator found, 0 for none.
  if (p == 0) return {};
  // Examples: "C:\WC\MSG005" gives "C:\WC", "C:\X" keeps the root as "C:\", "C:X" gives "C:", "\X"
  // gives "\", and "X" gives "".
  if (p == 1) return std::string(path.substr(0, 1));
  const char c = path[p - 1];
  if (c == ':') return std::string(path.substr(0, p));
  if (c == '\\' && path[p - 2] == ':') return std::string(path.substr(0, p));
  return std::string(path.substr(0, p - 1));
}

bool FileExists(std::string_view name, int* result) {
  if (result != nullptr) *result = 0;
  if (name.empty()) return false;
  uint16_t attributes = 0;
  const int looked = platform::CurrentEnv().GetAttributes(name, &attributes);
  if (result != nullptr) *result = looked;
  if (looked != 0) return false;
  constexpr uint16_t kVolumeLabel = 0x08;
  // Directories and volume labels do not count as files.
  return (attributes & (platform::kAttrDirectory | kVolumeLabel)) == 0;
}

std::string UpperCaseText(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    // ASCII letters only; bytes 128 and up are left unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return result;
}

// Uses at most 25 characters and moves the last word to the front: "AB CD EF" becomes "EF AB CD".
// A name without a blank comes back unchanged.
std::string ReverseName(std::string_view name) {
  constexpr size_t kCapacity = 25;
  name = name.substr(0, kCapacity);
  const size_t blank = name.rfind(' ');
  if (blank == std::string_view::npos) return std::string(name);
  std::string result(name.substr(blank + 1));
  result += ' ';
  result += name.substr(0, blank);
  if (result.size() > kCapacity) result.resize(kCapacity);
  return result;
}

}  // namespace corvale
