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
  if (c >= 33 && c <= 95) return static_cast<uint8_t>(c - 32);
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 64);
  return 0;
}

std::string PackNameKey(std::string_view text, int length) {
  if (length < 0) length = 0;
  std::string key(static_cast<size_t>(length), '\0');
  const size_t total_bits = key.size() * 8;
  size_t bit = 0;
  for (unsigned char c : text) {
    if (bit >= total_bits) break;
    const uint8_t code = NameCharCode(c);
    for (int b = 5; b >= 0 && bit < total_bits; --b, ++bit) {
      if ((code >> b) & 1) key[bit / 8] = static_cast<char>(key[bit / 8] | (0x80 >> (bit % 8)));
    }
  }
  return key;
}

std::string UnpackNameKey(std::string_view key) {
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
