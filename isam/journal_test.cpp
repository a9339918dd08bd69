// Save mode: the journal's entries, its replay at open, and updates that fail
// part-way being undone.
#include <array>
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

using platform::EnvOp;
using platform::Fault;
using namespace layout;

constexpr int kKeyLength = 5;
constexpr int32_t kRecordLength = 24;
constexpr int kRecords = 70;

std::string KeyOf(int n) {
  std::string digits = std::to_string(n % 10000);
  return "k" + std::string(4 - digits.size(), '0') + digits;
}

std::array<uint8_t, kRecordLength> RecordOf(int n) {
  std::array<uint8_t, kRecordLength> rec{};
  for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<uint8_t>(n + i);
  return rec;
}

// What a table holds, as callers see it: the data header's counts, the live
// records' bytes after the first four (a delete that was undone may leave its
// chain link there), and index 1's entries in key order.
struct Content {
  int32_t used = 0;
  int32_t free_head = 0;
  int32_t free_count = 0;
  std::vector<std::vector<uint8_t>> records;
  std::vector<std::pair<std::string, int32_t>> entries;
  bool operator==(const Content&) const = default;
};

Content Snapshot(IsamFile* t) {
  Content c;
  const FileDesc& d = t->desc[0];
  c.used = d.used;
  c.free_head = d.free_head;
  c.free_count = d.free_count;
  std::vector<bool> free(static_cast<size_t>(d.used) + 1, false);
  std::array<uint8_t, kRecordLength> rec{};
  for (int32_t f = d.free_head; f > 0 && f <= d.used && !free[static_cast<size_t>(f)];) {
    free[static_cast<size_t>(f)] = true;
    IsamReadRecord(t, f, rec);
    f = GetI32(rec.data());
  }
  for (int32_t r = 1; r <= d.used; ++r) {
    if (free[static_cast<size_t>(r)]) continue;
    IsamReadRecord(t, r, rec);
    c.records.emplace_back(rec.begin() + 4, rec.end());
  }
  std::string key;
  int32_t r = 0;
  IsamSearchKey(t, 1, &r, &key);
  while (IsamStatus.IsamOK) {
    c.entries.emplace_back(key, r);
    IsamNextKey(t, 1, &r, &key);
  }
  return c;
}

class JournalTest : public FaultTableFixture {
 protected:
  // Records 1..70, keys of records 1..keys; records 69 and 68 deleted (69 is
  // the head of the chain).  Closed; its files are kept as the pristine copy.
  void Build(int keys) {
    IsamCreateTable(Name("J"), kRecordLength, 1, Keys({{kKeyLength, 0}}));
    Open(false);
    int32_t r = 0;
    for (int n = 1; n <= kRecords; ++n) IsamAddRecord(t_, &r, RecordOf(n));
    for (int n = 1; n <= keys; ++n) IsamAddKey(t_, 1, n, KeyOf(n));
    IsamDeleteRecord(t_, 68);
    IsamDeleteRecord(t_, 69);
    ASSERT_ISAM_OK();
    IsamCloseTable(&t_);
    dat_ = ReadFileBytes(Name("J.DAT"));
    ix_ = ReadFileBytes(Name("J.IX"));
  }
  void Restore() {
    WriteFileBytes(Name("J.DAT"), dat_);
    WriteFileBytes(Name("J.IX"), ix_);
    std::remove(Name("J.DIA").c_str());
  }
  void Open(bool save_mode) { OpenTable("J", save_mode); }
  void ExpectClean() {
    CheckResult r = IsamCheckTable(Name("J"));
    EXPECT_TRUE(r.Clean()) << r.open_code << " " << r.open_detail << " "
                           << (r.problems.empty() ? "" : r.problems[0]);
  }

  std::vector<uint8_t> dat_;
  std::vector<uint8_t> ix_;
};

TEST_F(JournalTest, FailedAddOfAReusedRecordPutsItBackOnTheChain) {
  Build(10);
  Open(true);
  env_.Inject(Fault::Fail(EnvOp::kWrite, platform::kDosGeneralFailure).OnPath("J.DAT"));
  int32_t r = 0;
  IsamAddRecord(t_, &r, RecordOf(99));
  EXPECT_ISAM_ERROR(10001);
  EXPECT_EQ(IsamFailureClass(), 3);
  EXPECT_EQ(IsamStatus.IsamDosError, platform::kDosGeneralFailure);
  EXPECT_EQ(t_->desc[0].free_head, 69);
  EXPECT_EQ(t_->desc[0].free_count, 2);
  std::vector<uint8_t> dat = ReadFileBytes(Name("J.DAT"));
  EXPECT_EQ(GetI32(&dat[kDataFirstFree]), 69);
  EXPECT_EQ(GetI32(&dat[69 * kRecordLength]), 68);
  EXPECT_EQ(ReadFileBytes(Name("J.DIA")).size(), 1u);
  // The next add takes 69 after all.
  IsamAddRecord(t_, &r, RecordOf(99));
  EXPECT_ISAM_OK();
  EXPECT_EQ(r, 69);
  IsamCloseTable(&t_);
  ExpectClean();
}

TEST_F(JournalTest, FailedReplayKeepsTheJournalUntilTheNextReplay) {
  Build(10);
  Open(true);
  // The record write fails, and so does the replay's first write.
  env_.Inject(Fault::Fail(EnvOp::kWrite, platform::kDosGeneralFailure).OnPath("J.DAT"));
  env_.Inject(Fault::Fail(EnvOp::kWrite, platform::kDosGeneralFailure).OnPath("J.DIA").After(1));
  int32_t r = 0;
  IsamAddRecord(t_, &r, RecordOf(99));
  EXPECT_ISAM_ERROR(10180);
  env_.ClearFaults();
  EXPECT_EQ(ReadFileBytes(Name("J.DIA")).size(), 1u + kJHeaderEntrySize);
  // The next update adds nothing to that journal: refused, it replays it.
  IsamAddRecord(t_, &r, RecordOf(99));
  EXPECT_ISAM_ERROR(10001);
  EXPECT_EQ(ReadFileBytes(Name("J.DIA")).size(), 1u);
  EXPECT_EQ(t_->desc[0].free_head, 69);
  IsamAddRecord(t_, &r, RecordOf(99));
  EXPECT_ISAM_OK();
  EXPECT_EQ(r, 69);
  IsamCloseTable(&t_);
  ExpectClean();
}

TEST_F(JournalTest, SplitJournalsThePageAndTheHeaderOnce) {
  Build(62);
  Open(true);
  // The third write to the side file is the reset that empties it: refused, the
  // journal stays as the update left it.
  env_.Inject(Fault::Fail(EnvOp::kWrite, platform::kDosGeneralFailure).OnPath("J.DIA").After(2));
  IsamAddKey(t_, 1, 63, KeyOf(63));
  EXPECT_ISAM_ERROR(10140);
  std::vector<uint8_t> dia = ReadFileBytes(Name("J.DIA"));
  const size_t page_entry = JPageEntrySize(62, kKeyLength);
  ASSERT_EQ(dia.size(), 1 + page_entry + kJHeaderEntrySize);
  const uint8_t* p = &dia[1];
  EXPECT_EQ(GetU16(p + kJPageCount), 62);
  EXPECT_EQ(GetU16(p + kJPageIndex), 1);
  EXPECT_EQ(GetI32(p + JPageNumberOffset(62, kKeyLength)), 1);  // the old root
  const uint8_t* h = p + page_entry;
  EXPECT_EQ(GetU16(h + kJHeaderCodeOff), kJHeaderCode);
  EXPECT_EQ(GetU16(h + kJHeaderFile), 1);
  EXPECT_EQ(GetI32(h + kJHeaderImage + kIxEntryCount), 62);
  EXPECT_EQ(GetI32(h + kJHeaderImage + kIxRoot), 1);
  EXPECT_EQ(GetI32(h + kJHeaderChain), kJNoChainChange);
  env_.ClearFaults();
  // The journal was never emptied: the next open undoes the whole insertion.
  IsamCloseTable(&t_);
  Open(false);
  EXPECT_EQ(IsamKeyCount(t_, 1), 62);
  EXPECT_FALSE(FileExists(Name("J.DIA")));
  IsamCloseTable(&t_);
  ExpectClean();
}

