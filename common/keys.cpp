/*
 * Builds the index keys of the board. Numbers become two big-endian bytes. Names become 6-bit
 * character codes packed bit by bit into a fixed-length key, and unpacking turns those codes back
 * into upper-case text.
 */
#include "common/keys.h"

namespace corvale {

std::string WordToKey(uint16_t value) {
  std::string key(2, '\0');
  key[0] = static_cast<char>(value >> 8);
  key[1] = static_cast<char>(value & 0xFF);
  return key;
}

uint16_t KeyToWord(std::string_view key) {
  if (key.size() < 2) return 0;
  return static_cast<uint16_t>((static_cast<unsigned char>(key[0]) << 8) |
                               static_cast<unsigned char>(key[1]));
}

uint8_t NameCharCode(unsigned char c) {
  // Bytes 33 to 95 cover "!" through "_", digits and capitals included; for example, 'A' (65)
  // gives 33.
  if (c >= 33 && c <= 95) return static_cast<uint8_t>(c - 32);
  // Lower case maps to the capital's code: 'a' (97) minus 64 is 33, the same as 'A', which makes
  // keys case-blind.
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 64);
  return 0;
}

std::string PackNameKey(std::string_view text, int length) {
  if (length < 0) length = 0;
  std::string key(static_cast<size_t>(length), '\0');
  // Six-bit codes, most significant bit first, gathered in an accumulator and
  // let out a byte at a time; a code cut by the key's end keeps its high bits.
  size_t out = 0;
  uint32_t bits = 0;
  int held = 0;
  for (unsigned char c : text) {
    if (out == key.size()) break;
    bits = (bits << 6) | NameCharCode(c);
    held += 6;
    if (held >= 8) {
      held -= 8;
      key[out++] = static_cast<char>(bits >> held);
    }
  }
  // Leftover bits are left-justified in the next byte. For "X" in a 1-byte key, the six held bits
  // shift up by two, leaving the low two bits zero.
  if (held > 0 && out < key.size()) key[out] = static_cast<char>(bits << (8 - held));
  return key;
}

std::string UnpackNameKey(std::string_view key) {
  // A 19-byte key holds 152 bits, giving floor(152 / 6) = 25 characters; zero padding unpacks as
  // blanks.
  const size_t count = key.size() * 8 / 6;
  std::string text;
  text.reserve(count);
  size_t bit = 0;
  for (size_t i = 0; i < count; ++i) {
    int code = 0;
    for (int b = 0; b < 6; ++b, ++bit) {
      const int set = (static_cast<unsigned char>(key[bit / 8]) >> (7 - bit % 8)) & 1;
      code = (code << 1) | set;
    }
    text.push_back(code == 0 ? ' ' : static_cast<char>(code + 32));
  }
  return text;
}

}  // namespace corvale
