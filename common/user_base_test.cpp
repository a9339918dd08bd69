/*
 * Tests the user key form, the byte layout of UserRecord, and the ALLUSERS functions against a
 * table built in each test on scratch drive X. The fixture starts an engine session over a
 * FaultEnv, whose recorded sleeps and call counts let tests check that no waits or writes
 * happened. MakeTable builds the table with its four indexes. Opened passes only when OpenUserBase
 * succeeds with no refusal. TearDown closes and unregisters the handle before the session ends.
 */
#include "common/user_base.h"

#include <gtest/gtest.h>

#include <optional>

#include <string>
#include <vector>

#include "common/board.h"
#include "common/keys.h"
#include "common/node_identity.h"
#include "common/testing/engine_session.h"
#include "common/text_utils.h"
#include "isam/isam.h"
#include "platform/fault_env.h"
#include "platform/testing/scratch_drive.h"

namespace corvale {
namespace {

// The stored forms are in capitals while some given names are not. The cases therefore show that
// the packing ignores case.
struct KeyCase {
  const char* given;
  const char* stored;  // the name as the board keys it, last word first
};
// Prints only the given name, so a failing parameter reads plainly in the test output.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << '"' << c.given << '"'; }

class UserKeys : public ::testing::TestWithParam<KeyCase> {};

// The expectation is built with PackNameKey itself, so the test holds whatever bytes the packing
// produces.
TEST_P(UserKeys, NameIsReversedAndPacked) {
  EXPECT_EQ(UserNameKey(GetParam().given), PackNameKey(GetParam().stored, kNameKeyLength));
}

INSTANTIATE_TEST_SUITE_P(Names, UserKeys,
                         ::testing::Values(KeyCase{"John Smith", "SMITH JOHN"},
                                           KeyCase{"john smith", "SMITH JOHN"},
                                           KeyCase{"John Q Smith", "SMITH JOHN Q"},
                                           KeyCase{"Sysop", "SYSOP"}));

// Access position 9 is bit 1 of byte 1 past offset 552, giving 0x02. Position 1007 is bit 7 of
// byte 125, giving 0x80, and 1008 lies past the 126 bytes. The flag word of position 5 sits at 870
// + 20 = 890, low byte first. The last-read pointer of position 999 sits at 870 + 3996 + 2 = 4868,
// the record's final two bytes.
TEST(UserRecordLayout, FieldsLieWhereTheBoardKeepsThem) {
  UserRecord user;
  user.SetLevelName("NORMAL");
  // The level name is a counted string: the count 6 at offset 124, then the text.
  EXPECT_EQ(user.bytes[124], 6);
  EXPECT_EQ(user.bytes[125], 'N');
  EXPECT_EQ(user.LevelName(), "NORMAL");

  EXPECT_TRUE(user.SetAccess(9, true));
  EXPECT_EQ(user.bytes[552 + 1], 0x02);
  EXPECT_TRUE(user.HasAccess(9));
  EXPECT_TRUE(user.SetAccess(1007, true));
  EXPECT_EQ(user.bytes[552 + 125], 0x80);
  EXPECT_FALSE(user.SetAccess(1008, true));
  EXPECT_FALSE(user.HasAccess(1008));

  EXPECT_TRUE(user.SetFlagWord(5, 0x0201));
  EXPECT_EQ(user.bytes[870 + 20], 0x01);
  EXPECT_EQ(user.bytes[871 + 20], 0x02);
  EXPECT_TRUE(user.SetLastRead(999, 0xABCD));
  EXPECT_EQ(user.bytes[4868], 0xCD);
  EXPECT_EQ(user.bytes[4869], 0xAB);
  EXPECT_EQ(user.LastRead(999), 0xABCD);
  EXPECT_FALSE(user.SetLastRead(1000, 1));
  EXPECT_EQ(user.LastRead(1000), 0);
  EXPECT_EQ(user.FlagWord(1000), 0);
}

// A count of 255 is read at full length, and the layout's static_assert keeps that span inside the
// record.
TEST(UserRecordLayout, OverlongLevelCountStaysInsideTheRecord) {
  UserRecord user;
  user.bytes[124] = 255;
  EXPECT_EQ(user.LevelName().size(), 255u);
}

// ---- the table ---------------------------------------------------------------------------------

class UserBaseTest : public ::testing::Test {
 protected:
  // With the user directory at the root of X, the table's base name becomes X:\ALLUSERS.
  void SetUp() override {
    testing::EngineSessionOptions options;
    options.section_buffer = false;
    options.user_dir = "X:\\";
    ASSERT_TRUE(session_.emplace(&env_, options).started());
  }
  // The handle is unregistered before the session resets, so the session's end finds no handle
  // left over from this test.
  void TearDown() override {
    if (table_ != nullptr) IsamCloseTable(&table_);
    UnregisterEngineTable(&table_);
    session_.reset();
  }

