/*
 * Tests CheckMessageBase by damaging a healthy base in one way at a time. Each parameter case
 * builds three messages, brings the status record in line and damages the base under an update
 * lock. It then closes and checks the base, and expects a problem that carries the case's message
 * number and contains its text. A separate test corrupts the data header's record count on disk
 * and checks that the messages are still read.
 */
#include "msgbase/message_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/keys.h"
#include "isam/isam.h"
#include "isam/maintenance.h"
#include "msgbase/message_base.h"
#include "msgbase/testing/message_base_fixture.h"
#include "platform/testing/case_name.h"

namespace corvale {
namespace {

using platform::testing::PrintTo;
using testing::Header, testing::ProblemText, testing::Text;

// One kind of damage and the problem it must produce.
struct DamageCase {
  const char* name;
  // Receives the first-section records of messages 1, 2 and 3, in the order they were stored.
  std::function<void(MessageBase&, const std::vector<int32_t>&)> damage;
  uint16_t number;       // message the problem names (0: none)
  const char* expected;  // part of its text
};

class MessageCheckTest : public testing::MessageBaseFixture,
                         public ::testing::WithParamInterface<DamageCase> {};

TEST_P(MessageCheckTest, ProblemIsReportedWithTheMessageNumber) {
  CreateAndOpen();
  // Message 1 is to a user and not yet received, message 2 has a 2000-byte text and so spans
  // several sections, and message 3 is to a user and already received.
  std::vector<int32_t> records = {
      Store(Header("A", "John Doe", "one", MsgToUser), Text("1")),
      Store(Header("B", "ALL", "two"), Text(std::string(2000, 'x'))),
      Store(Header("C", "Jane", "three", MsgToUser | MsgReceived), Text("3")),
  };
  // Resyncing first leaves the status record agreeing with the indexes, so only the applied damage
  // can produce a problem.
  EXPECT_TRUE(base_.ResyncStatus().ok());
  EXPECT_TRUE(base_.LockForUpdate().ok());
  GetParam().damage(base_, records);
  base_.Unlock();
  MessageCheckResult check = CloseAndCheck();
  ASSERT_TRUE(check.opened);
  bool found = false;
  for (const MessageProblem& p : check.problems) {
    // A case passes only if one single problem matches both the number and the text.
    found |= p.number == GetParam().number && p.text.find(GetParam().expected) != std::string::npos;
  }
  EXPECT_TRUE(found) << ProblemText(check);
}

// Fails the test, without stopping it, if the message cannot be read whole.
StoredMessage ReadWhole(MessageBase& b, int32_t record) {
  StoredMessage m;
  EXPECT_EQ(b.ReadMessage(record, &m), MessageRead::kOk);
  return m;
}

// Damage: one field of the status record written with value.
auto StatusWith(void (MessageStatusRecord::*set)(uint16_t), uint16_t value) {
  // The returned damage rewrites the status record with one field changed through the given
  // setter.
  return [set, value](MessageBase& b, const std::vector<int32_t>&) {
    MessageStatusRecord s = b.status();
    (s.*set)(value);
    IsamWriteRecord(b.table(), kStatusRecordNumber, s.bytes);
  };
}

const DamageCase kDamageCases[] = {
    {"MissingKey",
     [](MessageBase& b, const std::vector<int32_t>& r) {
       // Message 1 is to a user and not received, so its header requires this unreceived key;
       // removing it must give a missing key.
       IsamDeleteKey(b.table(), msgindex::kUnreceived, r[0],
                     MessageKey(msgindex::kUnreceived, ReadWhole(b, r[0]).header, true));
     },
     1, "key missing from index 5"},
    {"ExtraKey",
     [](MessageBase& b, const std::vector<int32_t>& r) {
       // Message 2 is not flagged deleted, so a deleted-index key for its number is extra.
       IsamAddKey(b.table(), msgindex::kDeleted, r[1], WordToKey(2));
     },
     2, "extra key in index 6"},
    {"KeyOfAnotherMessage",
     [](MessageBase& b, const std::vector<int32_t>& r) {
       // The sender key of message 3 is moved onto message 1. It is reported as extra against
       // message 1 and not as missing, because the key itself is still found in the index.
       const std::string key = MessageKey(msgindex::kSender, ReadWhole(b, r[2]).header, true);
       IsamDeleteKey(b.table(), msgindex::kSender, r[2], key);
       IsamAddKey(b.table(), msgindex::kSender, r[0], key);
     },
     1, "extra key in index 2"},
    {"KeyOnAContinuationSection",
     [](MessageBase& b, const std::vector<int32_t>& r) {
       // The long message's sections were added last first: its first
       // continuation is the record before its first section.
       IsamAddKey(b.table(), msgindex::kNumber, r[1] - 1, WordToKey(40));
     },
     40, "not a message's first section"},
    {"ActiveCountWrong", StatusWith(&MessageStatusRecord::SetActiveCount, 9), 0, "ActiveCount 9"},
    {"HighestNumberBelowTheKeys", StatusWith(&MessageStatusRecord::SetHighestNumber, 2), 3,
     "HighestNumber 2"},
    {"LowestNumberWrong", StatusWith(&MessageStatusRecord::SetLowestNumber, 2), 1,
     "LowestNumber 2"},
    {"TextLengthDisagrees",
     [](MessageBase& b, const std::vector<int32_t>& r) {
       // Message 3's text is "3" plus CR ^Z, three bytes, while its header is made to claim two.
       StoredMessage m = ReadWhole(b, r[2]);
       m.header.TextLength = 2;
       b.RewriteHeader(r[2], &m);
     },
     3, "TextLength 2 but 3 text bytes"},
    {"TextWithoutEnd",
     [](MessageBase& b, const std::vector<int32_t>& r) {
       StoredMessage m = ReadWhole(b, r[0]);
       // The final ^Z is replaced, so the text no longer ends CR ^Z.
       m.bytes.back() = 'x';
       b.RewriteHeader(r[0], &m);
     },
     1, "does not end with CR ^Z"},
    {"DeletedFlagWithoutItsKey",
     [](MessageBase& b, const std::vector<int32_t>& r) {
       StoredMessage m = ReadWhole(b, r[1]);
       // The flag alone is set; the header then requires a deleted-index key that was never added.
       m.header.MsgFlags |= MsgDeleted;
       b.RewriteHeader(r[1], &m);
     },
     2, "key missing from index 6"},
    {"ReceivedButStillUnreceivedKey",
     [](MessageBase& b, const std::vector<int32_t>& r) {
       StoredMessage m = ReadWhole(b, r[0]);
       // A received message no longer requires its unreceived key, so the entry still there
       // becomes extra.
       m.header.MsgFlags |= MsgReceived;
       b.RewriteHeader(r[0], &m);
     },
     1, "extra key in index 5"},
};

// Each case is named after its name field.
INSTANTIATE_TEST_SUITE_P(Damage, MessageCheckTest, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

using MessageCheckFileTest = testing::MessageBaseFixture;

// A data header that counts more records than the file holds: the check says
// so and goes on over the records that are there.
TEST_F(MessageCheckFileTest, StopsAtTheRecordsTheFileHolds) {
  CreateAndOpen();
  Store(Header("A", "John Doe", "one", MsgToUser), Text("1"));
  Store(Header("B", "ALL", "two"), Text(std::string(2000, 'x')));
  EXPECT_TRUE(base_.ResyncStatus().ok());
  base_.Close();
  std::string data = drive_.ReadFile("MSG007.DAT");
  // The number of record-sized slots in the file, less one, which is the count the check is
  // expected to report.
  const size_t held = data.size() / kMessageRecordLength - 1;
  auto* bytes = reinterpret_cast<uint8_t*>(data.data());
  isam::DataHeader header = isam::DecodeDataHeader(bytes);
  // A count far beyond any file, so the reader must stop at the records actually held.
  header.used = std::numeric_limits<int32_t>::max();
  isam::EncodeDataHeader(header, bytes);
  drive_.WriteFile("MSG007.DAT", data);

  const MessageCheckResult check = CheckMessageBase(drive_.Host("MSG007"));
  ASSERT_TRUE(check.opened);
  // Both messages are still found, so the check went on over the records that exist.
  EXPECT_EQ(check.messages, 2u);
  EXPECT_EQ(check.highest, 2);
  const std::string problems = ProblemText(check);
  EXPECT_NE(problems.find("0: the data header counts 2147483647 records, the file holds " +
                          std::to_string(held) + "\n"),
            std::string::npos)
      << problems;
  // The count problem names no message, and no other problem may name one either.
  for (const MessageProblem& p : check.problems) EXPECT_EQ(p.number, 0) << problems;
}

}  // namespace
}  // namespace corvale
