/*
 * Tests that the network character comes from MXRNET, which first characters are refused, and the
 * file name and origin tag built from the character, as well as the cap in MarkAfter. They then
 * work on real files in a scratch current directory to check the byte layout: the contents of a
 * created file, single-entry writes that leave neighbouring entries alone, and a whole-table write
 * that keeps record 0 and any trailing bytes. A read past the end of a short file must fail.
 */
#include "msgbase/marker_file.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fault_env.h"
#include "platform/testing/scratch_drive.h"

namespace corvale {
namespace {

TEST(MarkerNamesTest, NetworkCharacterComesFromMxrnet) {
  platform::FaultEnv env;
  // A FaultEnv is installed so the variable can be set and unset; it is removed again before the
  // name checks, which do not read the environment.
  platform::SetEnv(&env);
  env.UnsetVariable("MXRNET");
  EXPECT_EQ(NetworkCharacter().value(), '0');
  env.SetVariable("MXRNET", "");
  EXPECT_EQ(NetworkCharacter().value(), '0');
  env.SetVariable("MXRNET", "AB");
  EXPECT_EQ(NetworkCharacter().value(), 'A');
  env.SetVariable("MXRNET", "7");
  EXPECT_EQ(NetworkCharacter().value(), '7');
  // Each refused value fails on its first character: a slash, a backslash, a blank and 0x80, which
  // is beyond printable ASCII.
  for (const char* refused : {"/A", "\\A", " A", "\x80"}) {
    env.SetVariable("MXRNET", refused);
    const Result<char> character = NetworkCharacter();
    ASSERT_FALSE(character.ok()) << refused;
    EXPECT_EQ(character.failure().code, 255);
    EXPECT_EQ(character.failure().text,
              "MXRNET must not begin with /, \\, a blank or a character that is not printable "
              "ASCII");
  }
  platform::SetEnv(nullptr);

  EXPECT_EQ(MarkerFileName('0'), "MXRNET0.DAT");
  EXPECT_EQ(MarkerFileName('A'), "MXRNETA.DAT");
  EXPECT_EQ(OriginTagOf('A'), (std::array<char, 4>{'M', 'X', 'R', 'A'}));
}

TEST(MarkerNamesTest, MarkAfterHoldsAtTheLastNumber) {
  EXPECT_EQ(MarkAfter(0), 1);
  EXPECT_EQ(MarkAfter(41), 42);
  EXPECT_EQ(MarkAfter(65534), 65535);
  // 65534 still moves up by one, while 65535 holds instead of wrapping to 0.
  EXPECT_EQ(MarkAfter(65535), 65535);
}

class MarkerFileTest : public ::testing::Test {
 protected:
  // The file is made in the current directory.
  platform::testing::ScratchDrive dir_{platform::testing::kNoDrive,
                                       platform::testing::ScratchCwd::kEnter};
};

TEST_F(MarkerFileTest, CreatesAFileOfUnsetEntriesAndKeepsEntriesApart) {
  {
    NetworkMarkerFile file;
    ASSERT_TRUE(file.OpenOrCreate('0').ok());
    EXPECT_TRUE(file.created());
    EXPECT_EQ(file.name(), "MXRNET0.DAT");
    EXPECT_TRUE(file.Close().ok());
  }
  std::string content = dir_.ReadFile("MXRNET0.DAT");
  // 4004 bytes is the 4-byte record 0 plus 1000 records of 4 bytes each.
  ASSERT_EQ(content.size(), 4004u);
  EXPECT_EQ(content.substr(0, 4), std::string(4, '\0'));
  EXPECT_EQ(content.substr(4), std::string(4000, '\xFF'));

  NetworkMarkerFile file;
  ASSERT_TRUE(file.OpenOrCreate('0').ok());
  EXPECT_FALSE(file.created());
  // The file is reopened here rather than created. Conferences 5 and 999 are written, and
  // conference 4 must stay unset, which shows that a write touches only its own record.
  EXPECT_TRUE(file.WriteEntry(5, {41, 43}).ok());
  EXPECT_TRUE(file.WriteEntry(999, {1, 2}).ok());
  EXPECT_EQ(file.ReadEntry(5).value(), (MarkEntry{41, 43}));
  EXPECT_EQ(file.ReadEntry(4).value(), (MarkEntry{65535, 65535}));
  EXPECT_EQ(file.ReadEntry(999).value(), (MarkEntry{1, 2}));
  EXPECT_TRUE(file.Close().ok());
  content = dir_.ReadFile("MXRNET0.DAT");
  ASSERT_EQ(content.size(), 4004u);
  // Conference 5 is record 6 at byte 24: 41 is 0x29 and 43 is 0x2B, each written low byte first.
  EXPECT_EQ(content.substr(24, 4), std::string("\x29\x00\x2B\x00", 4));  // record 6, low byte first
}

TEST_F(MarkerFileTest, WritesTheWholeTableAfterRecordZero) {
  // The existing file has a non-zero record 0 and 8 bytes past record 1000, so the test can show
  // that WriteAllEntries changes only bytes 4..4003.
  dir_.WriteFile("MXRNETB.DAT", std::string(4, 'h') + std::string(4008, 'x'));
  NetworkMarkerFile file;
  ASSERT_TRUE(file.OpenOrCreate('B').ok());
  MarkTable table;
  table[0] = {1, 1};
  table[999] = {42, 42};
  EXPECT_TRUE(file.WriteAllEntries(table).ok());
  EXPECT_TRUE(file.Close().ok());
  std::string content = dir_.ReadFile("MXRNETB.DAT");
  ASSERT_EQ(content.size(), 4012u);
  EXPECT_EQ(content.substr(0, 4), "hhhh");
  EXPECT_EQ(content.substr(4, 4), std::string("\x01\x00\x01\x00", 4));
  EXPECT_EQ(content.substr(8, 4), std::string(4, '\xFF'));
  // Conference 999 is record 1000 at byte 4000, and 42 is 0x2A.
  EXPECT_EQ(content.substr(4000, 4), std::string("\x2A\x00\x2A\x00", 4));
  EXPECT_EQ(content.substr(4004), std::string(8, 'x'));
}

TEST_F(MarkerFileTest, AFileTooShortForTheEntryIsAnIoError) {
  // Conference 2 is record 3 at byte 12, past the file's 10 bytes. The short read therefore comes
  // back as a fatal failure with code 100 that names the file.
  dir_.WriteFile("MXRNET0.DAT", std::string(10, '\0'));
  NetworkMarkerFile file;
  ASSERT_TRUE(file.OpenOrCreate('0').ok());
  const Result<MarkEntry> entry = file.ReadEntry(2);
  ASSERT_FALSE(entry.ok());
  EXPECT_EQ(entry.failure().kind, Failure::Kind::kFatal);
  EXPECT_EQ(entry.failure().code, 100);
  EXPECT_EQ(entry.failure().text, "I/O Error accessing MXRNET0.DAT.");
}

}  // namespace
}  // namespace corvale
