#include "msgbase/message_base.h"

#include <gtest/gtest.h>

#include <optional>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/board.h"
#include "common/day_number.h"
#include "common/frame.h"
#include "common/keys.h"
#include "common/node_identity.h"
#include "isam/isam.h"
#include "isam/layout.h"
#include "msgbase/message_check.h"
#include "msgbase/message_listing.h"
#include "platform/fault_env.h"
#include "platform/testing/case_name.h"
#include "platform/testing/scratch_drive.h"
#include "common/testing/engine_session.h"

namespace corvale {
namespace {

using platform::EnvOp;
using platform::Fault;
using platform::testing::PrintTo;

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

MessageHeader Header(std::string from, std::string to, std::string subject, uint16_t flags = 0) {
  MessageHeader h;
  h.FromName = std::move(from);
  h.ToName = std::move(to);
  h.Subject = std::move(subject);
  h.MsgFlags = flags;
  h.DateWritten = 35000;
  h.TimeWritten = 3600 + 60 + 1;
  return h;
}

std::vector<uint8_t> Text(std::string lines) {
  lines += "\r\x1a";
  return std::vector<uint8_t>(lines.begin(), lines.end());
}

// ---- schema --------------------------------------------------------------------------

TEST(MessageSchemaTest, IndexFourFollowsTheBoardVersion) {
  const std::vector<int> lengths_35 = {2, 21, 21, 21, 21, 2};
  const std::vector<int> lengths_30 = {2, 21, 21, 4, 21, 2};
  for (bool is_35 : {true, false}) {
    IsamKeyDescs descs = MessageIndexDescs(is_35);
    for (int k = 1; k <= kMessageIndexCount; ++k) {
      EXPECT_EQ(descs[k - 1].key_length, (is_35 ? lengths_35 : lengths_30)[k - 1]) << k;
      EXPECT_EQ(descs[k - 1].duplicates, 0) << k;
    }
    EXPECT_EQ(descs[kMessageIndexCount].key_length, 0);
  }
}

TEST(MessageSchemaTest, KeyForms) {
  MessageHeader h = Header("john doe", "AB", "Hello", MsgToUser);
  h.MsgNumber = 258;
  EXPECT_EQ(MessageKey(1, h, true), Bytes({1, 2}));
  EXPECT_EQ(MessageKey(2, h, true), PackNameKey("JOHN DOE") + Bytes({1, 2}));
  EXPECT_EQ(MessageKey(3, h, true), Bytes({0x86, 0x20}) + std::string(17, '\0') + Bytes({1, 2}));
  EXPECT_EQ(MessageKey(5, h, true), MessageKey(3, h, true));
  EXPECT_EQ(MessageKey(4, h, true), PackNameKey("Hello") + Bytes({1, 2}));
  h.MsgNumber = 12;
  EXPECT_EQ(MessageKey(4, h, false), Bytes({0, 12, 0, 0}));
  h.ReferenceNumber = 7;
  EXPECT_EQ(MessageKey(4, h, false), Bytes({0, 7, 0, 12}));
  EXPECT_EQ(MessageKey(6, h, false), Bytes({0, 12}));
}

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
  for (int k = 1; k <= 4; ++k) EXPECT_TRUE(keys.Has(k));
  EXPECT_EQ(keys.Has(5), c.unreceived);
  EXPECT_EQ(keys.Has(6), c.deleted);
}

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

// ---- the base ------------------------------------------------------------------------------

class MessageBaseTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(session_.emplace(&env_).started()); }
  void TearDown() override {
    base_.Close();
    env_.ClearFaults();
    session_.reset();
  }

  // A frame without a memory check: the engine holds most of the budget.
  static void StartRun() {
    static char name[] = "mxrsync";
    char* argv[] = {name, nullptr};
    StartProgram(ProgramId::kMxrSync, 1, argv);
  }
  std::string Log() { return drive_.ReadFile("MXR.LOG"); }
  bool Exists(const std::string& name) const {
    return std::filesystem::exists(drive_.Host(name));
  }

  void CreateAndOpen() {
    base_.Create(1);
    base_.Open();
  }
  // Stores under the lock, keys at once.
  int32_t Store(MessageHeader h, const std::vector<uint8_t>& text) {
    int32_t record = base_.StoreMessage(&h, text);
    base_.LockForUpdate();
    KeyResults results = base_.AddKeys(record, MessageKeysOf(h, base_.board_is_35()));
    base_.Unlock();
    EXPECT_TRUE(results.AllDone());
    return record;
  }
  void MarkDeleted(int32_t record) {
    StoredMessage m;
    ASSERT_EQ(base_.ReadMessage(record, &m), MessageRead::kOk);
    m.header.MsgFlags |= MsgDeleted;
    base_.LockForUpdate();
    ASSERT_TRUE(base_.RewriteHeader(record, &m));
    EXPECT_TRUE(base_.AddKeys(record, MessageKeysOf(m.header, true), msgindex::kDeleted).AllDone());
    base_.Unlock();
  }
  RemovalEntry Removal(int32_t record) {
    StoredMessage m;
    EXPECT_EQ(base_.ReadMessage(record, &m, true), MessageRead::kOk);
    return {record, m.header.MsgFlags, MessageKeysOf(m.header, base_.board_is_35())};
  }
  // Closes the base and checks it.
  MessageCheckResult CloseAndCheck() {
    base_.Close();
    return CheckMessageBase(drive_.Host("MSG007"));
  }
  static std::string ProblemText(const MessageCheckResult& r) {
    std::string text;
    for (const MessageProblem& p : r.problems) {
      text += std::to_string(p.number) + ": " + p.text + "\n";
    }
    return text;
  }

  platform::testing::ScratchDrive drive_{'X', platform::testing::ScratchCwd::kEnter};
  platform::FaultEnv env_;
  std::optional<testing::EngineSession> session_;
  MessageBase base_{"X:", 7, true};
};

