/*
 * Checks the text and path helpers against tables of inputs and expected results, one test per
 * helper, plus a check of file existence against a scratch directory on the host. Each table loop
 * streams the failing input with its expectation, so a broken case is named in the test output.
 */
#include "common/text_utils.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/scratch_drive.h"

namespace corvale {
namespace {

// A number too large for int64 still parses, and the test asks only that it lands above 999.
// Trailing blanks, bare signs, dots, hex prefixes and letters are all refused.
TEST(ParseWholeNumberTest, AcceptsSignedDecimalsOnly) {
  int64_t value = -1;
  EXPECT_TRUE(ParseWholeNumber("999", &value));
  EXPECT_EQ(value, 999);
  EXPECT_TRUE(ParseWholeNumber("-1", &value));
  EXPECT_EQ(value, -1);
  EXPECT_TRUE(ParseWholeNumber("+7", &value));
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(ParseWholeNumber("  12", &value));
  EXPECT_EQ(value, 12);
  EXPECT_TRUE(ParseWholeNumber("123456789012345678901234567890", &value));
  EXPECT_GT(value, 999);
  for (const char* bad : {"", " ", "-", "1 ", "1.0", "0x10", "ABC", "12A"}) {
    EXPECT_FALSE(ParseWholeNumber(bad, &value)) << bad;
  }
}

// Width pads but never cuts: 123456 in width 3 stays six characters. The lowest int32 is written
// -2147483647 - 1 because the literal 2147483648 does not fit int32 before negation.
TEST(TextUtilsTest, NumberText) {
  const struct {
    int32_t value;
    int width;
    std::string text;
  } cases[] = {
      {255, 6, "   255"},   {123456, 3, "123456"},
      {7, 1, "7"},          {0, 0, "0"},
      {-42, 5, "  -42"},    {8, 6, "     8"},
      {10310, 6, " 10310"}, {-2147483647 - 1, 0, "-2147483648"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberText(c.value, c.width), c.text) << c.value;
}

// These cases trace the nine-character window. "  0000012" is exactly nine characters and gives
// 12, while "  000000012" is eleven, so its digits run past the window and the text gives 0.
// "65536" and "-1" lie outside 0..65535.
TEST(TextUtilsTest, NumberOfText) {
  const struct {
    std::string text;
    uint16_t value;
  } cases[] = {
      {"", 0},
      {"12A", 0},
      {"   ", 0},
      {" 42", 42},
      {"42", 42},
      {"+7", 7},
      {"-0", 0},
      {"65535", 65535},
      {"65536", 0},
      {"-1", 0},
      {"42 ", 0},
      {"  0000012", 12},
      {"  000000012", 0},
      {"1234567890", 0},
      {"-", 0},
      {"+", 0},
      {"4 2", 0},
      {std::string("1\0", 2), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberOfText(c.text), c.value) << "'" << c.text << "'";
}

// 2623 is 0x0A3F, so the case shows both upper-case digits and a kept leading zero.
TEST(TextUtilsTest, HexWord) {
  const struct {
    uint16_t value;
    std::string text;
  } cases[] = {{0, "0000"}, {2623, "0A3F"}, {0x01C2, "01C2"}, {0xFFFF, "FFFF"}, {0xABCD, "ABCD"}};
  for (const auto& c : cases) EXPECT_EQ(HexWord(c.value), c.text);
}

// A trailing backslash is the last separator, so "C:\WC\" gives "C:\WC". A separator right after
// the drive colon is kept, so a root stays "C:\".
TEST(TextUtilsTest, DirectoryOf) {
  const struct {
    std::string path, directory;
  } cases[] = {
      {"C:\\WC\\MAKEWILD.DAT", "C:\\WC"},
      {"C:\\MAKEWILD.DAT", "C:\\"},
      {"C:FILE", "C:"},
      {"FILE", ""},
      {"\\FILE", "\\"},
      {"", ""},
      {"C:\\WC\\", "C:\\WC"},
      {"A\\B\\C", "A\\B"},
      {":X", ":"},
      {"C:", "C:"},
      {"C:\\", "C:\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(DirectoryOf(c.path), c.directory) << c.path;
}

TEST(TextUtilsTest, UpperCaseText) {
  EXPECT_EQ(UpperCaseText(""), "");
  EXPECT_EQ(UpperCaseText("John q. Smith-{}`~"), "JOHN Q. SMITH-{}`~");
  EXPECT_EQ(UpperCaseText("\xE9t\xE9"), "\xE9T\xE9");
}

// A trailing blank makes the last word empty, so "John " becomes " John".
TEST(TextUtilsTest, ReverseName) {
  const struct {
    std::string name, reversed;
  } cases[] = {
      {"John Smith", "Smith John"},
      {"Mary Ann Smith", "Smith Mary Ann"},
      {"Smith", "Smith"},
      {"", ""},
      {"John ", " John"},
      // Only the first 25 characters count: the blank at 28 is not seen.
      {"Abcdefghij Klmnopqrstuvwxyz Abc", "Klmnopqrstuvwx Abcdefghij"},
      {"Abcdefghijklmnopqrstuvwxyz", "Abcdefghijklmnopqrstuvwxy"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReverseName(c.name), c.reversed) << c.name;
}

TEST(TextUtilsTest, FileExistsOnlyForRegularFiles) {
  platform::testing::ScratchDrive dir(platform::testing::kNoDrive);
  std::filesystem::create_directories(dir.Host("sub"));
  dir.WriteFile("present.txt", "x");
  EXPECT_TRUE(FileExists(dir.Host("present.txt")));
  EXPECT_FALSE(FileExists(dir.Host("absent.txt")));
  EXPECT_FALSE(FileExists(dir.Host("sub")));
  EXPECT_FALSE(FileExists(""));
}

}  // namespace
}  // namespace corvale
