#include "msgbase/message_repair.h"

#include <gtest/gtest.h>

#include <optional>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/board.h"
#include "common/keys.h"
#include "common/node_identity.h"
#include "isam/isam.h"
#include "isam/layout.h"
#include "isam/side_lock.h"
#include "msgbase/message_base.h"
#include "msgbase/message_check.h"
#include "platform/testing/scratch_drive.h"
#include "common/testing/engine_session.h"

namespace corvale {
namespace {

namespace il = isam::layout;

MessageHeader Header(std::string to, uint16_t flags = 0) {
  MessageHeader h;
  h.FromName = "Bob Wallace";
  h.ToName = std::move(to);
  h.Subject = "Greetings";
  h.MsgFlags = flags;
  h.DateWritten = 35000;
  return h;
}

std::vector<uint8_t> Text(size_t length) {
  std::vector<uint8_t> text(length, 'x');
  text.push_back('\r');
  text.push_back(0x1A);
  return text;
}

class MessageRepairTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The host's own Env: the repair works on the files as they are.
    ASSERT_TRUE(session_.emplace(nullptr).started());
    base_.Create(1);
    base_.Open();
    // Messages 1 to 6: to all, to a user, a long one of three sections, one
    // marked deleted.
    Store(Header("ALL"), Text(20));
    Store(Header("Mary Jones", MsgToUser), Text(30));
    Store(Header("ALL"), Text(1200));
    Store(Header("ALL", MsgDeleted), Text(10));
    Store(Header("Mary Jones", MsgToUser | MsgReceived), Text(40));
    Store(Header("ALL"), Text(50));
    base_.ResyncStatus();
  }
  void TearDown() override {
    base_.Close();
    session_.reset();
  }

  int32_t Store(MessageHeader h, const std::vector<uint8_t>& text, bool keyed = true) {
    const int32_t record = base_.StoreMessage(&h, text);
    if (keyed) {
      base_.LockForUpdate();
      EXPECT_TRUE(base_.AddKeys(record, MessageKeysOf(h, true)).AllDone());
      base_.Unlock();
    }
    return record;
  }

  std::string Read(const std::string& name) { return drive_.ReadFile(name); }
  void Write(const std::string& name, const std::string& bytes) { drive_.WriteFile(name, bytes); }
  void Poke(size_t offset, std::initializer_list<uint8_t> bytes) {
    std::string data = Read("MSG007.DAT");
    for (uint8_t b : bytes) data[offset++] = static_cast<char>(b);
    Write("MSG007.DAT", data);
  }
  bool Exists(const std::string& name) { return std::filesystem::exists(drive_.Host(name)); }

  // Numbers in the number index, in order.
  std::vector<uint16_t> KeyedNumbers() {
    std::vector<uint16_t> numbers;
    MessageBase base("X:", 7, true);
    base.Open();
    int32_t record = 0;
    std::string key = WordToKey(0);
    IsamSearchKey(base.table(), 1, &record, &key);
    while (IsamStatus.IsamOK) {
      numbers.push_back(KeyToWord(key));
      IsamNextKey(base.table(), 1, &record, &key);
    }
    base.Close();
    return numbers;
  }

  RepairReport Repair(bool apply) {
    RepairOptions options;
    options.apply = apply;
    return RepairMessageBase("X:MSG007", options);
  }

  platform::testing::ScratchDrive drive_{'X', platform::testing::ScratchCwd::kEnter};
  std::optional<testing::EngineSession> session_;
  MessageBase base_{"X:", 7, true};
};

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

struct DamageCase {
  const char* name;
  std::function<void(MessageRepairTest*)> damage;
  std::vector<uint16_t> keyed;  // the number index after the repair
  bool index_rebuilt;
  const char* found;            // a piece of what the dry run reports
};

class MessageRepairCaseTest : public MessageRepairTest,
                              public ::testing::WithParamInterface<DamageCase> {};

// A run killed part way: the dry run lists it and changes nothing; the repair
// leaves a base that opens, checks clean and has every stored message keyed.
TEST_P(MessageRepairCaseTest, DryRunListsAndRepairRestores) {
  const DamageCase& c = GetParam();
  c.damage(this);
  base_.Close();
  const std::string dat = Read("MSG007.DAT");
  const std::string ix = Exists("MSG007.IX") ? Read("MSG007.IX") : "";

  const RepairReport dry = Repair(false);
  EXPECT_EQ(dry.outcome, RepairOutcome::kFound) << Lines(dry.left);
  EXPECT_NE(Lines(dry.found).find(c.found), std::string::npos) << Lines(dry.found);
  EXPECT_TRUE(dry.done.empty());
  EXPECT_EQ(Read("MSG007.DAT"), dat);
  if (!ix.empty()) {
    EXPECT_EQ(Read("MSG007.IX"), ix);
  }

  const RepairReport fix = Repair(true);
  EXPECT_EQ(fix.outcome, RepairOutcome::kFixed) << Lines(fix.left);
  EXPECT_TRUE(CheckMessageBase("X:MSG007").Clean());
  EXPECT_EQ(KeyedNumbers(), c.keyed);
  EXPECT_EQ(Exists("MSG007.IXB"), c.index_rebuilt && !ix.empty());
  EXPECT_FALSE(Exists("MSG007R.DAT"));
  EXPECT_FALSE(Exists("MSG007R.IX"));
  EXPECT_EQ(Repair(true).outcome, RepairOutcome::kNothingToFix);
}