TEST_F(MessageBaseTest, NamesAndLabel) {
  EXPECT_EQ(base_.name(), "X:MSG007");
  EXPECT_EQ(base_.label(), "MSG007: ");
  EXPECT_FALSE(base_.Exists());
}

TEST_F(MessageBaseTest, NewBaseHoldsOnlyTheStatusRecord) {
  for (bool is_35 : {true, false}) {
    MessageBase base("X:", is_35 ? 0 : 999, is_35);
    base.Create(12);
    EXPECT_TRUE(base.Exists());
    const std::string stem = is_35 ? "MSG000" : "MSG999";
    EXPECT_EQ(drive_.ReadFile(stem + ".DAT").size(), 2 * kMessageRecordLength);
    const std::string dat = drive_.ReadFile(stem + ".DAT");
    MessageStatusRecord fresh = NewStatusRecord();
    EXPECT_EQ(dat.substr(kMessageRecordLength),
              std::string(fresh.bytes.begin(), fresh.bytes.end()));
    for (const char* ext : {".DAT", ".IX", ".DIA"}) {
      EXPECT_FALSE(Exists(std::string("T12") + (is_35 ? "000" : "999") + ext)) << ext;
    }
    MessageCheckResult check = CheckMessageBase(drive_.Host(stem));
    EXPECT_TRUE(check.Clean()) << ProblemText(check);
    EXPECT_EQ(check.board_is_35, is_35);
    EXPECT_EQ(check.messages, 0u);
    base.Open();
    StoredMessage unused;
    int32_t record = base.StoreMessage(&unused.header, Text("first"));
    EXPECT_EQ(unused.header.MsgNumber, 1);
    EXPECT_EQ(record, 2);
  }
}

