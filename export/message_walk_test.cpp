#include "export/message_walk.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/frame.h"
#include "common/testing/engine_session.h"
#include "msgbase/message_base_files.h"
#include "msgbase/message_schema.h"
#include "platform/fault_env.h"
#include "platform/testing/scratch_drive.h"

namespace corvale {
namespace {

constexpr std::array<char, 4> kOwnTag = {'M', 'X', 'R', '0'};

class MessageWalkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(session_.emplace(&env_).started()); }
  void TearDown() override {
    base_.reset();
    session_.reset();
  }

  // A new base of conference n holding messages 1 to 12.
  void MakeBase(uint16_t n) {
    base_.reset();
    base_.emplace("X:", n, true);
    EXPECT_TRUE(base_->Create(1).ok());
    EXPECT_TRUE(base_->Open().ok());
    for (int i = 0; i < 12; ++i) Store(MessageHeader{});
    EXPECT_TRUE(base_->ResyncStatus().ok());  // as the import leaves it: record 1 on disk
  }

  // Stores and keys a message to ALL as the import does; returns its number.
  uint16_t Store(MessageHeader h) {
    h.ToName = "ALL";
    h.FromName = "SUE";
    h.Subject = "Hello";
    const std::string text = "Text.\r\x1A";
    const int32_t record =
        base_->StoreMessage(&h, std::vector<uint8_t>(text.begin(), text.end())).value();
    EXPECT_TRUE(base_->LockForUpdate().ok());
    EXPECT_TRUE(base_->AddKeys(record, MessageKeysOf(h, true)).AllDone());
    base_->Unlock();
    return h.MsgNumber;
  }

  // The export's start: HighestNumber read without the engine.
  uint16_t HighestAtStart() {
    MessageStatusRecord status;
    EXPECT_TRUE(ReadStatusRecordDirect(base_->data_file(), &status).value());
    return status.HighestNumber();
  }

  // The walk from start in network mode; the numbers of the blocks written.
  std::vector<uint16_t> Walk(uint16_t start, std::optional<uint16_t>* highest_written) {
    MemoryByteSink sink;
    InterchangeWriter writer(sink);
    EXPECT_TRUE(base_->LockForReading().ok());
    MessageWalk walk(*base_, writer, base_->conference(), kOwnTag);
    EXPECT_EQ(walk.Run(start).value(), 0);
    base_->Unlock();
    EXPECT_EQ(writer.Flush(), 0);
    *highest_written = walk.highest_written();
    std::vector<uint16_t> numbers;
    const std::string& out = sink.bytes();
    for (size_t at = 0; at < out.size();) {
      // Line 4 of each block.
      size_t line = at;
      for (int i = 0; i < 3; ++i) line = out.find("\r\n", line) + 2;
      numbers.push_back(static_cast<uint16_t>(std::stoi(out.substr(line))));
      at = out.find("\xFF\r\n", at) + 3;
    }
    return numbers;
  }

  platform::testing::ScratchDrive drive_{'X', platform::testing::ScratchCwd::kEnter};
  platform::FaultEnv env_;
  std::optional<testing::EngineSession> session_;
  std::optional<MessageBase> base_;
};

// A message stored between the export's reading of the status and its walk
// is sent by this export, and the mark it leaves is past it.
TEST_F(MessageWalkTest, MarkGoesPastWhatTheWalkWroteBeyondTheStartsHighest) {
  MessageHeader own;
  own.OriginTag = kOwnTag;
  MessageHeader deleted;
  deleted.MsgFlags = MsgDeleted;
  struct Case {
    const char* name;
    std::vector<MessageHeader> stored_meanwhile;  // numbered 13 on
    uint16_t start;
    std::vector<uint16_t> written;
    uint16_t mark;
  };
  const std::vector<Case> cases = {
      {"one more, sent", {MessageHeader{}}, 5, {5, 6, 7, 8, 9, 10, 11, 12, 13}, 14},
      {"two more from the start's highest", {MessageHeader{}, MessageHeader{}}, 13, {13, 14}, 15},
      {"this network's own import", {own}, 12, {12}, 13},
      {"a deleted one", {MessageHeader{}, deleted}, 12, {12, 13}, 14},
      {"none meanwhile", {}, 11, {11, 12}, 13},
      {"start beyond everything", {MessageHeader{}}, 40, {}, 13},
  };
  uint16_t conference = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeBase(++conference);
    const uint16_t highest = HighestAtStart();
    ASSERT_EQ(highest, 12);
    for (const MessageHeader& h : c.stored_meanwhile) Store(h);
    std::optional<uint16_t> highest_written;
    EXPECT_EQ(Walk(c.start, &highest_written), c.written);
    EXPECT_EQ(ExportMarkAfter(highest, highest_written), c.mark);
  }
}

TEST(ExportMarkTest, NeverBelowOnePastTheStartsHighest) {
  EXPECT_EQ(ExportMarkAfter(12, std::nullopt), 13);
  EXPECT_EQ(ExportMarkAfter(12, 7), 13);
  EXPECT_EQ(ExportMarkAfter(12, 12), 13);
  EXPECT_EQ(ExportMarkAfter(12, 20), 21);
  EXPECT_EQ(ExportMarkAfter(65535, std::nullopt), 65535);
  EXPECT_EQ(ExportMarkAfter(100, 65535), 65535);
}

}  // namespace
}  // namespace corvale
