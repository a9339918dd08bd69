/*
 * Checks both key encodings against fixed byte values. It covers the big-endian word keys, the
 * 6-bit character codes, and name keys: case folding, truncation at the key length and round trips
 * through unpacking.
 */
#include "common/keys.h"

#include <gtest/gtest.h>

namespace corvale {
namespace {

TEST(KeysTest, NumberKeys) {
  const struct {
    uint16_t value;
    std::string key;
  } cases[] = {
      {0, std::string("\x00\x00", 2)},      {1, std::string("\x00\x01", 2)},
      {256, std::string("\x01\x00", 2)},    {65535, std::string("\xFF\xFF", 2)},
      {0x1234, std::string("\x12\x34", 2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WordToKey(c.value), c.key) << c.value;
    EXPECT_EQ(KeyToWord(c.key), c.value) << c.value;
    EXPECT_EQ(KeyToWord(c.key + "xyz"), c.value) << "only the first two bytes count";
  }
  EXPECT_LT(WordToKey(255), WordToKey(256)) << "keys compare in numeric order";
  EXPECT_EQ(KeyToWord("A"), 0);
}

TEST(KeysTest, CharacterCodes) {
  const struct {
    unsigned char c;
    uint8_t code;
  } cases[] = {{'!', 1},  {'0', 16}, {'A', 33}, {'Z', 58}, {'_', 63}, {'a', 33},
               {'z', 58}, {' ', 0},  {'\0', 0}, {'\t', 0}, {'`', 0},  {'{', 0},
               {'~', 0},  {127, 0},  {128, 0},  {255, 0}};
  for (const auto& c : cases) EXPECT_EQ(NameCharCode(c.c), c.code) << int{c.c};
}

TEST(KeysTest, PackedNameKeyIgnoresCase) {
  const std::string upper = PackNameKey("SMITH JOHN", 19);
  ASSERT_EQ(upper.size(), 19u);
  EXPECT_EQ(PackNameKey("smith john", 19), upper);
  EXPECT_EQ(UnpackNameKey(upper), "SMITH JOHN" + std::string(15, ' '));
  // "S" is code 51 = 110011, "M" 45 = 101101: 11001110 1101....
  EXPECT_EQ(static_cast<unsigned char>(upper[0]), 0xCE);
  // Ten codes take 60 bits, so byte 7 holds the last four and every byte from 8 on stays zero.
  EXPECT_EQ(upper.substr(8), std::string(11, '\0')) << "10 characters fill 60 bits";
}

TEST(KeysTest, PackedNameKeyKeeps25CharactersAndTwoBitsOfThe26th) {
  const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";  // 26th is Z = 58 = 111010
  const std::string key = PackNameKey(text, 19);
  ASSERT_EQ(key.size(), 19u);
  EXPECT_EQ(UnpackNameKey(key), text.substr(0, 25));
  // Twenty-five codes fill 150 of the 152 bits. The last two bits are the top bits of Z's code
  // 111010, so they are 11.
  EXPECT_EQ(static_cast<unsigned char>(key[18]) & 0x03, 0x03);
  // Once the key is full, the rest of the text is ignored.
  EXPECT_EQ(PackNameKey(text + "MORE", 19), key);
}

TEST(KeysTest, CodeZeroCharactersAreAlike) {
  // '{', '~', a byte above 127 and the blank all map to code 0, so names that differ only in such
  // bytes get the same key.
  EXPECT_EQ(PackNameKey("A{B", 19), PackNameKey("A B", 19));
  EXPECT_EQ(PackNameKey("A\xE9"
                        "B",
                        19),
            PackNameKey("A~B", 19));
  // Letter codes rise with the alphabet, so packed keys compare in name order.
  EXPECT_LT(PackNameKey("ADAMS", 19), PackNameKey("BAKER", 19));
}

TEST(KeysTest, OtherLengths) {
  EXPECT_EQ(PackNameKey("ABC", 0), "");
  EXPECT_EQ(UnpackNameKey(""), "");
  // Three bytes give four characters: "AB" fills 12 bits and the remaining zero codes come back as
  // two blanks.
  EXPECT_EQ(UnpackNameKey(PackNameKey("AB", 3)), "AB  ");
  // One byte yields floor(8 / 6) = 1 character, X's six bits followed by two zero bits.
  EXPECT_EQ(UnpackNameKey(PackNameKey("X", 1)), "X");
}

}  // namespace
}  // namespace corvale