  // ALLUSERS with the users, as records 1, 2, ... keyed by name (index 1)
  // and by the second name (index 4).
  void MakeTable(const std::vector<std::pair<std::string, std::string>>& users,
                 int32_t record_length = static_cast<int32_t>(userrec::kRecordSize)) {
    // Index 2 takes a two-byte key holding the record number as a word, and index 3 holds the
    // level name. Indexes 1 and 4 take name keys, as UserNameKey builds them.
    IsamKeyDescs keys{};
    keys[0] = {kNameKeyLength, 0};
    keys[1] = {2, 0};
    keys[2] = {kNameKeyLength, 1};
    keys[3] = {kNameKeyLength, 1};
    IsamCreateTable("X:\\ALLUSERS", record_length, 4, keys);
    ASSERT_TRUE(IsamStatus.IsamOK);
    IsamFile* table = nullptr;
    IsamOpenTable(&table, "X:\\ALLUSERS", false, false, false, false);
    ASSERT_TRUE(IsamStatus.IsamOK);
    // Each record is filled with its own byte, 0x40 for the first, so records can be told apart
    // and any changed byte shows.
    uint8_t filler = 0x40;
    for (const auto& [name, second] : users) {
      std::vector<uint8_t> record(static_cast<size_t>(record_length), filler++);
      int32_t number = 0;
      IsamAddRecord(table, &number, record);
      ASSERT_TRUE(IsamStatus.IsamOK);
      IsamAddKey(table, 1, number, UserNameKey(name));
      IsamAddKey(table, 2, number, WordToKey(static_cast<uint16_t>(number)));
      IsamAddKey(table, 3, number, PackNameKey("NORMAL"));
      IsamAddKey(table, 4, number, UserNameKey(second));
      ASSERT_TRUE(IsamStatus.IsamOK);
    }
    IsamCloseTable(&table);
  }
  // ALLUSERS opened for use.
  bool Opened() {
    // Any failure or refusal counts as not opened.
    const Result<std::optional<UserBaseRefusal>> opened = OpenUserBase(&table_);
    return opened.ok() && !opened.value().has_value();
  }