const std::vector<uint16_t> kAll = {1, 2, 3, 4, 5, 6};
const std::vector<uint16_t> kSeven = {1, 2, 3, 4, 5, 6, 7};

INSTANTIATE_TEST_SUITE_P(
    Damage, MessageRepairCaseTest,
    ::testing::Values(
        DamageCase{"StoredNotKeyed",
                   [](MessageRepairTest* t) { t->Store(Header("ALL"), Text(60), false); }, kSeven,
                   true, "message(s) stored but not keyed in every index: 7"},
        DamageCase{"UpdateFlagLeftSet",
                   [](MessageRepairTest* t) {
                     t->Store(Header("ALL"), Text(60), false);
                     t->base_.Close();
                     t->Poke(il::kDataUpdateFlag, {1});
                   },
                   kSeven, true, "update flag set"},
        DamageCase{"IndexFileMissing",
                   [](MessageRepairTest* t) {
                     t->base_.Close();
                     std::filesystem::remove(t->drive_.Host("MSG007.IX"));
                   },
                   kAll, true, "index file unusable"},
        DamageCase{"KeyNamingNoMessage",
                   [](MessageRepairTest* t) {
                     t->base_.LockForUpdate();
                     IsamAddKey(t->base_.table(), 1, 2, WordToKey(9));
                     t->base_.Unlock();
                   },
                   kAll, true, "points at record 2"},
        DamageCase{"StatusOutOfStep",
                   [](MessageRepairTest* t) {
                     t->base_.Close();
                     t->Poke(512 + status_record::kActiveCount, {40, 0});
                   },
                   kAll, false, "status ActiveCount 40, the messages give 5"},
        // A store killed before its first section was written: the
        // continuation sections lie beyond the header's count of records.
        DamageCase{"ContinuationsOfAnUnfinishedStore",
                   [](MessageRepairTest* t) {
                     t->base_.Close();
                     const std::string before = t->Read("MSG007.DAT");
                     t->base_.Open();
                     t->Store(Header("ALL"), Text(1500), false);
                     t->base_.Close();
                     std::string after = t->Read("MSG007.DAT");
                     after.resize(after.size() - 512);  // the first section, written last
                     after.replace(0, il::kDataHeaderSize, before.substr(0, il::kDataHeaderSize));
                     after[il::kDataUpdateFlag] = 1;
                     t->Write("MSG007.DAT", after);
                   },
                   kAll, true, "record(s) no message names"},
        // A message removed, then a store killed after it took the freed
        // records: the header on disk still names them as free.
        DamageCase{"StaleHeaderAfterFreedRecordsWereTaken",
                   [](MessageRepairTest* t) {
                     int32_t record = 0;
                     IsamFindKey(t->base_.table(), 1, &record, WordToKey(3));
                     StoredMessage m;
                     ASSERT_EQ(t->base_.ReadMessage(record, &m, true), MessageRead::kOk);
                     const RemovalEntry entry{record, m.header.MsgFlags,
                                              MessageKeysOf(m.header, true)};
                     t->base_.LockForUpdate();
                     ASSERT_EQ(t->base_.RemoveMessages({&entry, 1}), 1);
                     t->base_.Unlock();
                     t->base_.ResyncStatus();
                     t->base_.Close();
                     const std::string header = t->Read("MSG007.DAT").substr(0, il::kDataHeaderSize);
                     t->base_.Open();
                     t->Store(Header("ALL"), Text(1200), false);
                     t->base_.Close();
                     std::string after = t->Read("MSG007.DAT");
                     ASSERT_EQ(after.size(), 10u * 512) << "the store reused the freed records";
                     after.replace(0, il::kDataHeaderSize, header);
                     after[il::kDataUpdateFlag] = 1;
                     t->Write("MSG007.DAT", after);
                   },
                   {1, 2, 4, 5, 6, 7}, true, "the chain is made again"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageRepairTest, DamagedChainIsListedAndLeftInPlace) {
  const int32_t record = Store(Header("ALL"), Text(1500), false);
  base_.Close();
  // The message's first continuation loses its mark.
  const std::string dat = Read("MSG007.DAT");
  const int32_t next = il::GetI32(reinterpret_cast<const uint8_t*>(dat.data()) + record * 512 +
                                  il::VarNextOffset(512));
  Poke(static_cast<size_t>(next) * 512, {0x60});
  const RepairReport fix = Repair(true);
  EXPECT_EQ(fix.outcome, RepairOutcome::kLeftUnfixed);
  EXPECT_NE(Lines(fix.left).find("record " + std::to_string(record) + ": section at record " +
                                 std::to_string(next) + " is damaged"),
            std::string::npos)
      << Lines(fix.left);
  EXPECT_EQ(KeyedNumbers(), kAll);
  EXPECT_EQ(Read("MSG007.DAT").substr(static_cast<size_t>(record) * 512, 512),
            dat.substr(static_cast<size_t>(record) * 512, 512));
}

TEST_F(MessageRepairTest, CleanBaseNeedsNothing) {
  base_.Close();
  EXPECT_EQ(Repair(false).outcome, RepairOutcome::kNothingToFix) << Lines(Repair(false).found);
  EXPECT_EQ(Repair(true).outcome, RepairOutcome::kNothingToFix);
  EXPECT_FALSE(Exists("MSG007.IXB"));
}

TEST_F(MessageRepairTest, RefusedWhileAnotherStationHoldsALock) {
  base_.Close();
  Poke(il::kDataUpdateFlag, {1});
  Write("MSG007.DIA", std::string(1, '\0'));
  const std::string dat = Read("MSG007.DAT");
  {
    isam::SideFileLock reader;
    ASSERT_EQ(reader.Acquire(drive_.Host("MSG007.DIA"), kMessageIndexCount, false), 0);
    const RepairReport r = Repair(true);
    EXPECT_EQ(r.outcome, RepairOutcome::kInUse);
    EXPECT_NE(r.detail.find("another station holds a lock"), std::string::npos) << r.detail;
    EXPECT_EQ(Read("MSG007.DAT"), dat);
  }
  EXPECT_EQ(Repair(true).outcome, RepairOutcome::kFixed);
}

// A process killed inside a unit of work leaves its journal in the side
// file: the dry run says so and changes nothing; the repair undoes the unit
// first, then finds the base as it was before it.
TEST_F(MessageRepairTest, JournalOfAnUnfinishedUnitIsReplayedFirst) {
  base_.Close();
  const std::string before = Read("MSG007.DAT");
  IsamFile* table = nullptr;
  IsamOpenTable(&table, "X:MSG007", false, false, /*save_mode=*/true, false);
  ASSERT_TRUE(IsamStatus.IsamOK);
  IsamBeginUnit(table);
  MessageHeader h = Header("Mary Jones", MsgToUser);
  h.MsgNumber = 7;
  std::vector<uint8_t> value(msghdr::kSize);
  EncodeMessageHeader(h, value);
  const std::vector<uint8_t> text = Text(1500);
  value.insert(value.end(), text.begin(), text.end());
  int32_t record = 0;
  IsamAddVarRecord(table, &record, value);
  const MessageKeySet keys = MessageKeysOf(h, true);
  for (int k = 1; k <= kMessageIndexCount; ++k) {
    if (keys.Has(k)) IsamAddKey(table, k, record, keys.key[k]);
  }
  ASSERT_TRUE(IsamStatus.IsamOK);
  // The files as the killed process leaves them.
  const std::string dat = Read("MSG007.DAT");
  const std::string ix = Read("MSG007.IX");
  const std::string dia = Read("MSG007.DIA");
  IsamCloseTable(&table);
  Write("MSG007.DAT", dat);
  Write("MSG007.IX", ix);
  Write("MSG007.DIA", dia);

  const RepairReport dry = Repair(false);
  EXPECT_EQ(dry.outcome, RepairOutcome::kFound);
  EXPECT_NE(Lines(dry.found).find("journal of an update that did not finish"), std::string::npos)
      << Lines(dry.found);
  EXPECT_EQ(Read("MSG007.DIA"), dia);

  const RepairReport fix = Repair(true);
  EXPECT_EQ(fix.outcome, RepairOutcome::kFixed) << Lines(fix.found) << Lines(fix.left);
  EXPECT_NE(Lines(fix.done).find("journal replayed"), std::string::npos) << Lines(fix.done);
  EXPECT_EQ(KeyedNumbers(), kAll);
  EXPECT_TRUE(CheckMessageBase("X:MSG007").Clean());
  EXPECT_EQ(Read("MSG007.DAT").substr(0, before.size()), before.substr(0, before.size()));
  EXPECT_EQ(Repair(true).outcome, RepairOutcome::kNothingToFix);
}

TEST_F(MessageRepairTest, NoDataFileCannotBeRead) {
  EXPECT_EQ(RepairMessageBase("X:MSG008", {}).outcome, RepairOutcome::kUnreadable);
}

}  // namespace
}  // namespace corvale
