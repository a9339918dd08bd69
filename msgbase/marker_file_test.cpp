#include "msgbase/marker_file.h"

#include <gtest/gtest.h>

#include <string>

#include "common/testing/started_run.h"
#include "platform/fault_env.h"
#include "platform/testing/scratch_drive.h"

namespace corvale {
namespace {

TEST(MarkerNamesTest, NetworkCharacterComesFromMxrnet) {
  platform::FaultEnv env;
  platform::SetEnv(&env);
  env.UnsetVariable("MXRNET");
  EXPECT_EQ(NetworkCharacter(), '0');
  env.SetVariable("MXRNET", "");
  EXPECT_EQ(NetworkCharacter(), '0');
  env.SetVariable("MXRNET", "AB");
  EXPECT_EQ(NetworkCharacter(), 'A');
  env.SetVariable("MXRNET", "7");
  EXPECT_EQ(NetworkCharacter(), '7');
  platform::SetEnv(nullptr);

  EXPECT_EQ(MarkerFileName('0'), "MXRNET0.DAT");
  EXPECT_EQ(MarkerFileName('A'), "MXRNETA.DAT");
  EXPECT_EQ(OriginTagOf('A'), (std::array<char, 4>{'M', 'X', 'R', 'A'}));
}

TEST(MarkerNamesTest, MarkAfterHoldsAtTheLastNumber) {
  EXPECT_EQ(MarkAfter(0), 1);
  EXPECT_EQ(MarkAfter(41), 42);
  EXPECT_EQ(MarkAfter(65534), 65535);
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
    file.OpenOrCreate('0');
    EXPECT_TRUE(file.created());
    EXPECT_EQ(file.name(), "MXRNET0.DAT");
    file.Close();
  }
  std::string content = dir_.ReadFile("MXRNET0.DAT");
  ASSERT_EQ(content.size(), 4004u);
  EXPECT_EQ(content.substr(0, 4), std::string(4, '\0'));
  EXPECT_EQ(content.substr(4), std::string(4000, '\xFF'));

  NetworkMarkerFile file;
  file.OpenOrCreate('0');
  EXPECT_FALSE(file.created());
  file.WriteEntry(5, {41, 43});
  file.WriteEntry(999, {1, 2});
  EXPECT_EQ(file.ReadEntry(5), (MarkEntry{41, 43}));
  EXPECT_EQ(file.ReadEntry(4), (MarkEntry{65535, 65535}));
  EXPECT_EQ(file.ReadEntry(999), (MarkEntry{1, 2}));
  file.Close();
  content = dir_.ReadFile("MXRNET0.DAT");
  ASSERT_EQ(content.size(), 4004u);
  EXPECT_EQ(content.substr(24, 4), std::string("\x29\x00\x2B\x00", 4));  // record 6, low byte first
}

TEST_F(MarkerFileTest, WritesTheWholeTableAfterRecordZero) {
  dir_.WriteFile("MXRNETB.DAT", std::string(4, 'h') + std::string(4008, 'x'));
  NetworkMarkerFile file;
  file.OpenOrCreate('B');
  MarkTable table;
  table[0] = {1, 1};
  table[999] = {42, 42};
  file.WriteAllEntries(table);
  file.Close();
  std::string content = dir_.ReadFile("MXRNETB.DAT");
  ASSERT_EQ(content.size(), 4012u);
  EXPECT_EQ(content.substr(0, 4), "hhhh");
  EXPECT_EQ(content.substr(4, 4), std::string("\x01\x00\x01\x00", 4));
  EXPECT_EQ(content.substr(8, 4), std::string(4, '\xFF'));
  EXPECT_EQ(content.substr(4000, 4), std::string("\x2A\x00\x2A\x00", 4));
  EXPECT_EQ(content.substr(4004), std::string(8, 'x'));
}

TEST_F(MarkerFileTest, AFileTooShortForTheEntryEndsTheRunWithAnIoError) {
  dir_.WriteFile("MXRNET0.DAT", std::string(10, '\0'));
  EXPECT_EXIT(
      {
        testing::StartRun();
        NetworkMarkerFile file;
        file.OpenOrCreate('0');
        file.ReadEntry(2);
      },
      ::testing::ExitedWithCode(100), "");
  std::string log = dir_.ReadFile("MXR.LOG");
  EXPECT_NE(log.find("Error    100:  I/O Error accessing MXRNET0.DAT.\r\n"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace corvale