  platform::testing::ScratchDrive drive_{'X', platform::testing::ScratchCwd::kEnter};
  platform::FaultEnv env_;
  std::optional<testing::EngineSession> session_;
  IsamFile* table_ = nullptr;
};

TEST_F(UserBaseTest, PathJoinsTheUserDirectory) { EXPECT_EQ(UserBasePath(), "X:\\ALLUSERS"); }

// The refusal in both of its forms: MXRPOST's log line, MXRPTRS's error.
TEST_F(UserBaseTest, MissingTableIsRefusedWithTheEnginesCode) {
  const Result<std::optional<UserBaseRefusal>> opened = OpenUserBase(&table_);
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(opened.value().has_value());
  const UserBaseRefusal& refusal = *opened.value();
  EXPECT_TRUE(env_.Sleeps().empty());  // not found is not busy: no waits
  // The code is right-aligned in five places, so the four-digit code follows a blank.
  EXPECT_EQ(refusal.LogLine(), "  ALLUSERS: BTree Isam Error 9903");
  EXPECT_EQ(refusal.AsFailure().kind, Failure::Kind::kFatal);
  EXPECT_EQ(refusal.AsFailure().code, 9903);
  EXPECT_EQ(refusal.AsFailure().text, "ALLUSERS: BTree Isam Error");
}

TEST_F(UserBaseTest, RecordsOfAnotherLengthAreRefused) {
  // 4000 is any length other than 4870. The engine opens the table, but OpenUserBase closes it
  // again and refuses it.
  MakeTable({{"John Smith", "John Smith"}}, 4000);
  const Result<std::optional<UserBaseRefusal>> opened = OpenUserBase(&table_);
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(opened.value().has_value());
  // The handle is null after the refusal, so TearDown has nothing to close.
  EXPECT_EQ(table_, nullptr);
  const UserBaseRefusal& refusal = *opened.value();
  EXPECT_EQ(refusal.LogLine(), "  ALLUSERS: records are not 4870 bytes long.");
  EXPECT_EQ(refusal.AsFailure().code, 255);
  EXPECT_EQ(refusal.AsFailure().text, "ALLUSERS: records are not 4870 bytes long.");
}

TEST_F(UserBaseTest, UsersAreFoundByEitherIndex) {
  // Record 2 has the second name Jack, so index 4 finds it only as Jack and index 1 only as John
  // Smith.
  MakeTable({{"Sysop", "Sysop"}, {"John Smith", "Jack"}, {"John Q Smith", "Quincy"}});
  ASSERT_TRUE(Opened());
  struct Lookup {
    int index;
    const char* name;
    FindUserResult result;
    int32_t record;
  };
  // "SMITH JOHN" is not found because UserNameKey reverses it again, to "JOHN SMITH"; names are
  // given in their natural order.
  const Lookup lookups[] = {
      {1, "John Smith", FindUserResult::kFound, 2},
      {1, "john smith", FindUserResult::kFound, 2},
      {1, "SMITH JOHN", FindUserResult::kNotFound, 0},
      {1, "John Q Smith", FindUserResult::kFound, 3},
      {4, "Jack", FindUserResult::kFound, 2},
      {4, "John Smith", FindUserResult::kNotFound, 0},
      {1, "Nobody", FindUserResult::kNotFound, 0},
  };
  for (const Lookup& l : lookups) {
    int32_t record = 0;
    EXPECT_EQ(FindUser(table_, l.index, l.name, &record), l.result) << l.name;
    if (l.result == FindUserResult::kFound) {
      EXPECT_EQ(record, l.record) << l.name;
    }
  }
}

TEST_F(UserBaseTest, MarkingChangesOnlyTheBitAndOnlyOnce) {
  MakeTable({{"Sysop", "Sysop"}, {"John Smith", "John Smith"}});
  ASSERT_TRUE(Opened());
  // The raw data file is read before and after the mark, to show that exactly one bit changed.
  const std::string before = drive_.ReadFile("ALLUSERS.DAT");
  EXPECT_EQ(MarkMailWaiting(table_, 1, "john smith", 7).value(), MarkMailResult::kMarked);
  IsamCloseTable(&table_);
  const std::string after = drive_.ReadFile("ALLUSERS.DAT");
  ASSERT_EQ(before.size(), after.size());
  // Records sit at their number times 4870, so record 2 starts at 9740, and the loop skips the
  // first 4870 bytes before record 1. Bit 0x200 of the little-endian flag word is bit 0x02 of the
  // entry's second byte.
  const size_t changed = 2 * userrec::kRecordSize + userrec::EntryOffset(7) + 1;
  for (size_t i = userrec::kRecordSize; i < before.size(); ++i) {
    if (i == changed) {
      EXPECT_EQ(static_cast<uint8_t>(after[i]), static_cast<uint8_t>(before[i]) | 0x02);
    } else {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  }

  ASSERT_TRUE(Opened());
  // Counts are reset after the reopen, so the write counter covers only the three marks below.
  env_.ResetCounts();
  EXPECT_EQ(MarkMailWaiting(table_, 1, "John Smith", 7).value(), MarkMailResult::kAlreadySet);
  EXPECT_EQ(MarkMailWaiting(table_, 4, "Nobody", 7).value(), MarkMailResult::kNotFound);
  // Position 1000 has no entry and is turned away before any lookup.
  EXPECT_EQ(MarkMailWaiting(table_, 1, "John Smith", 1000).value(), MarkMailResult::kNotFound);
  EXPECT_EQ(env_.Calls(platform::EnvOp::kWrite), 0);
  // None of these three outcomes writes, and none leaves the write lock held.
  EXPECT_FALSE(IsamHasWriteLock(table_));
}

TEST_F(UserBaseTest, WholeRecordComesBackAsWritten) {
  MakeTable({{"John Smith", "John Smith"}});
  ASSERT_TRUE(Opened());
  UserRecord user;
  ASSERT_TRUE(ReadUserRecord(table_, 1, &user));
  // 0x40 is the first record's filler, showing the read returned the stored bytes.
  EXPECT_EQ(user.bytes[0], 0x40);
  user.SetLastRead(3, 1234);
  ASSERT_TRUE(WriteUserRecord(table_, 1, user));
  UserRecord again;
  ASSERT_TRUE(ReadUserRecord(table_, 1, &again));
  // The whole array is compared, so the write stored every byte of the record, not only the
  // changed pointer.
  EXPECT_EQ(again.bytes, user.bytes);
}

}  // namespace
}  // namespace corvale