TEST_F(MessageBaseTest, StationThatLosesTheRaceRemovesItsFiles) {
  base_.Create(1);
  const std::string dat = drive_.ReadFile("MSG007.DAT");
  const std::string ix = drive_.ReadFile("MSG007.IX");
  drive_.WriteFile("T2007.DIA", "side");  // as a shared create leaves it
  base_.Create(2);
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
    records.push_back(Store(Header("Sender", i % 2 ? "ALL" : "John Doe", "Subject " +
                                   std::to_string(i), i % 2 ? 0 : MsgToUser),
                            Text("line " + std::to_string(i))));
  }
  MarkDeleted(records[1]);
  base_.ResyncStatus();
  EXPECT_EQ(base_.status().ActiveCount(), 4);
  EXPECT_EQ(base_.status().LowestNumber(), 1);
  EXPECT_EQ(base_.status().HighestNumber(), 5);
  MessageCheckResult check = CloseAndCheck();
  EXPECT_TRUE(check.Clean()) << ProblemText(check);
  EXPECT_EQ(check.messages, 5u);

  // Removing the deleted message 2 leaves ActiveCount alone; message 5 counts.
  base_.Open();
  base_.LockForUpdate();
  std::vector<RemovalEntry> removals = {Removal(records[1]), Removal(records[4])};
  EXPECT_EQ(base_.RemoveMessages(removals), 2);
  base_.Unlock();
  EXPECT_EQ(base_.status().ActiveCount(), 3);
  base_.ResyncStatus();
  EXPECT_EQ(base_.status().ActiveCount(), 3);
  EXPECT_EQ(base_.status().HighestNumber(), 5);
  MessageHeader next = Header("A", "ALL", "next");
  base_.StoreMessage(&next, Text("x"));
  EXPECT_EQ(next.MsgNumber, 6);
  // Not keyed yet: the check sees a message without its keys.
  check = CloseAndCheck();
  EXPECT_NE(ProblemText(check).find("6: key missing from index 1"), std::string::npos)
      << ProblemText(check);
}

TEST_F(MessageBaseTest, HighestNumberSurvivesResyncAfterItsMessageIsRemoved) {
  CreateAndOpen();
  Store(Header("A", "ALL", "one"), Text("1"));
  int32_t second = Store(Header("A", "ALL", "two"), Text("2"));
  base_.LockForUpdate();
  std::vector<RemovalEntry> removals = {Removal(second)};
  base_.RemoveMessages(removals);
  base_.Unlock();
  base_.ResyncStatus();
  EXPECT_EQ(base_.status().HighestNumber(), 2);
  MessageHeader h = Header("A", "ALL", "three");
  base_.StoreMessage(&h, Text("3"));
  EXPECT_EQ(h.MsgNumber, 3);
}

TEST_F(MessageBaseTest, NoNumberAfter65535) {
  CreateAndOpen();
  base_.LockForUpdate();
  base_.RefreshStatus();
  MessageHeader h = Header("A", "ALL", "S");
  EXPECT_EXIT(
      {
        StartRun();
        const_cast<MessageStatusRecord&>(base_.status()).SetHighestNumber(65535);
        base_.AssignAndStore(&h, Text("x"));
      },
      ::testing::ExitedWithCode(500 & 0xFF), "");
  EXPECT_NE(Log().find("Highest possible message number has been reached in conference 007"),
            std::string::npos)
      << Log();
}

