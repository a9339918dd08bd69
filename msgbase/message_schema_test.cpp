/*
 * Checks the fixed table forms against the schema functions: the key length and duplicates flag of
 * each index for both board versions, the byte form of every key made from one sample header, and
 * which of indexes 5 and 6 a message has for each mix of flags. Expected keys are spelled out byte
 * by byte with Bytes, so a change to any key form shows up here as a changed byte.
 */
#include "msgbase/message_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/keys.h"
#include "msgbase/testing/message_base_fixture.h"
#include "platform/testing/case_name.h"

namespace corvale {
namespace {

using platform::testing::PrintTo;
using testing::Header;

// Each int becomes one char of the result, so values above 127 such as 0x86 still land as the
// single byte written.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

TEST(MessageSchemaTest, IndexFourFollowsTheBoardVersion) {
  const std::vector<int> lengths_35 = {2, 21, 21, 21, 21, 2};
  const std::vector<int> lengths_30 = {2, 21, 21, 4, 21, 2};
  for (bool is_35 : {true, false}) {
    IsamKeyDescs descs = MessageIndexDescs(is_35);
    for (int k = 1; k <= kMessageIndexCount; ++k) {
      EXPECT_EQ(descs[k - 1].key_length, (is_35 ? lengths_35 : lengths_30)[k - 1]) << k;
      EXPECT_EQ(descs[k - 1].duplicates, 0) << k;
    }
    // The entry after the six indexes has key length 0, which ends the description list.
    EXPECT_EQ(descs[kMessageIndexCount].key_length, 0);
  }
}

TEST(MessageSchemaTest, KeyForms) {
  using namespace msgindex;
  MessageHeader h = Header("john doe", "AB", "Hello", MsgToUser);
  // 258 is 0x0102, and the number key shows it as {1, 2}, with the high byte first.
  h.MsgNumber = 258;
  EXPECT_EQ(MessageKey(kNumber, h, true), Bytes({1, 2}));
  EXPECT_EQ(MessageKey(kSender, h, true), PackNameKey("JOHN DOE") + Bytes({1, 2}));
  // The packed name fills 19 bytes, here two bytes followed by 17 zeros, and the two-byte number
  // follows to make 21.
  EXPECT_EQ(MessageKey(kAddressee, h, true),
            Bytes({0x86, 0x20}) + std::string(17, '\0') + Bytes({1, 2}));
  // Indexes 3 and 5 share one form, so a message in index 5 has the same key bytes there as in
  // index 3.
  EXPECT_EQ(MessageKey(kUnreceived, h, true), MessageKey(kAddressee, h, true));
  EXPECT_EQ(MessageKey(kSubject, h, true), PackNameKey("Hello") + Bytes({1, 2}));
  h.MsgNumber = 12;
  // With no reference set, the 3.0 subject key is the number followed by two zero bytes.
  EXPECT_EQ(MessageKey(kSubject, h, false), Bytes({0, 12, 0, 0}));
  h.ReferenceNumber = 7;
  // With a reference, the reference comes first, so messages that answer the same one sort
  // together by number.
  EXPECT_EQ(MessageKey(kSubject, h, false), Bytes({0, 7, 0, 12}));
  EXPECT_EQ(MessageKey(kDeleted, h, false), Bytes({0, 12}));
}

// count is the expected total of keys the message has; unreceived and deleted say whether indexes
// 5 and 6 are among them.
struct KeyCountCase {
  const char* name;
  uint16_t flags;
  int count;
  bool unreceived;
  bool deleted;
};

class MessageKeyCountTest : public ::testing::TestWithParam<KeyCountCase> {};

TEST_P(MessageKeyCountTest, IndexesOfAMessage) {
  const KeyCountCase& c = GetParam();
  MessageHeader h = Header("A", "B", "C", c.flags);
  h.MsgNumber = 9;
  MessageKeySet keys = MessageKeysOf(h, true);
  EXPECT_EQ(keys.Count(), c.count);
  // Indexes 1 to 4 must be present whatever the flags.
  for (int k = msgindex::kNumber; k <= msgindex::kSubject; ++k) EXPECT_TRUE(keys.Has(k));
  EXPECT_EQ(keys.Has(msgindex::kUnreceived), c.unreceived);
  EXPECT_EQ(keys.Has(msgindex::kDeleted), c.deleted);
}

// MsgReceived without MsgToUser still gives no index-5 key. MsgDeleted adds index 6 whatever else
// is set, so ToUserDeleted has all six keys. Each case is named by its name field.
INSTANTIATE_TEST_SUITE_P(
    Flags, MessageKeyCountTest,
    ::testing::Values(KeyCountCase{"ToAll", 0, 4, false, false},
                      KeyCountCase{"ToUser", MsgToUser, 5, true, false},
                      KeyCountCase{"ToUserReceived", MsgToUser | MsgReceived, 4, false, false},
                      KeyCountCase{"ToUserDeleted", MsgToUser | MsgDeleted, 6, true, true},
                      KeyCountCase{"ReceivedWithoutToUser", MsgReceived | MsgPrivate, 4, false,
                                   false},
                      KeyCountCase{"Deleted", MsgDeleted | MsgKeep, 5, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvale
