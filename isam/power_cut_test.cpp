// Save mode against power cuts: an update of a single-user table cut off at
// any of its writes or commits, with the unsynced writes lost, kept, or kept
// in part, leaves a table that opens clean and holds what it held before the
// update or what it holds after it.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "isam/engine.h"
#include "isam/maintenance.h"
#include "isam/test_support.h"
#include "platform/fault_env.h"

namespace isam::testing {
namespace {

using platform::FaultEnv;
using namespace layout;

constexpr int32_t kRecordLength = 48;
constexpr int kRecords = 150;

std::string KeyOf(int n) {
  std::string digits = std::to_string(n);
  return "k" + std::string(5 - digits.size(), '0') + digits;
}

std::vector<uint8_t> RecordOf(int n, size_t length = kRecordLength) {
  std::vector<uint8_t> rec(length);
  for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<uint8_t>(n * 7 + i);
  return rec;
}

// What callers can see: every index's entries in key order and the bytes of
// every keyed record after its first four (a value for keys of
// variable-length records, which start "v"); and the data file's space: its
// used and free counts.
struct Content {
  std::vector<std::vector<std::pair<std::string, int32_t>>> entries;
  std::vector<std::vector<uint8_t>> values;
  int32_t used = 0;
  int32_t free_count = 0;
  bool Visible(const Content& other) const {
    return entries == other.entries && values == other.values;
  }
  bool operator==(const Content&) const = default;
};

Content Snapshot(IsamFile* t) {
  Content c;
  c.used = t->desc[0].used;
  c.free_count = t->desc[0].free_count;
  for (int k = 1; k <= 2; ++k) {
    auto& entries = c.entries.emplace_back();
    std::string key;
    int32_t r = 0;
    for (IsamSearchKey(t, k, &r, &key); IsamStatus.IsamOK; IsamNextKey(t, k, &r, &key)) {
      entries.emplace_back(key, r);
    }
  }
  for (const auto& [key, r] : c.entries[0]) {
    std::vector<uint8_t> value(kRecordLength);
    if (key[0] == 'v') {
      IsamReadVarRecordAll(t, r, &value);
    } else {
      // A delete that was undone may leave its chain link in the first four.
      IsamReadRecord(t, r, value);
      value.erase(value.begin(), value.begin() + 4);
    }
    c.values.push_back(value);
  }
  return c;
}

// An operation: engine calls, each one update of its own.  A variable-length
// value's calls are several record updates each: cut between them, they
// leave sections allocated that no value names (space a repair releases)
// while the value reads as before or as after.
using Step = std::function<void(IsamFile*)>;
struct Operation {
  const char* name;
  std::vector<Step> steps;
  bool may_leave_sections = false;
};

class PowerCutTest : public FaultTableFixture {
 protected:
  void SetUp() override {
    FaultTableFixture::SetUp();
    ASSERT_TRUE(IsamAllocSectionBuffer(kRecordLength));
    // Records keyed in index 1 (unique) and index 2 (duplicates, ten per
    // key); variable-length values of up to several sections keyed "v";
    // some records deleted, so that adds reuse the free chain.
    IsamCreateTable(Name("P"), kRecordLength, 2, Keys({{6, 0}, {3, 1}}));
    OpenTable("P");
    int32_t r = 0;
    for (int n = 1; n <= kRecords; ++n) {
      IsamAddRecord(t_, &r, RecordOf(n));
      IsamAddKey(t_, 1, r, KeyOf(n));
      IsamAddKey(t_, 2, r, KeyOf(n / 10).substr(3));
    }
    for (int n = 1; n <= 5; ++n) {
      IsamAddVarRecord(t_, &r, RecordOf(n, static_cast<size_t>(n * 40)));
      IsamAddKey(t_, 1, r, "v" + KeyOf(n).substr(1));
    }
    for (int n : {20, 21, 22}) {
      IsamDeleteKey(t_, 1, n, KeyOf(n));
      IsamDeleteKey(t_, 2, n, KeyOf(n / 10).substr(3));
      IsamDeleteRecord(t_, n);
    }
    ASSERT_ISAM_OK();
    IsamCloseTable(&t_);
    dat_ = ReadFileBytes(Name("P.DAT"));
    ix_ = ReadFileBytes(Name("P.IX"));
  }

  void Restore() {
    WriteFileBytes(Name("P.DAT"), dat_);
    WriteFileBytes(Name("P.IX"), ix_);
    std::remove(Name("P.DIA").c_str());
  }

  // Opens the table in save mode (replaying a journal left behind).
  Content Reopened() {
    IsamOpenTable(&t_, Name("P"), false, false, true, false);
    EXPECT_ISAM_OK();
    if (t_ == nullptr) return {};
    Content c = Snapshot(t_);
    IsamCloseTable(&t_);
    EXPECT_ISAM_OK();
    return c;
  }

  // Runs the first `steps` calls of op in save mode from the pristine table,
  // then closes the table.  With cut > 0 the power goes at that write or
  // commit.  The writes and commits the run asked for.
  uint32_t Run(const Operation& op, size_t steps, uint32_t cut, const FaultEnv::KeepRule& keep) {
    Restore();
    IsamOpenTable(&t_, Name("P"), false, false, true, false);
    EXPECT_ISAM_OK();
    env_.TrackCommits();
    if (cut > 0) env_.CutPowerAt(cut, keep);
    for (size_t i = 0; i < steps; ++i) op.steps[i](t_);
    IsamCloseTable(&t_);
    const uint32_t calls = env_.TrackedCalls();
    env_.PowerOn();
    // A restart after the power cut: nothing of the engine's memory is left.
    IsamFreeSectionBuffer();
    IsamShutdown();
    EXPECT_GT(IsamStartup(0, 3072), 0);
    EXPECT_TRUE(IsamAllocSectionBuffer(kRecordLength));
    return calls;
  }

  std::vector<uint8_t> dat_;
  std::vector<uint8_t> ix_;
};

Step AddRecord(int n) {
  return [n](IsamFile* t) {
    int32_t r = 0;
    IsamAddRecord(t, &r, RecordOf(n));
  };
}
Step AddKey(int k, int32_t r, std::string key) {
  return [=](IsamFile* t) { IsamAddKey(t, k, r, key); };
}
Step DeleteKey(int k, int32_t r, std::string key) {
  return [=](IsamFile* t) { IsamDeleteKey(t, k, r, key); };
}

// The first section of the value AddVarRecord stores, for its key.
int32_t g_added = 0;

// Record numbers: 1..150 fixed records (20..22 deleted), 151..155 the first
// sections of the values.
const Operation kOperations[] = {
    {"AddRecordFromTheChain", {AddRecord(500)}},
    {"AddRecordsAtTheEnd", {AddRecord(501), AddRecord(502), AddRecord(503), AddRecord(504)}},
    {"WriteRecord", {[](IsamFile* t) { IsamWriteRecord(t, 7, RecordOf(700)); }}},
    {"DeleteRecord",
     {DeleteKey(1, 9, KeyOf(9)), DeleteKey(2, 9, "000"),
      [](IsamFile* t) { IsamDeleteRecord(t, 9); }}},
    {"AddKeysSplittingAPage",
     {AddKey(1, 30, "k0003a"), AddKey(1, 31, "k0003b"), AddKey(1, 32, "k0003c")}},
    {"AddDuplicateKey", {AddKey(2, 60, "000")}},
    {"DeleteKeysMergingPages",
     {DeleteKey(1, 40, KeyOf(40)), DeleteKey(1, 41, KeyOf(41)), DeleteKey(1, 42, KeyOf(42)),
      DeleteKey(1, 43, KeyOf(43)), DeleteKey(2, 44, "004")}},
    {"AddVarRecord",
     {[](IsamFile* t) { IsamAddVarRecord(t, &g_added, RecordOf(9, 300)); },
      [](IsamFile* t) { IsamAddKey(t, 1, g_added, "v00009"); }},
     true},
    {"UpdateVarRecordLonger",
     {[](IsamFile* t) { IsamUpdateVarRecord(t, kRecords + 1, RecordOf(11, 500)); }},
     true},
    {"UpdateVarRecordShorter",
     {[](IsamFile* t) { IsamUpdateVarRecord(t, kRecords + 5, RecordOf(12, 30)); }},
     true},
    {"DeleteVarRecord",
     {DeleteKey(1, kRecords + 4, "v00004"),
      [](IsamFile* t) { IsamDeleteVarRecord(t, kRecords + 4); }},
     true},
    // One unit of work: all of it or none, sections included.
    {"UnitOfWork", {[](IsamFile* t) {
       IsamBeginUnit(t);
       int32_t r = 0;
       IsamAddVarRecord(t, &r, RecordOf(13, 400));
       if (IsamStatus.IsamOK) IsamAddKey(t, 1, r, "v00013");
       if (IsamStatus.IsamOK) IsamAddRecord(t, &r, RecordOf(505));
       if (IsamStatus.IsamOK) IsamAddKey(t, 2, r, "050");
       if (IsamStatus.IsamOK) IsamCommitUnit(t);
     }}},
};

// Every engine call is one update: an operation of several may stop between
// them, so the state after each whole call is allowed.
TEST_F(PowerCutTest, EveryCutLeavesACleanTableBeforeOrAfterAnUpdate) {
  const std::vector<std::pair<const char*, FaultEnv::KeepRule>> rules = {
      {"none kept", FaultEnv::KeepNone()},        {"all kept", FaultEnv::KeepAll()},
      {"some kept 1", FaultEnv::KeepRandomly(1)}, {"some kept 2", FaultEnv::KeepRandomly(2)},
      {"some kept 3", FaultEnv::KeepRandomly(3)},
  };
  int cuts = 0;
  int left_sections = 0;
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.name);
    std::vector<Content> allowed;
    uint32_t calls = 0;
    for (size_t steps = 0; steps <= op.steps.size(); ++steps) {
      calls = Run(op, steps, 0, nullptr);
      allowed.push_back(Reopened());
      if (steps > 0) {
        ASSERT_NE(allowed[steps], allowed[steps - 1]) << "step " << steps;
      }
    }
    for (uint32_t cut = 1; cut <= calls; ++cut) {
      for (const auto& [rule_name, keep] : rules) {
        SCOPED_TRACE(std::string(rule_name) + " at call " + std::to_string(cut));
        Run(op, op.steps.size(), cut, keep);
        ++cuts;
        const Content after = Reopened();
        const CheckResult check = IsamCheckTable(Name("P"));
        EXPECT_TRUE(check.Clean()) << check.open_code << " " << check.open_detail << " "
                                   << (check.problems.empty() ? "" : check.problems[0]);
        bool known = false;
        bool visible = false;
        for (const Content& c : allowed) {
          known = known || c == after;
          visible = visible || c.Visible(after);
        }
        EXPECT_TRUE(op.may_leave_sections ? visible : known) << "content of no whole update";
        if (visible && !known) ++left_sections;
        if (HasFailure()) return;
      }
    }
  }
  std::printf("power cuts simulated: %d, sections left allocated by %d\n", cuts, left_sections);
}

}  // namespace
}  // namespace isam::testing
