/*
 * Runs MarkReceived on fresh bases on scratch drive X:, with the engine started over a FaultEnv so
 * write failures can be injected into its files. Each test first builds a base with MakeBase,
 * which stores and keys one unreceived message of several sections. It then checks flag and key
 * together with State. The three cases are: marking twice, an index-5 entry under another name,
 * and a failure injected at each successive write to the data file.
 */
#include "msgbase/received_mark.h"

#include <gtest/gtest.h>

#include <optional>

#include <string>
#include <vector>

#include "common/board.h"
#include "common/node_identity.h"
#include "common/testing/engine_session.h"
#include "isam/isam.h"
#include "msgbase/message_check.h"
#include "msgbase/message_schema.h"
#include "platform/fault_env.h"
#include "platform/testing/scratch_drive.h"

namespace corvale {
namespace {

using platform::EnvOp;
using platform::Fault;

class ReceivedMarkTest : public ::testing::Test {
 protected:
  // The session runs over env_, so faults injected into env_ reach the engine's file writes.
  void SetUp() override { ASSERT_TRUE(session_.emplace(&env_).started()); }
  // Faults are cleared before the session ends, so closing down writes normally.
  void TearDown() override {
    env_.ClearFaults();
    session_.reset();
  }

  // A base of conference n holding one unreceived message to JOHN DOE whose
  // text spans several sections; returns its index-5 key.
  std::string MakeBase(MessageBase& base, const std::string& to = "JOHN DOE") {
    EXPECT_TRUE(base.Create(1).ok());
    EXPECT_TRUE(base.Open().ok());
    MessageHeader h;
    h.ToName = to;
    h.FromName = "A";
    h.Subject = "S";
    h.MsgFlags = MsgToUser | MsgPrivate;
    // 2000 bytes of text cannot fit in one record, so the message needs continuation sections.
    std::string text(2000, 'x');
    text += "\r\x1A";
    record_ = base.StoreMessage(&h, std::vector<uint8_t>(text.begin(), text.end())).value();
    EXPECT_TRUE(base.LockForUpdate().ok());
    // Keys are added under the update lock, in the 3.5 forms.
    EXPECT_TRUE(base.AddKeys(record_, MessageKeysOf(h, true)).AllDone());
    base.Unlock();
    EXPECT_TRUE(base.ResyncStatus().ok());
    // The returned key is the one MarkReceived will look up in index 5.
    return NameNumberKey(h.ToName, h.MsgNumber);
  }

  // Whether the message is flagged received, and whether its key is in index 5.
  std::pair<bool, bool> State(MessageBase& base, const std::string& key) {
    StoredMessage m;
    EXPECT_EQ(base.ReadMessage(record_, &m), MessageRead::kOk);
    int32_t found = 0;
    IsamFindKey(base.table(), msgindex::kUnreceived, &found, key);
    // The first value is whether the stored flags carry MsgReceived; the second is whether the key
    // is still found in index 5.
    return {(m.header.MsgFlags & MsgReceived) != 0, IsamStatus.IsamOK};
  }

  platform::testing::ScratchDrive drive_{'X', platform::testing::ScratchCwd::kEnter};
  platform::FaultEnv env_;
  std::optional<testing::EngineSession> session_;
  int32_t record_ = 0;
};

TEST_F(ReceivedMarkTest, MarksOnceThenFindsTheEntryGone) {
  MessageBase base("X:", 1, true);
  const std::string key = MakeBase(base);
  EXPECT_TRUE(base.LockForUpdate().ok());
  int code = 0;
  EXPECT_EQ(MarkReceived(base, key, &code), ReceivedMark::kMarked);
  // Once the first call has removed the entry, looking it up again reports kGone, not a failure.
  EXPECT_EQ(MarkReceived(base, key, &code), ReceivedMark::kGone);
  base.Unlock();
  EXPECT_EQ(State(base, key), std::make_pair(true, false));
  StoredMessage m;
  ASSERT_EQ(base.ReadMessage(record_, &m), MessageRead::kOk);
  EXPECT_EQ(m.header.MsgFlags, MsgToUser | MsgPrivate | MsgReceived);
  base.Close();
  // The check runs on the closed base and must report no problems at all.
  const MessageCheckResult check = CheckMessageBase(drive_.Host("MSG001"));
  for (const auto& p : check.problems) ADD_FAILURE() << p.number << ": " << p.text;
}

TEST_F(ReceivedMarkTest, EntryThatDoesNotDescribeItsMessageIsLeftAlone) {
  MessageBase base("X:", 2, true);
  const std::string key = MakeBase(base);
  // Index 5 names the message under another name.
  const std::string stray = NameNumberKey("SOMEONE ELSE", 1);
  EXPECT_TRUE(base.LockForUpdate().ok());
  IsamAddKey(base.table(), msgindex::kUnreceived, record_, stray);
  ASSERT_TRUE(IsamStatus.IsamOK);
  int code = 0;
  EXPECT_EQ(MarkReceived(base, stray, &code), ReceivedMark::kNotItsKey);
  base.Unlock();
  // The message is still unmarked, and its real key is still in index 5.
  EXPECT_EQ(State(base, key), std::make_pair(false, true));
}

// A write of the record update failing at every point in turn: the message
// ends either unmarked and keyed or marked and out of the index.
TEST_F(ReceivedMarkTest, FailureAtEveryWriteKeepsFlagAndKeyTogether) {
  bool marked = false;
  uint32_t failures = 0;
  // On each pass the first skip writes to the data file go through and the next one fails. The
  // loop ends at the first pass that marks the message, or after 200 passes.
  for (uint32_t skip = 0; !marked && skip < 200; ++skip) {
    SCOPED_TRACE(skip);
    // A new conference on each pass gives fresh files, so no pass inherits an earlier pass's
    // damage.
    const uint16_t conference = static_cast<uint16_t>(10 + skip);
    MessageBase base("X:", conference, true);
    const std::string key = MakeBase(base);
    EXPECT_TRUE(base.LockForUpdate().ok());
    env_.Inject(Fault::Fail(EnvOp::kWrite, platform::kDosGeneralFailure)
                    .OnPath(MessageBaseStem(conference) + ".DAT")
                    .After(skip));
    int code = 0;
    const ReceivedMark result = MarkReceived(base, key, &code);
    env_.ClearFaults();
    // A write failure must show as kFailed; kGone or kNotItsKey here would mean the base was left
    // inconsistent.
    ASSERT_TRUE(result == ReceivedMark::kMarked || result == ReceivedMark::kFailed);
    if (result == ReceivedMark::kFailed) {
      EXPECT_NE(code, 0);
      ++failures;
    }
    marked = result == ReceivedMark::kMarked;
    const auto [received, keyed] = State(base, key);
    // Exactly one of the two holds: flagged received and out of the index, or unflagged and still
    // keyed.
    EXPECT_NE(received, keyed);
    if (marked) {
      EXPECT_TRUE(received);
    }
    base.Unlock();
    base.Close();
  }
  EXPECT_TRUE(marked);
  // More than three passes must fail before success, showing that faults hit writes inside the
  // update and not only around it.
  EXPECT_GT(failures, 3u);  // the update writes its sections one by one
}

}  // namespace
}  // namespace corvale
