#include "msgbase/message_cursor.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "common/keys.h"
#include "isam/isam.h"
#include "msgbase/testing/message_base_fixture.h"
#include "platform/process.h"

namespace corvale {
namespace {

using testing::Header, testing::Text;

// Far more steps than any walk below needs: a walk that takes them goes
// round for ever.
constexpr int kStepLimit = 100;

class MessageCursorTest : public testing::MessageBaseFixture {
 protected:
  void TearDown() override {
    platform::ForgetTerminationRequest();
    MessageBaseFixture::TearDown();
  }

  // Messages 1 to 6: to JOHN DOE (unreceived) all but 2 and 5, which go to ALL.
  void StoreMailbox() {
    CreateAndOpen();
    for (int i = 1; i <= 6; ++i) {
      const bool personal = i != 2 && i != 5;
      records_.push_back(Store(
          Header("A", personal ? "John Doe" : "ALL", "S", personal ? MsgToUser : 0), Text("x")));
    }
  }

  // Every step of cursor with what the caller does at it; the numbers met.
  std::vector<uint16_t> Walk(MessageCursor& cursor, const std::function<void()>& at_each = {}) {
    std::vector<uint16_t> numbers;
    for (int steps = 0; steps < kStepLimit; ++steps) {
      const Result<bool> found = cursor.Next();
      EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.failure().text);
      if (!found.ok() || !found.value()) return numbers;
      numbers.push_back(cursor.number());
      if (at_each) at_each();
    }
    ADD_FAILURE() << "the walk did not end";
    return numbers;
  }

  std::vector<int32_t> records_;
};

TEST_F(MessageCursorTest, WalksTheNumberIndexFromTheStartEitherWay) {
  StoreMailbox();
  EXPECT_TRUE(base_.LockForReading().ok());
  for (const auto moves :
       {MessageCursor::Moves::kAlongTheIndex, MessageCursor::Moves::kSearchEachStep}) {
    MessageCursor from_three = MessageCursor::ByNumber(base_, 3, moves);
    EXPECT_EQ(Walk(from_three), (std::vector<uint16_t>{3, 4, 5, 6}));
    MessageCursor past_the_end = MessageCursor::ByNumber(base_, 7, moves);
    EXPECT_EQ(Walk(past_the_end), std::vector<uint16_t>{});
  }
  base_.Unlock();
}

// Index-5 entries the walker leaves in place (ones that do not describe their
// message) are passed, each once, and the walk ends.
TEST_F(MessageCursorTest, EntriesLeftInPlaceArePassedOnce) {
  StoreMailbox();
  EXPECT_TRUE(base_.LockForUpdate().ok());
  // Message 2 (to ALL) keyed as JOHN DOE's number 2.
  IsamAddKey(base_.table(), msgindex::kUnreceived, records_[1], NameNumberKey("JOHN DOE", 2));
  ASSERT_TRUE(IsamStatus.IsamOK);
  const std::string name_key = PackNameKey("JOHN DOE");
  std::vector<std::string> names;
  MessageCursor cursor = MessageCursor::Unreceived(base_, name_key, 0);
  const std::vector<uint16_t> numbers =
      Walk(cursor, [&] { names.emplace_back(cursor.name_part()); });
  base_.Unlock();
  EXPECT_EQ(numbers, (std::vector<uint16_t>{1, 2, 3, 4, 6}));
  for (const std::string& name : names) EXPECT_EQ(name, name_key);
}

// A walk that removes each entry it meets goes on with the next one.
TEST_F(MessageCursorTest, EntriesRemovedOnTheWayDoNotStopTheWalk) {
  StoreMailbox();
  EXPECT_TRUE(base_.LockForUpdate().ok());
  MessageCursor cursor = MessageCursor::Unreceived(base_, PackNameKey("JOHN DOE"), 3);
  const std::vector<uint16_t> numbers = Walk(cursor, [&] {
    IsamDeleteKey(base_.table(), msgindex::kUnreceived, cursor.record(), cursor.key());
    ASSERT_TRUE(IsamStatus.IsamOK);
  });
  base_.Unlock();
  EXPECT_EQ(numbers, (std::vector<uint16_t>{3, 4, 6}));
}

TEST_F(MessageCursorTest, TheLastNumberEndsTheWalk) {
  CreateAndOpen();
  EXPECT_TRUE(base_.LockForUpdate().ok());
  EXPECT_TRUE(base_.RefreshStatus().ok());
  const_cast<MessageStatusRecord&>(base_.status()).SetHighestNumber(65534);
  EXPECT_TRUE(base_.WriteStatus().ok());
  base_.Unlock();
  Store(Header("A", "ALL", "S"), Text("x"));
  MessageCursor cursor =
      MessageCursor::ByNumber(base_, 65535, MessageCursor::Moves::kSearchEachStep);
  EXPECT_FALSE(cursor.Exhausted());
  ASSERT_TRUE(cursor.Next().value());
  EXPECT_EQ(cursor.number(), 65535);
  EXPECT_TRUE(cursor.Exhausted());
  EXPECT_FALSE(cursor.Next().value());
}

TEST_F(MessageCursorTest, EveryStepIsASafePoint) {
  StoreMailbox();
  MessageCursor cursor = MessageCursor::ByNumber(base_, 0, MessageCursor::Moves::kAlongTheIndex);
  ASSERT_TRUE(cursor.Next().value());
  platform::RaiseTerminationRequest(SIGTERM);
  const Result<bool> next = cursor.Next();
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.failure().text, "Terminated by SIGTERM.");
  EXPECT_EQ(next.failure().code, 255);
}

}  // namespace
}  // namespace corvale
