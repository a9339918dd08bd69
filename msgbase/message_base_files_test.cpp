/*
 * Checks the name helpers, the byte layout of a new status record, and the lock-free direct read
 * against files written on a scratch drive.
 */
#include "msgbase/message_base_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "common/board_layout.h"
#include "platform/testing/scratch_drive.h"

namespace corvale {
namespace {

TEST(MessageBaseNamesTest, ConferenceNumbersHaveThreeDigits) {
  EXPECT_EQ(MessageBaseStem(0), "MSG000");
  EXPECT_EQ(MessageBaseStem(9), "MSG009");
  EXPECT_EQ(MessageBaseStem(42), "MSG042");
  EXPECT_EQ(MessageBaseStem(100), "MSG100");
  EXPECT_EQ(MessageBaseStem(999), "MSG999");
}

TEST(MessageBaseNamesTest, FileNamesFollowTheDirectory) {
  const std::string base = MessageBaseName("C:\\WC\\MSGS\\", 7);
  EXPECT_EQ(base, "C:\\WC\\MSGS\\MSG007");
  EXPECT_EQ(MessageDataFileName(base), "C:\\WC\\MSGS\\MSG007.DAT");
  EXPECT_EQ(MessageIndexFileName(base), "C:\\WC\\MSGS\\MSG007.IX");
  EXPECT_EQ(MessageSideFileName(base), "C:\\WC\\MSGS\\MSG007.DIA");
  // A directory with a dot is no extension of the base name.
  EXPECT_EQ(MessageDataFileName(MessageBaseName("C:\\WC.OLD", 1)), "C:\\WC.OLD\\MSG001.DAT");
  // A bare drive gets no separator between it and the stem.
  EXPECT_EQ(MessageBaseName("D:", 5), "D:MSG005");
  // "T", then station 12, then the three digits of conference 7.
  EXPECT_EQ(TemporaryBaseName("C:\\WC\\MSGS\\", 12, 7), "C:\\WC\\MSGS\\T12007");
}

TEST(StatusRecordTest, NewRecordIsOneSectionOfTwelveBytes) {
  MessageStatusRecord status = NewStatusRecord(3, 0xABCD, 5);
  const auto& b = status.bytes;
  EXPECT_EQ(b[4], 3);
  EXPECT_EQ(b[6], 0xCD);
  EXPECT_EQ(b[7], 0xAB);
  EXPECT_EQ(b[8], 5);
  // The section length 12 lies at bytes 506 and 507; the fields lie little-endian at 4, 6 and 8,
  // so 0xABCD is stored as CD then AB.
  EXPECT_EQ(b[506], 12);
  EXPECT_EQ(b[507], 0);
  // Every byte outside the three fields and the section length is zero, in the record's first
  // bytes and at its end alike.
  for (size_t i : {0, 1, 2, 3, 10, 11, 12, 505, 508, 509, 510, 511}) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(status.HighestNumber(), 0xABCD);
  EXPECT_EQ(status.LowestNumber(), 3);
  EXPECT_EQ(status.ActiveCount(), 5);
}

class DirectReadTest : public ::testing::Test {
 protected:
  void WriteData(const std::string& bytes) { dir_.WriteFile("MSG001.DAT", bytes); }

  platform::testing::ScratchDrive dir_{platform::testing::kNoDrive,
                                       platform::testing::ScratchCwd::kEnter};
};

TEST_F(DirectReadTest, MissingFileOrDirectoryMeansNoBase) {
  MessageStatusRecord status;
  EXPECT_FALSE(ReadStatusRecordDirect(dir_.Host("MSG001.DAT"), &status).value());
  // A directory with the data file's name is no regular file, so it counts as no base rather than
  // a failure.
  ASSERT_EQ(mkdir(dir_.Host("MSG001.DAT").c_str(), 0755), 0);
  EXPECT_FALSE(ReadStatusRecordDirect(dir_.Host("MSG001.DAT"), &status).value());
}

TEST_F(DirectReadTest, ReadsRecordOne) {
  MessageStatusRecord written = NewStatusRecord(1, 65535, 1);
  // Record 0 is filled with 0x55 and the record after with 0x66, so a read at the wrong offset or
  // of the wrong length would not match.
  std::string bytes(512, '\x55');
  bytes.append(reinterpret_cast<const char*>(written.bytes.data()), written.bytes.size());
  bytes.append(512, '\x66');  // a message record after it
  WriteData(bytes);
  MessageStatusRecord status;
  // The lower-case name still finds the upper-case file on this drive.
  ASSERT_TRUE(ReadStatusRecordDirect(dir_.Host("msg001.dat"), &status).value());
  EXPECT_EQ(status.bytes, written.bytes);
  EXPECT_EQ(status.HighestNumber(), 65535);
}

TEST_F(DirectReadTest, AFileWithoutAWholeRecordOneIsAnIoError) {
  // 1000 bytes hold record 0 and only 488 bytes of record 1, so the exact 512-byte read comes up
  // short and gives the fatal DOS failure 100.
  WriteData(std::string(1000, '\0'));
  const std::string name = dir_.Host("MSG001.DAT");
  MessageStatusRecord status;
  const Result<bool> read = ReadStatusRecordDirect(name, &status);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.failure().kind, Failure::Kind::kFatal);
  EXPECT_EQ(read.failure().code, 100);
  EXPECT_EQ(read.failure().text, "I/O Error accessing " + name + ".");
}

}  // namespace
}  // namespace corvale