TEST_F(JournalTest, PartialLastEntryIsIgnored) {
  Build(62);
  Open(true);
  // The root's before-image, as the journal of an insertion starts.
  env_.Inject(Fault::Fail(EnvOp::kWrite, platform::kDosGeneralFailure).OnPath("J.DIA").After(2));
  IsamAddKey(t_, 1, 63, KeyOf(63));
  env_.ClearFaults();
  std::vector<uint8_t> dia = ReadFileBytes(Name("J.DIA"));
  IsamCloseTable(&t_);
  Restore();
  // The root changed on disk after its entry; the header entry is cut short.
  std::vector<uint8_t> ix = ReadFileBytes(Name("J.IX"));
  const int32_t slot = PageSize(kKeyLength);
  PutU16(&ix[slot + kPageCount], 3);
  WriteFileBytes(Name("J.IX"), ix);
  dia.resize(1 + JPageEntrySize(62, kKeyLength) + kJHeaderEntrySize / 2);
  WriteFileBytes(Name("J.DIA"), dia);
  Open(false);
  EXPECT_EQ(IsamKeyCount(t_, 1), 62);
  EXPECT_EQ(Snapshot(t_).entries.size(), 62u);
  IsamCloseTable(&t_);
  ExpectClean();
  EXPECT_EQ(ReadFileBytes(Name("J.IX")), ix_);
}

TEST_F(JournalTest, NetworkMarkEndsTheReplay) {
  Build(5);
  // A network layout of another size counts as a journal that ends at once.
  WriteFileBytes(Name("J.DIA"), {0, 0xD0, 0x07, 0xFF, 0xFF, 0xFF});
  Open(true);
  EXPECT_EQ(ReadFileBytes(Name("J.DIA")).size(), 1u);
  EXPECT_EQ(IsamKeyCount(t_, 1), 5);
}