TEST_F(MessageBaseTest, EngineFailuresEndTheRunWithTheirTexts) {
  struct Case {
    const char* text;
    Fault fault;
    std::function<void(MessageBase&)> step;
  };
  const Case cases[] = {
      {"Unable to create conference 007 message database",
       Fault::Fail(EnvOp::kCreate, platform::kDosAccessDenied).OnPath("T1007"),
       [](MessageBase& b) { b.Create(1); }},
      {"Error adding a new message in conference 007",
       Fault::Fail(EnvOp::kWrite, platform::kDosGeneralFailure).OnPath("MSG007.DAT"),
       [](MessageBase& b) {
         MessageHeader h = Header("A", "ALL", "S");
         b.StoreMessage(&h, Text("x"));
       }},
      {"BTree Isam Error", Fault::Short(EnvOp::kRead, 10).OnPath("MSG007.DAT").Times(2),
       [](MessageBase& b) { b.ResyncStatus(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (!base_.Exists()) CreateAndOpen();
    drive_.WriteFile("MXR.LOG", "");
    EXPECT_EXIT(
        {
          StartRun();
          env_.Inject(c.fault);
          c.step(base_);
        },
        [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }, "");
    EXPECT_NE(Log().find(c.text), std::string::npos) << Log();
  }
}

TEST_F(MessageBaseTest, ShortStatusReadIsTriedOnceMoreAfterAWait) {
  CreateAndOpen();
  Store(Header("A", "ALL", "S"), Text("x"));
  env_.ResetCounts();
  env_.Inject(Fault::Short(EnvOp::kRead, 10).OnPath("MSG007.DAT"));
  base_.ResyncStatus();
  ASSERT_EQ(env_.Sleeps().size(), 1u);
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
    options.network_kind = 2;
    ASSERT_TRUE(session_.emplace(&env_, options).started());
  }
  uint16_t HighestOnDisk() {
    const std::string dat = drive_.ReadFile("MSG007.DAT");
    return static_cast<uint16_t>(static_cast<uint8_t>(dat[512 + 6]) |
                                 (static_cast<uint8_t>(dat[512 + 7]) << 8));
  }
};

TEST_F(SharedMessageBaseTest, EveryStoreRereadsAndWritesTheStatusRecord) {
  CreateAndOpen();
  ASSERT_TRUE(IsamIsShared(base_.table()));
  EXPECT_TRUE(Exists("MSG007.DIA"));
  Store(Header("A", "ALL", "one"), Text("1"));
  EXPECT_EQ(HighestOnDisk(), 1);
  // Another station has numbered up to 40 meanwhile.
  std::string dat = drive_.ReadFile("MSG007.DAT");
  dat[512 + 6] = 40;
  drive_.WriteFile("MSG007.DAT", dat);
  MessageHeader h = Header("A", "ALL", "two");
  base_.StoreMessage(&h, Text("2"));
  EXPECT_EQ(h.MsgNumber, 41);
  EXPECT_EQ(HighestOnDisk(), 41);
}

// ---- reading and rewriting ---------------------------------------------------------------

TEST_F(MessageBaseTest, DamagedMessagesReadAsBadNeverBeyondTheirBytes) {
  CreateAndOpen();
  const std::vector<uint8_t> long_text = Text(std::string(1500, 'L'));
  int32_t good = Store(Header("A", "ALL", "S"), long_text);
  StoredMessage m;
  ASSERT_EQ(base_.ReadMessage(good, &m), MessageRead::kOk);
  EXPECT_EQ(std::vector<uint8_t>(m.Text().begin(), m.Text().end()), long_text);

  // TextLength beyond the stored bytes.
  m.header.TextLength = 12000;
  base_.LockForUpdate();
  ASSERT_TRUE(base_.RewriteHeader(good, &m));
  base_.Unlock();
  StoredMessage again;
  EXPECT_EQ(base_.ReadMessage(good, &again), MessageRead::kTextBeyondRecord);
  EXPECT_EQ(again.Text().size(), long_text.size());  // never past the bytes
  EXPECT_EQ(base_.ReadMessage(good, &again, true), MessageRead::kOk);
  EXPECT_EQ(again.bytes.size(), msghdr::kSize);

  // A record shorter than a header.
  int32_t stub = 0;
  base_.LockForUpdate();
  IsamAddVarRecord(base_.table(), &stub, std::vector<uint8_t>(100, 7));
  base_.Unlock();
  EXPECT_EQ(base_.ReadMessage(stub, &again), MessageRead::kTooShort);
  EXPECT_EQ(base_.ReadMessage(stub, &again, true), MessageRead::kTooShort);
  EXPECT_TRUE(again.Text().empty());
  EXPECT_EQ(base_.ReadMessage(1000, &again), MessageRead::kEngineError);
}

TEST_F(MessageBaseTest, RewrittenHeaderKeepsEveryOtherByte) {
  CreateAndOpen();
  MessageHeader h = Header("A", "John Doe", "S", MsgToUser);
  h.raw[200] = 0x5A;  // reserved bytes the board may use
  const std::vector<uint8_t> text = Text(std::string(700, 'T') + "\r\xff");
  int32_t record = Store(h, text);
  StoredMessage m;
  ASSERT_EQ(base_.ReadMessage(record, &m), MessageRead::kOk);
  const std::vector<uint8_t> before = m.bytes;
  m.header.MsgFlags |= MsgReceived;
  base_.LockForUpdate();
  ASSERT_TRUE(base_.RewriteHeader(record, &m));
  base_.Unlock();
  StoredMessage after;
  ASSERT_EQ(base_.ReadMessage(record, &after), MessageRead::kOk);
  ASSERT_EQ(after.bytes.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    if (i == msghdr::kMsgFlags) continue;
    ASSERT_EQ(after.bytes[i], before[i]) << i;
  }
  EXPECT_EQ(after.header.MsgFlags, MsgToUser | MsgReceived);
}

// ---- the consistency check ----------------------------------------------------------------

struct DamageCase {
  const char* name;
  std::function<void(MessageBase&, const std::vector<int32_t>&)> damage;
  uint16_t number;       // message the problem names (0: none)
  const char* expected;  // part of its text
};

class MessageCheckTest : public MessageBaseTest,
                         public ::testing::WithParamInterface<DamageCase> {};

TEST_P(MessageCheckTest, ProblemIsReportedWithTheMessageNumber) {
  CreateAndOpen();
  std::vector<int32_t> records = {
      Store(Header("A", "John Doe", "one", MsgToUser), Text("1")),
      Store(Header("B", "ALL", "two"), Text(std::string(2000, 'x'))),
      Store(Header("C", "Jane", "three", MsgToUser | MsgReceived), Text("3")),
  };
  base_.ResyncStatus();
  base_.LockForUpdate();
  GetParam().damage(base_, records);
  base_.Unlock();
  MessageCheckResult check = CloseAndCheck();
  ASSERT_TRUE(check.opened);
  bool found = false;
  for (const MessageProblem& p : check.problems) {
    found |= p.number == GetParam().number && p.text.find(GetParam().expected) != std::string::npos;
  }
  EXPECT_TRUE(found) << ProblemText(check);
}

StoredMessage ReadWhole(MessageBase& b, int32_t record) {
  StoredMessage m;
  EXPECT_EQ(b.ReadMessage(record, &m), MessageRead::kOk);
  return m;
}

// Damage: one field of the status record written with value.
auto StatusWith(void (MessageStatusRecord::*set)(uint16_t), uint16_t value) {
  return [set, value](MessageBase& b, const std::vector<int32_t>&) {
    MessageStatusRecord s = b.status();
    (s.*set)(value);
    IsamWriteRecord(b.table(), kStatusRecordNumber, s.bytes);
  };
}

const DamageCase kDamageCases[] = {
    {"MissingKey",
     [](MessageBase& b, const std::vector<int32_t>& r) {
       IsamDeleteKey(b.table(), 5, r[0], MessageKey(5, ReadWhole(b, r[0]).header, true));
     },
     1, "key missing from index 5"},
    {"ExtraKey",
     [](MessageBase& b, const std::vector<int32_t>& r) {
       IsamAddKey(b.table(), 6, r[1], WordToKey(2));
     },
     2, "extra key in index 6"},
    {"KeyOfAnotherMessage",
     [](MessageBase& b, const std::vector<int32_t>& r) {
       IsamDeleteKey(b.table(), 2, r[2], MessageKey(2, ReadWhole(b, r[2]).header, true));
       IsamAddKey(b.table(), 2, r[0], MessageKey(2, ReadWhole(b, r[2]).header, true));
     },
     1, "extra key in index 2"},
    {"KeyOnAContinuationSection",
     [](MessageBase& b, const std::vector<int32_t>& r) {
       // The long message's sections were added last first: its first
       // continuation is the record before its first section.
       IsamAddKey(b.table(), 1, r[1] - 1, WordToKey(40));
     },
     40, "not a message's first section"},
    {"ActiveCountWrong", StatusWith(&MessageStatusRecord::SetActiveCount, 9), 0,
     "ActiveCount 9"},
    {"HighestNumberBelowTheKeys", StatusWith(&MessageStatusRecord::SetHighestNumber, 2), 3,
     "HighestNumber 2"},
    {"LowestNumberWrong", StatusWith(&MessageStatusRecord::SetLowestNumber, 2), 1,
     "LowestNumber 2"},
    {"TextLengthDisagrees",
     [](MessageBase& b, const std::vector<int32_t>& r) {
       StoredMessage m = ReadWhole(b, r[2]);
       m.header.TextLength = 2;
       b.RewriteHeader(r[2], &m);
     },
     3, "TextLength 2 but 3 text bytes"},
    {"TextWithoutEnd",
     [](MessageBase& b, const std::vector<int32_t>& r) {
       StoredMessage m = ReadWhole(b, r[0]);
       m.bytes.back() = 'x';
       b.RewriteHeader(r[0], &m);
     },
     1, "does not end with CR ^Z"},
    {"DeletedFlagWithoutItsKey",
     [](MessageBase& b, const std::vector<int32_t>& r) {
       StoredMessage m = ReadWhole(b, r[1]);
       m.header.MsgFlags |= MsgDeleted;
       b.RewriteHeader(r[1], &m);
     },
     2, "key missing from index 6"},
    {"ReceivedButStillUnreceivedKey",
     [](MessageBase& b, const std::vector<int32_t>& r) {
       StoredMessage m = ReadWhole(b, r[0]);
       m.header.MsgFlags |= MsgReceived;
       b.RewriteHeader(r[0], &m);
     },
     1, "extra key in index 5"},
};

INSTANTIATE_TEST_SUITE_P(Damage, MessageCheckTest, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A data header that counts more records than the file holds: the check says
// so and goes on over the records that are there.
TEST_F(MessageBaseTest, CheckStopsAtTheRecordsTheFileHolds) {
  CreateAndOpen();
  Store(Header("A", "John Doe", "one", MsgToUser), Text("1"));
  Store(Header("B", "ALL", "two"), Text(std::string(2000, 'x')));
  base_.ResyncStatus();
  base_.Close();
  std::string data = drive_.ReadFile("MSG007.DAT");
  const size_t held = data.size() / kMessageRecordLength - 1;
  isam::layout::PutI32(reinterpret_cast<uint8_t*>(data.data()) + isam::layout::kDataUsed,
                       std::numeric_limits<int32_t>::max());
  drive_.WriteFile("MSG007.DAT", data);

  const MessageCheckResult check = CheckMessageBase(drive_.Host("MSG007"));
  ASSERT_TRUE(check.opened);
  EXPECT_EQ(check.messages, 2u);
  EXPECT_EQ(check.highest, 2);
  const std::string problems = ProblemText(check);
  EXPECT_NE(problems.find("0: the data header counts 2147483647 records, the file holds " +
                          std::to_string(held) + "\n"),
            std::string::npos)
      << problems;
  for (const MessageProblem& p : check.problems) EXPECT_EQ(p.number, 0) << problems;
}

// ---- listing -------------------------------------------------------------------------------

TEST(MessageListingTest, ReadableForm) {
  StoredMessage m;
  m.header = Header("John Doe", "ALL", "Hi", MsgPrivate | MsgKeep | 0x8000);
  m.header.MsgNumber = 12;
  m.header.DateWritten = DayNumber(1996, 3, 15);
  std::string text = "one\rtwo\x01\r\x1a";
  m.header.TextLength = static_cast<uint16_t>(text.size());
  m.bytes.assign(msghdr::kSize, 0);
  m.bytes.insert(m.bytes.end(), text.begin(), text.end());
  EXPECT_EQ(FormatMessage(m),
            "Message 12  flags PRIVATE KEEP 0x8000\n"
            "From:    John Doe\n"
            "To:      ALL\n"
            "Subject: Hi\n"
            "Written: 3/15/1996 1:01:01\n"
            "\n"
            "one\n"
            "two^A\n"
            "\n");
}

}  // namespace
}  // namespace corvale
