/*
 * Tests the conference settings rules and the CONFDESC.DAT record layout in memory. It then looks
 * conferences up in a three-record file on a scratch drive, with MAXLINES set through a FaultEnv.
 * The checks cover the settings, the not-defined failures and that every open is matched by a
 * close.
 */
#include "common/conference_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "common/board.h"
#include "common/board_layout.h"
#include "platform/fault_env.h"
#include "platform/testing/scratch_drive.h"

namespace corvale {
namespace {

struct LineLimitCase {
  std::optional<std::string> max_lines;
  uint8_t conference_value;
  uint8_t expected;
};
void PrintTo(const LineLimitCase& c, std::ostream* os) {
  *os << "MAXLINES " << c.max_lines.value_or("unset") << ", conference " << int{c.conference_value};
}

class LineLimitTest : public ::testing::TestWithParam<LineLimitCase> {};

TEST_P(LineLimitTest, TakesMaxLinesOnlyWhenItIsAWholeNumberOfAtLeastTen) {
  const LineLimitCase& c = GetParam();
  EXPECT_EQ(LineLimitOf(c.max_lines, c.conference_value), c.expected)
      << (c.max_lines ? *c.max_lines : "(unset)");
}

// No MAXLINES, an empty string, a value under 10, letters, trailing junk or a negative number keep
// the conference value, while " 40" shows that leading blanks are accepted. Anything above 150,
// even a number too long for 64 bits, becomes 150, and a conference value of 0 stays 0 when
// MAXLINES is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, LineLimitTest,
    ::testing::Values(
        LineLimitCase{std::nullopt, 99, 99}, LineLimitCase{"", 99, 99}, LineLimitCase{"9", 99, 99},
        LineLimitCase{"ABC", 99, 99}, LineLimitCase{"12A", 99, 99}, LineLimitCase{"-20", 99, 99},
        LineLimitCase{"10", 99, 10}, LineLimitCase{" 40", 99, 40}, LineLimitCase{"200", 99, 150},
        LineLimitCase{"99999999999999999999999", 99, 150}, LineLimitCase{std::nullopt, 180, 150},
        LineLimitCase{"9", 0, 0}, LineLimitCase{"150", 20, 150}));

TEST(ConferenceSettingsTest, LimitAndNameIndexComeFromTheRecord) {
  ConferenceRecord record;
  record.name = "Main";
  record.max_lines = 60;
  record.message_limit = 0;
  record.flags = 0x7F;
  // With other flag bits set and a zero limit, the expected 65535 and index 1 show that only the
  // second-name-index flag changes the index.
  ConferenceSettings s = SettingsOf(record, "C:\\WC", std::nullopt);
  EXPECT_EQ(s.message_dir, "C:\\WC");
  EXPECT_EQ(s.line_limit, 60);
  EXPECT_EQ(s.message_limit, 65535);
  EXPECT_EQ(s.user_name_index, 1);

  record.message_limit = 500;
  record.flags = confdesc::kSecondNameIndex;
  // A MAXLINES of 30 replaces the record's 60.
  s = SettingsOf(record, "C:\\WC", std::string("30"));
  EXPECT_EQ(s.message_limit, 500);
  EXPECT_EQ(s.user_name_index, 4);
  EXPECT_EQ(s.line_limit, 30);
}

TEST(ConferenceRecordLayoutTest, FieldsSitAtTheirOffsets) {
  std::array<uint8_t, confdesc::kRecordSize> bytes{};
  ConferenceRecord record;
  record.name = "International Forum";
  record.message_dir = "C:\\WC\\MSGS\\";
  record.max_lines = 0x63;
  record.flags = 0x80;
  record.number = 0x0102;
  record.message_limit = 0x0304;
  EncodeConferenceRecord(record, bytes.data());
  // Each text field is a length byte followed by its characters: 19 for the name at 0, 11 for the
  // directory at 519. Number and message limit are stored low byte first, at 590 and 598.
  EXPECT_EQ(bytes[0], 19);
  EXPECT_EQ(bytes[1], 'I');
  EXPECT_EQ(bytes[519], 11);
  EXPECT_EQ(bytes[520], 'C');
  EXPECT_EQ(bytes[587], 0x63);
  EXPECT_EQ(bytes[588], 0x80);
  EXPECT_EQ(bytes[590], 0x02);
  EXPECT_EQ(bytes[591], 0x01);
  EXPECT_EQ(bytes[598], 0x04);
  EXPECT_EQ(bytes[599], 0x03);
  ConferenceRecord back = DecodeConferenceRecord(bytes.data());
  EXPECT_EQ(back.name, record.name);
  EXPECT_EQ(back.message_dir, record.message_dir);
  EXPECT_EQ(back.number, record.number);
  EXPECT_EQ(back.message_limit, record.message_limit);

  // A damaged count never reaches beyond the field.
  bytes[519] = 0xFF;
  // A length byte of 255 decodes to no more than kDirTextCapacity characters.
  EXPECT_EQ(DecodeConferenceRecord(bytes.data()).message_dir.size(), kDirTextCapacity);
}

TEST(ConferenceLookupTest, ReadsTheRecordOfTheConference) {
  platform::testing::ScratchDrive dir(platform::testing::kNoDrive);
  const std::string& root = dir.Root();
  // Three zeroed records, with only record 2 filled, so records 0 and 1 have empty names.
  std::string file(3 * confdesc::kRecordSize, '\0');
  ConferenceRecord record;
  record.name = "Echo";
  record.message_dir = "MSGS\\";
  record.max_lines = 99;
  record.flags = confdesc::kSecondNameIndex;
  record.number = 2;
  record.message_limit = 300;
  EncodeConferenceRecord(record,
                         reinterpret_cast<uint8_t*>(file.data()) + 2 * confdesc::kRecordSize);
  dir.WriteFile("CONFDESC.DAT", file);

  platform::FaultEnv env;
  env.SetVariable("MAXLINES", "200");
  platform::SetEnv(&env);
  BoardFacts facts;
  facts.home_dir = root;
  SetBoardForTesting(facts);

  const ConferenceSettings s = LookupConference(2).value();
  EXPECT_EQ(s.message_dir, root + "\\MSGS\\");
  EXPECT_EQ(s.line_limit, 150);
  EXPECT_EQ(s.user_name_index, 4);
  EXPECT_EQ(s.message_limit, 300);
  EXPECT_EQ(LookupConference(2, LineLimitSource::kConferenceOnly).value().line_limit, 99);
  EXPECT_EQ(env.Calls(platform::EnvOp::kOpen), env.Calls(platform::EnvOp::kClose));

  // Conferences that are not defined; the file is closed all the same.
  const struct {
    uint16_t n;
    Failure::Kind kind;
  } undefined[] = {
      {0, Failure::Kind::kSoft},   // a record without a name
      {3, Failure::Kind::kFatal},  // just past the last record
      {4, Failure::Kind::kSoft},   // further on
  };
  for (const auto& c : undefined) {
    SCOPED_TRACE(c.n);
    const Result<ConferenceSettings> looked_up = LookupConference(c.n);
    ASSERT_FALSE(looked_up.ok());
    const Failure& f = looked_up.failure();
    const std::string text = "Conference " + std::to_string(c.n) + " is not defined.";
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.code, 255);
    if (c.kind == Failure::Kind::kFatal) {
      EXPECT_EQ(f.text, text);
    } else {
      EXPECT_EQ(f.screen_lines, std::vector<std::string>{text});
      EXPECT_EQ(f.log_lines, std::vector<std::string>{text});
    }
    EXPECT_EQ(env.Calls(platform::EnvOp::kOpen), env.Calls(platform::EnvOp::kClose));
  }

  // Restores the default environment before env goes out of scope.
  platform::SetEnv(nullptr);
}

}  // namespace
}  // namespace corvale