// A power cut tears a write at a sector boundary.  An entry torn so that
// what reached the disk reads as no complete entry can ends the journal:
// shifted by harmless entries (the index header as it is) to each place, a
// header entry's code cut after its first byte, a page entry's after its
// first byte (index number 0), and a first header entry's chain value -2 cut
// after one or three bytes (254 names a record of this table).
TEST_F(JournalTest, EntryTornAtASectorBoundaryEndsTheJournal) {
  Build(10);
  Open(false);
  int32_t r = 0;
  while (t_->desc[0].used < 300) IsamAddRecord(t_, &r, RecordOf(r));
  IsamDeleteRecord(t_, 150);
  IsamDeleteRecord(t_, 250);
  ASSERT_ISAM_OK();
  IsamCloseTable(&t_);
  const std::vector<uint8_t> dat = ReadFileBytes(Name("J.DAT"));
  const std::vector<uint8_t> ix = ReadFileBytes(Name("J.IX"));
  std::vector<uint8_t> filler(kJHeaderEntrySize, 0);
  PutU16(&filler[kJHeaderCodeOff], kJHeaderCode);
  PutU16(&filler[kJHeaderFile], 1);
  std::copy(ix.begin(), ix.begin() + kIndexHeaderSize, filler.begin() + kJHeaderImage);
  PutI32(&filler[kJHeaderChain], kJNoChainChange);
  std::vector<uint8_t> data_entry(kJHeaderEntrySize, 0);
  PutU16(&data_entry[kJHeaderCodeOff], kJHeaderCode);
  std::copy(dat.begin(), dat.begin() + kDataHeaderSize, data_entry.begin() + kJHeaderImage);
  PutI32(&data_entry[kJHeaderChain], kJNoChainChange);
  const struct {
    const char* name;
    std::vector<uint8_t> entry;  // as written
    size_t kept;                 // bytes of it before the sector boundary
  } cases[] = {
      {"header code", data_entry, 1},
      {"page entry code", {5, 0, 1, 0, 0, 0}, 1},
      {"chain after one byte", data_entry, kJHeaderChain + 1},
      {"chain after three bytes", data_entry, kJHeaderChain + 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(Name("J.DAT"), dat);
    WriteFileBytes(Name("J.IX"), ix);
    std::vector<uint8_t> dia{0};
    while ((dia.size() + c.kept) % 512 != 0) {
      dia.insert(dia.end(), filler.begin(), filler.end());
      ASSERT_LT(dia.size(), 20000u);
    }
    dia.insert(dia.end(), c.entry.begin(), c.entry.begin() + static_cast<long>(c.kept));
    dia.resize(dia.size() - c.kept + c.entry.size(), 0);  // the lost rest of the sector
    WriteFileBytes(Name("J.DIA"), dia);
    IsamOpenTable(&t_, Name("J"), false, false, true, false);
    EXPECT_ISAM_OK();
    if (t_ == nullptr) continue;
    // The chain's head keeps its link.
    EXPECT_EQ(t_->desc[0].free_head, 250);
    std::array<uint8_t, kRecordLength> rec{};
    IsamReadRecord(t_, 250, rec);
    EXPECT_EQ(GetI32(rec.data()), 150);
    IsamCloseTable(&t_);
    ExpectClean();
  }
}

TEST_F(JournalTest, CrashInsideAUnitLeavesTheTableAsBeforeIt) {
  Build(62);
  Open(false);
  const Content before = Snapshot(t_);
  IsamCloseTable(&t_);
  Open(true);
  IsamBeginUnit(t_);
  std::vector<int32_t> records;
  for (int n = 63; n <= 65; ++n) {
    int32_t r = 0;
    IsamAddRecord(t_, &r, RecordOf(n));
    IsamAddKey(t_, 1, r, KeyOf(n));
    records.push_back(r);
  }
  ASSERT_ISAM_OK();
  // The free chain is used up first, in its order, as outside a unit.
  EXPECT_EQ(records, (std::vector<int32_t>{69, 68, 71}));
  // What the disk holds when the process dies here.
  const std::vector<uint8_t> dat = ReadFileBytes(Name("J.DAT"));
  const std::vector<uint8_t> ix = ReadFileBytes(Name("J.IX"));
  const std::vector<uint8_t> dia = ReadFileBytes(Name("J.DIA"));
  EXPECT_GT(dia.size(), 1u);
  IsamCommitUnit(t_);
  EXPECT_ISAM_OK();
  EXPECT_EQ(ReadFileBytes(Name("J.DIA")).size(), 1u);
  const Content after = Snapshot(t_);
  EXPECT_EQ(after.entries.size(), 65u);
  EXPECT_EQ(after.free_head, kNoLink);
  IsamCloseTable(&t_);
  ExpectClean();

  WriteFileBytes(Name("J.DAT"), dat);
  WriteFileBytes(Name("J.IX"), ix);
  WriteFileBytes(Name("J.DIA"), dia);
  Open(false);
  EXPECT_EQ(Snapshot(t_), before);
  IsamCloseTable(&t_);
  ExpectClean();
}

TEST_F(JournalTest, UnitRefusesTablesOutsideSaveModeAndWhatItCannotJournal) {
  Build(10);
  Open(false);
  IsamBeginUnit(t_);
  EXPECT_ISAM_ERROR(kIsamUnitMisuse);
  // A record whose first four bytes are -2, the journal's "no chain change".
  std::array<uint8_t, kRecordLength> minus_two = RecordOf(12);
  PutI32(minus_two.data(), kJNoChainChange);
  IsamWriteRecord(t_, 12, minus_two);
  ASSERT_ISAM_OK();
  IsamCloseTable(&t_);
  ASSERT_TRUE(IsamAllocSectionBuffer(kRecordLength));
  Open(true);
  IsamBeginUnit(t_);
  ASSERT_ISAM_OK();
  IsamDeleteRecord(t_, 12);
  EXPECT_ISAM_ERROR(kIsamUnitMisuse);
  IsamUpdateVarRecord(t_, 11, RecordOf(5));
  EXPECT_ISAM_ERROR(kIsamUnitMisuse);
  // Refusals change nothing: the unit goes on.
  IsamDeleteRecord(t_, 13);
  EXPECT_ISAM_OK();
  IsamAddKey(t_, 1, 11, KeyOf(11));
  EXPECT_ISAM_OK();
  // Closing before the commit undoes the unit.
  IsamCloseTable(&t_);
  EXPECT_ISAM_OK();
  ExpectClean();
  Open(false);
  EXPECT_EQ(IsamKeyCount(t_, 1), 10);
  EXPECT_EQ(t_->desc[0].free_head, 69);
  std::array<uint8_t, kRecordLength> rec{};
  IsamReadRecord(t_, 13, rec);
  EXPECT_EQ(rec, RecordOf(13));
}

// One save-mode update with a fault at its n-th call of an operation: either it
// succeeds, or it reports its undone code (or the failure of the journal's own
// reset), and in every case the table is clean and holds the state before or,
// when it succeeded, after.
struct Update {
  const char* name;
  int keys;  // keys of the base table
  int16_t undone;
  std::function<void(IsamFile*)> run;
  int16_t undone_too = 0;  // a unit of work may fail in an update of the other kind
};

// A unit of work: a reused and two appended records and their keys, with a
// root split; it stops at the first failure, as a caller must.
void RecordsAndKeysInOneUnit(IsamFile* t) {
  IsamBeginUnit(t);
  for (int n = 63; n <= 65 && IsamStatus.IsamOK; ++n) {
    int32_t r = 0;
    IsamAddRecord(t, &r, RecordOf(n));
    if (IsamStatus.IsamOK) IsamAddKey(t, 1, r, KeyOf(n));
  }
  if (IsamStatus.IsamOK) IsamCommitUnit(t);
}

const Update kUpdates[] = {
    {"AddKeySplittingTheRoot", 62, 10003, [](IsamFile* t) { IsamAddKey(t, 1, 63, KeyOf(63)); }},
    {"DeleteKeyMergingLeaves", 63, 10004, [](IsamFile* t) { IsamDeleteKey(t, 1, 5, KeyOf(5)); }},
    {"DeleteKeyOfTheRoot", 63, 10004, [](IsamFile* t) { IsamDeleteKey(t, 1, 32, KeyOf(32)); }},
    {"AddRecordReused", 10, 10001,
     [](IsamFile* t) {
       int32_t r = 0;
       IsamAddRecord(t, &r, RecordOf(99));
     }},
    {"DeleteRecord", 10, 10002, [](IsamFile* t) { IsamDeleteRecord(t, 12); }},
    {"UnitOfRecordsAndKeys", 62, 10001, RecordsAndKeysInOneUnit, 10003},
};

void PrintTo(const Update& u, std::ostream* os) { *os << u.name; }

class FaultSweepTest : public JournalTest, public ::testing::WithParamInterface<Update> {};

TEST_P(FaultSweepTest, UndoneOrDone) {
  const Update& u = GetParam();
  Build(u.keys);
  Open(false);
  const Content before = Snapshot(t_);
  IsamCloseTable(&t_);
  Content after;
  {
    Restore();
    Open(true);
    u.run(t_);
    ASSERT_ISAM_OK();
    after = Snapshot(t_);
    IsamCloseTable(&t_);
  }
  ASSERT_NE(before, after);
  int undone = 0;
  for (EnvOp op : {EnvOp::kWrite, EnvOp::kCommit, EnvOp::kRead}) {
    for (uint32_t n = 0;; ++n) {
      SCOPED_TRACE("fault at call " + std::to_string(n) + " of op " + std::to_string(int(op)));
      Restore();
      Open(true);
      env_.ResetCounts();
      env_.Inject(Fault::Fail(op, platform::kDosGeneralFailure).After(n));
      u.run(t_);
      bool done = IsamStatus.IsamOK;
      int16_t code = IsamStatus.IsamError;
      int fired = env_.Calls(op) > static_cast<int>(n);
      env_.ClearFaults();
      if (!done) {
        const bool was_undone = code == u.undone || (u.undone_too != 0 && code == u.undone_too);
        EXPECT_TRUE(was_undone || code == 10140) << code;
        if (was_undone) {
          ++undone;
          EXPECT_EQ(Snapshot(t_), before);
        }
      }
      IsamCloseTable(&t_);
      Open(false);  // replays what the update left in the journal
      Content now = Snapshot(t_);
      IsamCloseTable(&t_);
      ExpectClean();
      // Only a failure of the journal's own reset, after the update reached
      // the files, may leave the state after it.
      EXPECT_TRUE(now == before ||
                  ((done || (code != u.undone && code != u.undone_too)) && now == after));
      if (done && !fired) break;
      ASSERT_LT(n, 200u);
    }
  }
  EXPECT_GT(undone, 0);
}

INSTANTIATE_TEST_SUITE_P(Updates, FaultSweepTest, ::testing::ValuesIn(kUpdates),
                         [](const ::testing::TestParamInfo<Update>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace isam::testing
