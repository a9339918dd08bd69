/*
 * Exercises MessageBase on a fixture's scratch drive with a fault-injecting environment: creating
 * a base and the race between stations creating it, numbering, resync and removal, the status
 * record in a shared base, engine failures with their texts, and reads of damaged or rewritten
 * messages. Tests build messages with the fixture's CreateAndOpen and Store, and CheckMessageBase
 * reports where the files and their indexes disagree.
 */
#include "msgbase/message_base.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "msgbase/message_check.h"
#include "msgbase/testing/message_base_fixture.h"
#include "platform/fault_env.h"
#include "platform/little_endian.h"

namespace corvale {
namespace {

using platform::EnvOp;
using platform::Fault;
using testing::Header, testing::ProblemText, testing::Text;

class MessageBaseTest : public testing::MessageBaseFixture {
 protected:
  // Sets the deleted flag in the stored header under the write lock and adds only the key of the
  // deleted index, with keys made in the 3.5 form (true) whatever kind the base is.
  void MarkDeleted(int32_t record) {
    StoredMessage m;
    ASSERT_EQ(base_.ReadMessage(record, &m), MessageRead::kOk);
    m.header.MsgFlags |= MsgDeleted;
    EXPECT_TRUE(base_.LockForUpdate().ok());
    ASSERT_TRUE(base_.RewriteHeader(record, &m));
    EXPECT_TRUE(base_.AddKeys(record, MessageKeysOf(m.header, true), msgindex::kDeleted).AllDone());
    base_.Unlock();
  }
  // Reads only the header, so the entry carries the flags and keys as stored, which RemoveMessages
  // needs to tell whether the message still counts as active.
  RemovalEntry Removal(int32_t record) {
    StoredMessage m;
    EXPECT_EQ(base_.ReadMessage(record, &m, true), MessageRead::kOk);
    return {record, m.header.MsgFlags, MessageKeysOf(m.header, base_.board_is_35())};
  }
};

TEST_F(MessageBaseTest, NamesAndLabel) {
  EXPECT_EQ(base_.name(), "X:MSG007");
  EXPECT_EQ(base_.label(), "MSG007: ");
  EXPECT_FALSE(base_.Exists().value());
}

TEST_F(MessageBaseTest, NewBaseHoldsOnlyTheStatusRecord) {
  // Conference 0 as a 3.5 base and 999 as the other kind: both ends of the three-digit range.
  for (bool is_35 : {true, false}) {
    MessageBase base("X:", is_35 ? 0 : 999, is_35);
    EXPECT_TRUE(base.Create(12).ok());
    EXPECT_TRUE(base.Exists().value());
    const std::string stem = is_35 ? "MSG000" : "MSG999";
    // Two records: the engine's header record 0 and status record 1 exactly as NewStatusRecord()
    // makes it.
    EXPECT_EQ(drive_.ReadFile(stem + ".DAT").size(), 2 * kMessageRecordLength);
    const std::string dat = drive_.ReadFile(stem + ".DAT");
    MessageStatusRecord fresh = NewStatusRecord();
    EXPECT_EQ(dat.substr(kMessageRecordLength),
              std::string(fresh.bytes.begin(), fresh.bytes.end()));
    for (const char* ext : {".DAT", ".IX", ".DIA"}) {
      // The rename into place leaves no T12 temporary file behind.
      EXPECT_FALSE(Exists(std::string("T12") + (is_35 ? "000" : "999") + ext)) << ext;
    }
    MessageCheckResult check = CheckMessageBase(drive_.Host(stem));
    EXPECT_TRUE(check.Clean()) << ProblemText(check);
    EXPECT_EQ(check.board_is_35, is_35);
    EXPECT_EQ(check.messages, 0u);
    EXPECT_TRUE(base.Open().ok());
    StoredMessage unused;
    // The first message gets number 1 and record 2, the first record after the status record.
    int32_t record = base.StoreMessage(&unused.header, Text("first")).value();
    EXPECT_EQ(unused.header.MsgNumber, 1);
    EXPECT_EQ(record, 2);
  }
}

// Station 2 creates under T2007 after station 1's base is in place, loses the race and must remove
// its own files, including a planted T2007.DIA, while the existing base stays byte for byte; an
// unshared base has no .DIA.
TEST_F(MessageBaseTest, StationThatLosesTheRaceRemovesItsFiles) {
  EXPECT_TRUE(base_.Create(1).ok());
  const std::string dat = drive_.ReadFile("MSG007.DAT");
  const std::string ix = drive_.ReadFile("MSG007.IX");
  drive_.WriteFile("T2007.DIA", "side");  // as a shared create leaves it
  EXPECT_TRUE(base_.Create(2).ok());
  EXPECT_EQ(drive_.ReadFile("MSG007.DAT"), dat);
  EXPECT_EQ(drive_.ReadFile("MSG007.IX"), ix);
  for (const char* name : {"T2007.DAT", "T2007.IX", "T2007.DIA", "T1007.DAT", "T1007.IX"}) {
    EXPECT_FALSE(Exists(name)) << name;
  }
  EXPECT_FALSE(Exists("MSG007.DIA"));
}

TEST_F(MessageBaseTest, NumbersResyncAndRemoval) {
  CreateAndOpen();
  std::vector<int32_t> records;
  for (int i = 1; i <= 5; ++i) {
    records.push_back(Store(Header("Sender", i % 2 ? "ALL" : "John Doe",
                                   "Subject " + std::to_string(i), i % 2 ? 0 : MsgToUser),
                            Text("line " + std::to_string(i))));
  }
  // records[1] holds message 2.
  MarkDeleted(records[1]);
  EXPECT_TRUE(base_.ResyncStatus().ok());
  // Five stored, one marked deleted: ActiveCount 5 − 1 = 4, with numbers 1 to 5.
  EXPECT_EQ(base_.status().ActiveCount(), 4);
  EXPECT_EQ(base_.status().LowestNumber(), 1);
  EXPECT_EQ(base_.status().HighestNumber(), 5);
  MessageCheckResult check = CloseAndCheck();
  EXPECT_TRUE(check.Clean()) << ProblemText(check);
  // The check counts every stored message, the deleted one included.
  EXPECT_EQ(check.messages, 5u);

  // Removing the deleted message 2 leaves ActiveCount alone; message 5 counts.
  EXPECT_TRUE(base_.Open().ok());
  EXPECT_TRUE(base_.LockForUpdate().ok());
  // Message 2 is already marked deleted, so only message 5 lowers ActiveCount: 4 − 1 = 3.
  std::vector<RemovalEntry> removals = {Removal(records[1]), Removal(records[4])};
  EXPECT_EQ(base_.RemoveMessages(removals).value(), 2);
  base_.Unlock();
  EXPECT_EQ(base_.status().ActiveCount(), 3);
  EXPECT_TRUE(base_.ResyncStatus().ok());
  EXPECT_EQ(base_.status().ActiveCount(), 3);
  // Resync only ever raises HighestNumber, so it stays 5 after message 5 is gone and the next
  // number is 6.
  EXPECT_EQ(base_.status().HighestNumber(), 5);
  MessageHeader next = Header("A", "ALL", "next");
  EXPECT_TRUE(base_.StoreMessage(&next, Text("x")).ok());
  EXPECT_EQ(next.MsgNumber, 6);
  // Not keyed yet: the check sees a message without its keys.
  check = CloseAndCheck();
  // StoreMessage stores without keys; keying is the separate AddKeys step.
  EXPECT_NE(ProblemText(check).find("6: key missing from index 1"), std::string::npos)
      << ProblemText(check);
}

TEST_F(MessageBaseTest, HighestNumberSurvivesResyncAfterItsMessageIsRemoved) {
  CreateAndOpen();
  Store(Header("A", "ALL", "one"), Text("1"));
  int32_t second = Store(Header("A", "ALL", "two"), Text("2"));
  EXPECT_TRUE(base_.LockForUpdate().ok());
  std::vector<RemovalEntry> removals = {Removal(second)};
  EXPECT_TRUE(base_.RemoveMessages(removals).ok());
  base_.Unlock();
  EXPECT_TRUE(base_.ResyncStatus().ok());
  // After message 2 is removed the index tops out at 1, yet resync keeps 2, so the next store gets
  // 3 and number 2 is never given twice.
  EXPECT_EQ(base_.status().HighestNumber(), 2);
  MessageHeader h = Header("A", "ALL", "three");
  EXPECT_TRUE(base_.StoreMessage(&h, Text("3")).ok());
  EXPECT_EQ(h.MsgNumber, 3);
}

TEST_F(MessageBaseTest, NoNumberAfter65535) {
  CreateAndOpen();
  EXPECT_TRUE(base_.LockForUpdate().ok());
  // The status must be current before AssignAndStore; the in-memory HighestNumber is then set to
  // 65535 directly, leaving no number to give.
  EXPECT_TRUE(base_.RefreshStatus().ok());
  MessageHeader h = Header("A", "ALL", "S");
  const_cast<MessageStatusRecord&>(base_.status()).SetHighestNumber(65535);
  const Result<int32_t> stored = base_.AssignAndStore(&h, Text("x"));
  base_.Unlock();
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.failure().kind, Failure::Kind::kFatal);
  EXPECT_EQ(stored.failure().code, 500);
  // The conference appears in the text as three digits.
  EXPECT_EQ(stored.failure().text,
            "Highest possible message number has been reached in conference 007");
}

TEST_F(MessageBaseTest, EngineFailuresAreReturnedWithTheirTextsAndCodes) {
  struct Case {
    const char* text;
    Fault fault;
    std::function<Status(MessageBase&)> step;
  };
  // A denied create of the station's temporary file, a failed write to the data file while
  // storing, and two short reads of the data file while resyncing, since one short read is retried
  // after a wait.
  const Case cases[] = {
      {"Unable to create conference 007 message database",
       Fault::Fail(EnvOp::kCreate, platform::kDosAccessDenied).OnPath("T1007"),
       [](MessageBase& b) { return b.Create(1); }},
      {"Error adding a new message in conference 007",
       Fault::Fail(EnvOp::kWrite, platform::kDosGeneralFailure).OnPath("MSG007.DAT"),
       [](MessageBase& b) {
         MessageHeader h = Header("A", "ALL", "S");
         return b.StoreMessage(&h, Text("x")).status();
       }},
      {"BTree Isam Error", Fault::Short(EnvOp::kRead, 10).OnPath("MSG007.DAT").Times(2),
       [](MessageBase& b) { return b.ResyncStatus(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A failed create can leave no base, so the next case creates one again.
    if (!base_.Exists().value()) CreateAndOpen();
    env_.Inject(c.fault);
    const Status status = c.step(base_);
    env_.ClearFaults();
    // As the exit handler's engine stop does after a failure.
    base_.Unlock();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.failure().kind, Failure::Kind::kFatal);
    EXPECT_EQ(status.failure().text, c.text);
    // Codes of 10000 and above are the engine's own here.
    EXPECT_GE(status.failure().code, 10000);  // the engine's code
  }
}

TEST_F(MessageBaseTest, ShortStatusReadIsTriedOnceMoreAfterAWait) {
  CreateAndOpen();
  Store(Header("A", "ALL", "S"), Text("x"));
  env_.ResetCounts();
  // One short read only: the resync waits once, reads again and succeeds.
  env_.Inject(Fault::Short(EnvOp::kRead, 10).OnPath("MSG007.DAT"));
  EXPECT_TRUE(base_.ResyncStatus().ok());
  ASSERT_EQ(env_.Sleeps().size(), 1u);
  // The single wait lies between 500 and 999.
  EXPECT_GE(env_.Sleeps()[0], 500u);
  EXPECT_LE(env_.Sleeps()[0], 999u);
  EXPECT_EQ(base_.status().HighestNumber(), 1);
}

// In a shared base the status record is the stations' point of agreement: each
// store reads it again under the lock and writes it back at once.
class SharedMessageBaseTest : public MessageBaseTest {
 protected:
  void SetUp() override {
    testing::EngineSessionOptions options;
    // A non-zero network kind makes Open open the table shared.
    options.network_kind = 2;
    ASSERT_TRUE(session_.emplace(&env_, options).started());
  }
  // The status record's HighestNumber as the data file holds it.
  static constexpr size_t kHighestOnDisk =
      kStatusRecordNumber * kMessageRecordLength + status_record::kHighestNumber;
  // Reads the HighestNumber field straight from the data file at byte 512 + 6 = 518, without the
  // engine.
  uint16_t HighestOnDisk() {
    const std::string dat = drive_.ReadFile("MSG007.DAT");
    return platform::GetU16(reinterpret_cast<const uint8_t*>(dat.data()) + kHighestOnDisk);
  }
  // Rewrites that field in the file, as another station's store would.
  void SetHighestOnDisk(uint16_t highest) {
    std::string dat = drive_.ReadFile("MSG007.DAT");
    platform::PutU16(reinterpret_cast<uint8_t*>(dat.data()) + kHighestOnDisk, highest);
    drive_.WriteFile("MSG007.DAT", dat);
  }
};

TEST_F(SharedMessageBaseTest, EveryStoreRereadsAndWritesTheStatusRecord) {
  CreateAndOpen();
  ASSERT_TRUE(IsamIsShared(base_.table()));
  // A shared base has the .DIA side file; the unshared one in the race test has none.
  EXPECT_TRUE(Exists("MSG007.DIA"));
  Store(Header("A", "ALL", "one"), Text("1"));
  EXPECT_EQ(HighestOnDisk(), 1);
  // Another station has numbered up to 40 meanwhile.
  SetHighestOnDisk(40);
  // The store reads record 1 again under the lock, so it sees 40 and gives 41, then writes 41 back
  // at once.
  MessageHeader h = Header("A", "ALL", "two");
  EXPECT_TRUE(base_.StoreMessage(&h, Text("2")).ok());
  EXPECT_EQ(h.MsgNumber, 41);
  EXPECT_EQ(HighestOnDisk(), 41);
}

// ---- reading and rewriting ---------------------------------------------------------------

TEST_F(MessageBaseTest, DamagedMessagesReadAsBadNeverBeyondTheirBytes) {
  CreateAndOpen();
  // 1500 bytes of text make the stored message far longer than one 512-byte record.
  const std::vector<uint8_t> long_text = Text(std::string(1500, 'L'));
  int32_t good = Store(Header("A", "ALL", "S"), long_text);
  StoredMessage m;
  ASSERT_EQ(base_.ReadMessage(good, &m), MessageRead::kOk);
  EXPECT_EQ(std::vector<uint8_t>(m.Text().begin(), m.Text().end()), long_text);

  // TextLength beyond the stored bytes.
  m.header.TextLength = 12000;
  // A TextLength of 12000 reaches well past the roughly 1750 bytes stored.
  EXPECT_TRUE(base_.LockForUpdate().ok());
  ASSERT_TRUE(base_.RewriteHeader(good, &m));
  base_.Unlock();
  StoredMessage again;
  EXPECT_EQ(base_.ReadMessage(good, &again), MessageRead::kTextBeyondRecord);
  // Text() stays within the stored bytes, so it still holds the 1500 bytes written.
  EXPECT_EQ(again.Text().size(), long_text.size());  // never past the bytes
  // A header-only read ignores TextLength: kOk and exactly the header's bytes.
  EXPECT_EQ(base_.ReadMessage(good, &again, true), MessageRead::kOk);
  EXPECT_EQ(again.bytes.size(), msghdr::kSize);

  // A record shorter than a header.
  int32_t stub = 0;
  EXPECT_TRUE(base_.LockForUpdate().ok());
  // A 100-byte record added straight through the engine, shorter than any header.
  IsamAddVarRecord(base_.table(), &stub, std::vector<uint8_t>(100, 7));
  base_.Unlock();
  EXPECT_EQ(base_.ReadMessage(stub, &again), MessageRead::kTooShort);
  EXPECT_EQ(base_.ReadMessage(stub, &again, true), MessageRead::kTooShort);
  EXPECT_TRUE(again.Text().empty());
  // No record 1000 exists, so the engine's failure shows as kEngineError.
  EXPECT_EQ(base_.ReadMessage(1000, &again), MessageRead::kEngineError);
}

TEST_F(MessageBaseTest, RewrittenHeaderKeepsEveryOtherByte) {
  CreateAndOpen();
  MessageHeader h = Header("A", "John Doe", "S", MsgToUser);
  // A reserved byte the board may use, between TextLength and the origin tag.
  h.raw[msghdr::kTextLength + 7] = 0x5A;
  // The text ends with CR and 0xFF, so its last bytes must come back unchanged as well.
  const std::vector<uint8_t> text = Text(std::string(700, 'T') + "\r\xff");
  int32_t record = Store(h, text);
  StoredMessage m;
  ASSERT_EQ(base_.ReadMessage(record, &m), MessageRead::kOk);
  const std::vector<uint8_t> before = m.bytes;
  m.header.MsgFlags |= MsgReceived;
  EXPECT_TRUE(base_.LockForUpdate().ok());
  ASSERT_TRUE(base_.RewriteHeader(record, &m));
  base_.Unlock();
  StoredMessage after;
  ASSERT_EQ(base_.ReadMessage(record, &after), MessageRead::kOk);
  ASSERT_EQ(after.bytes.size(), before.size());
  // Every byte but the flags byte must match what was read before the rewrite.
  for (size_t i = 0; i < before.size(); ++i) {
    if (i == msghdr::kMsgFlags) continue;
    ASSERT_EQ(after.bytes[i], before[i]) << i;
  }
  EXPECT_EQ(after.header.MsgFlags, MsgToUser | MsgReceived);
}

}  // namespace
}  // namespace corvale
