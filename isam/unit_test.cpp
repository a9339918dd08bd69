// Units of work: freed records are reused in units as outside them, a value
// deleted in a unit comes back byte for byte when the unit is undone, a torn
// restore pair is never replayed, and the replays are counted.
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "isam/unit_test_support.h"
#include "platform/fault_env.h"

namespace isam::testing {
namespace {

using platform::EnvOp;
using platform::Fault;
using platform::FaultEnv;
using namespace layout;

std::vector<uint8_t> ValueOf(std::mt19937& rng, size_t size) {
  std::vector<uint8_t> v(size);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng() % 251 + 1);  // never -2 at the start
  return v;
}

class UnitTest : public FaultTableFixture {
 protected:
  void SetUp() override {
    FaultTableFixture::SetUp();
    ASSERT_TRUE(IsamAllocSectionBuffer(kValueRecordLength));
  }

  int32_t Add(int id, const std::vector<uint8_t>& value) {
    int32_t r = 0;
    IsamAddVarRecord(t_, &r, value);
    if (IsamStatus.IsamOK) IsamAddKey(t_, 1, r, IdKey(id));
    if (IsamStatus.IsamOK) IsamAddKey(t_, 2, r, ClassKey(id % 3));
    return r;
  }
  void Delete(int id) {
    int32_t r = 0;
    IsamFindKey(t_, 1, &r, IdKey(id));
    if (IsamStatus.IsamOK) IsamDeleteKey(t_, 1, r, IdKey(id));
    if (IsamStatus.IsamOK) IsamDeleteKey(t_, 2, r, ClassKey(id % 3));
    if (IsamStatus.IsamOK) IsamDeleteVarRecord(t_, r);
  }
  // The records of a value's sections, first section first.
  std::vector<int32_t> Sections(int32_t r) {
    std::vector<int32_t> sections;
    std::vector<uint8_t> rec(static_cast<size_t>(kValueRecordLength));
    while (r != 0 && sections.size() < 100) {
      sections.push_back(r);
      IsamReadRecord(t_, r, rec);
      r = GetI32(rec.data() + VarNextOffset(kValueRecordLength));
    }
    return sections;
  }
  // The bytes of those records as the data file holds them.
  std::vector<uint8_t> RawRecords(const std::string& base, const std::vector<int32_t>& records) {
    const std::vector<uint8_t> dat = ReadFileBytes(Name(base + ".DAT"));
    std::vector<uint8_t> raw;
    for (int32_t r : records) {
      size_t at = static_cast<size_t>(r) * kValueRecordLength;
      if (at + kValueRecordLength > dat.size()) return {};
      raw.insert(raw.end(), dat.begin() + static_cast<long>(at),
                 dat.begin() + static_cast<long>(at + kValueRecordLength));
    }
    return raw;
  }

  using Files = TableFiles;
  Files Saved(const std::string& base) { return SavedFiles(Name(base)); }
  void Restore(const std::string& base, const Files& f) { RestoreFiles(Name(base), f); }
  // Opened in save mode (replaying a journal left behind), read, closed.
  TableState Reopened(const std::string& base) {
    OpenTable(base, true);
    TableState s = ReadState(t_, Name(base + ".IX"));
    IsamCloseTable(&t_);
    return s;
  }
};

// Purges and stores in units, as an import does: every cycle takes back
// exactly the records the purge freed, in the order the same calls take them
// outside units, so the data file does not grow.
TEST_F(UnitTest, FreedRecordsAreTakenInUnitsAsOutsideThem) {
  constexpr int kValues = 100;
  constexpr int kPerCycle = 20;
  constexpr int kCycles = 8;
  struct Run {
    std::vector<std::vector<int32_t>> taken;  // sections of every value stored in a cycle
    std::vector<int32_t> used;                // after the fill, then after each cycle
  };
  auto run = [&](const std::string& base, bool units) {
    Run out;
    std::mt19937 rng(7);
    std::vector<size_t> sizes;
    CreateValueTable(Name(base));
    OpenTable(base, /*save_mode=*/units);
    for (int id = 1; id <= kValues; ++id) {
      sizes.push_back(rng() % 180);
      Add(id, ValueOf(rng, sizes.back()));
    }
    EXPECT_ISAM_OK();
    out.used.push_back(t_->desc[0].used);
    int next_id = kValues + 1;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      const int oldest = cycle * kPerCycle + 1;
      if (units) IsamBeginUnit(t_);
      for (int id = oldest; id < oldest + kPerCycle; ++id) Delete(id);
      if (units) IsamCommitUnit(t_);
      EXPECT_ISAM_OK();
      if (units) IsamBeginUnit(t_);
      for (int id = oldest; id < oldest + kPerCycle; ++id) {
        sizes.push_back(sizes[static_cast<size_t>(id - 1)]);
        out.taken.push_back(Sections(Add(next_id++, ValueOf(rng, sizes.back()))));
      }
      if (units) IsamCommitUnit(t_);
      EXPECT_ISAM_OK();
      out.used.push_back(t_->desc[0].used);
    }
    IsamCloseTable(&t_);
    EXPECT_EQ(CheckProblems(Name(base)), "");
    return out;
  };
  const Run inside = run("A", true);
  const Run outside = run("B", false);
  EXPECT_EQ(inside.taken, outside.taken);
  EXPECT_EQ(inside.used, outside.used);
  EXPECT_EQ(inside.used, std::vector<int32_t>(kCycles + 1, inside.used.front()));
}

// A value deleted in a unit that is then undone (the process killed, or the
// power cut at any write or commit) is back with every byte of its sections,
// whatever its first four bytes hold; -2 there cannot be journalled and the
// deletion is refused, the value untouched.
TEST_F(UnitTest, ValueDeletedInAnUndoneUnitComesBackByteForByte) {
  const struct {
    const char* name;
    std::array<uint8_t, 4> first;
    bool refused;
  } cases[] = {
      {"zero", {0, 0, 0, 0}, false},
      {"minus one", {0xFF, 0xFF, 0xFF, 0xFF}, false},
      {"small number", {3, 0, 0, 0}, false},
      {"minus two", {0xFE, 0xFF, 0xFF, 0xFF}, true},
  };
  int cuts = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string base = "Z" + std::to_string(i);
    std::mt19937 rng(11);
    CreateValueTable(Name(base));
    OpenTable(base);
    for (int id = 1; id <= 40; ++id) Add(id, ValueOf(rng, rng() % 150));
    std::vector<uint8_t> target = ValueOf(rng, 120);
    std::copy(cases[i].first.begin(), cases[i].first.end(), target.begin());
    const int32_t r = Add(99, target);
    for (int id = 5; id <= 40; id += 7) Delete(id);  // a free chain for the unit
    ASSERT_ISAM_OK();
    const std::vector<int32_t> sections = Sections(r);
    IsamCloseTable(&t_);
    const Files files = Saved(base);
    const std::vector<uint8_t> raw = RawRecords(base, sections);
    const TableState before = Reopened(base);

    const std::vector<uint8_t> added = ValueOf(rng, 90);
    auto unit = [&] {
      IsamBeginUnit(t_);
      Delete(99);
      if (IsamStatus.IsamOK) Add(100, added);
    };
    OpenTable(base, true);
    unit();
    if (cases[i].refused) {
      EXPECT_ISAM_ERROR(kIsamUnitMisuse);
      IsamCloseTable(&t_);
      const TableState after_close = Reopened(base);
      EXPECT_TRUE(after_close == before) << Difference(after_close, before);
      EXPECT_EQ(RawRecords(base, sections), raw);
      continue;
    }
    ASSERT_ISAM_OK();
    // The process dies here: what the disk holds.
    const Files killed = Saved(base);
    env_.TrackCommits();
    IsamCommitUnit(t_);
    ASSERT_ISAM_OK();
    const uint32_t calls = env_.TrackedCalls();
    IsamCloseTable(&t_);
    env_.PowerOn();
    const TableState after = Reopened(base);

    Restore(base, killed);
    const TableState undone = Reopened(base);
    EXPECT_TRUE(undone == before) << Difference(undone, before);
    EXPECT_EQ(RawRecords(base, sections), raw);
    EXPECT_EQ(CheckProblems(Name(base)), "");

    // The unit and its commit cut off by a power cut at each of their calls.
    Restore(base, files);
    OpenTable(base, true);
    env_.TrackCommits();
    unit();
    IsamCommitUnit(t_);
    const uint32_t all_calls = env_.TrackedCalls();
    IsamCloseTable(&t_);
    env_.PowerOn();
    ASSERT_GT(all_calls, calls);
    for (uint32_t cut = 1; cut <= all_calls; ++cut) {
      SCOPED_TRACE("cut at call " + std::to_string(cut));
      Restore(base, files);
      OpenTable(base, true);
      env_.TrackCommits();
      env_.CutPowerAt(cut, FaultEnv::KeepRandomly(cut));
      unit();
      if (IsamStatus.IsamOK) IsamCommitUnit(t_);
      IsamCloseTable(&t_);
      env_.PowerOn();
      RestartEngine();
      ++cuts;
      const TableState now = Reopened(base);
      EXPECT_EQ(CheckProblems(Name(base)), "");
      if (now == before) {
        EXPECT_EQ(RawRecords(base, sections), raw);
      } else {
        // Only once the journal was emptied, the last call but one.
        EXPECT_TRUE(now == after && cut == all_calls) << Difference(now, before);
      }
      if (HasFailure()) return;
    }
  }
  std::printf("power cuts simulated: %d\n", cuts);
}

// A restore pair is one write: torn anywhere, or followed by a hole of zeros,
// it is not replayed, and the unit is undone by what came before it.
TEST_F(UnitTest, TornRestorePairIsNotReplayed) {
  std::mt19937 rng(5);
  CreateValueTable(Name("T"));
  OpenTable("T");
  for (int id = 1; id <= 40; ++id) {
    std::vector<uint8_t> v = ValueOf(rng, rng() % 150);
    if (id % 2 == 0 && v.size() >= 4) std::fill_n(v.begin(), 4, 0);
    Add(id, v);
  }
  for (int id = 3; id <= 40; id += 6) Delete(id);
  ASSERT_ISAM_OK();
  IsamCloseTable(&t_);
  const Files files = Saved("T");
  const TableState before = Reopened("T");
  // Values stored take records from the chain (restore pairs of their links),
  // then values deleted (restore pairs of their first bytes, zeros among them).
  const std::vector<uint8_t> added = ValueOf(rng, 100);
  auto unit = [&] {
    IsamBeginUnit(t_);
    for (int id : {41, 42}) {
      if (IsamStatus.IsamOK) Add(id, added);
    }
    for (int id : {2, 10, 11}) {
      if (IsamStatus.IsamOK) Delete(id);
    }
    if (IsamStatus.IsamOK) IsamCommitUnit(t_);
  };
  OpenTable("T", true);
  env_.TrackCommits();
  unit();
  ASSERT_ISAM_OK();
  const uint32_t calls = env_.TrackedCalls();
  IsamCloseTable(&t_);
  env_.PowerOn();

  int pairs = 0;
  int tears = 0;
  for (uint32_t cut = 1; cut <= calls; ++cut) {
    // Everything the run wrote is kept; the unsynced journal writes are noted.
    auto pending = std::make_shared<std::vector<FaultEnv::UnsyncedWrite>>();
    FaultEnv::KeepRule keep_all = [pending](const FaultEnv::UnsyncedWrite& w) -> uint32_t {
      if (w.path.ends_with(".DIA")) pending->push_back(w);
      return w.size;
    };
    Restore("T", files);
    OpenTable("T", true);
    env_.TrackCommits();
    env_.CutPowerAt(cut, keep_all);
    unit();
    IsamCloseTable(&t_);
    env_.PowerOn();
    RestartEngine();
    // Only an unsynced last journal write ending in a pair can be torn.
    if (pending->empty() || pending->back().size < 2 * kJHeaderEntrySize ||
        pending->back().size > 3 * kJHeaderEntrySize ||
        pending->back().size % kJHeaderEntrySize != 0)
      continue;
    const Files crashed = Saved("T");
    const size_t end = pending->back().offset + pending->back().size;
    ASSERT_EQ(crashed.dia.size(), end);
    const size_t pair = end - 2 * kJHeaderEntrySize;
    ASSERT_EQ(GetU16(&crashed.dia[pair]), kJHeaderCode);
    ASSERT_EQ(GetI32(&crashed.dia[end - 4]), kJNoChainChange);
    ++pairs;
    for (size_t kept = 0; kept <= 2 * kJHeaderEntrySize; ++kept) {
      // Within an entry's code only a sector boundary can cut (journal tests).
      if (kept % kJHeaderEntrySize == 1) continue;
      for (bool hole : {false, true}) {
        SCOPED_TRACE("cut at call " + std::to_string(cut) + ", pair torn after " +
                     std::to_string(kept) + (hole ? " bytes, zeros behind" : " bytes"));
        Files torn = crashed;
        torn.dia.resize(pair + kept);
        if (hole) torn.dia.resize(end, 0);
        Restore("T", torn);
        const TableState now = Reopened("T");
        EXPECT_TRUE(now == before) << Difference(now, before);
        EXPECT_EQ(CheckProblems(Name("T")), "");
        ++tears;
        if (HasFailure()) return;
      }
    }
  }
  EXPECT_GE(pairs, 3);
  std::printf("unsynced restore pairs: %d, tears replayed: %d\n", pairs, tears);
}

// A unit's new records reach the data file as the same adds outside a unit
// write them, byte for byte: runs of appends longer than one write can hold,
// and single values longer than that, included.
TEST_F(UnitTest, NewRecordsOfACommittedUnitAreWrittenAsOutsideUnits) {
  const std::vector<size_t> sizes = {100, 70000, 300, 65000, 40, 66000};
  std::vector<std::vector<uint8_t>> dat;
  for (const bool in_unit : {false, true}) {
    std::mt19937 rng(9);
    const std::string base = in_unit ? "U" : "O";
    CreateValueTable(Name(base));
    OpenTable(base, true);
    if (in_unit) IsamBeginUnit(t_);
    int id = 1;
    for (size_t size : sizes) Add(id++, ValueOf(rng, size));
    for (int i = 0; i < 150; ++i) Add(id++, ValueOf(rng, rng() % 600));
    if (in_unit) IsamCommitUnit(t_);
    ASSERT_ISAM_OK();
    IsamCloseTable(&t_);
    ASSERT_ISAM_OK();
    dat.push_back(ReadFileBytes(Name(base + ".DAT")));
  }
  EXPECT_EQ(dat[1], dat[0]);
}

// The new records of a unit are held in memory until its commit: a unit
// undone (here by a close without a commit) leaves the files as before it,
// with nothing written past the used count.
TEST_F(UnitTest, UnitUndoneBeforeItsCommitWritesNoneOfItsNewRecords) {
  std::mt19937 rng(5);
  CreateValueTable(Name("H"));
  OpenTable("H", true);
  for (int id = 1; id <= 10; ++id) Add(id, ValueOf(rng, 80));
  IsamCloseTable(&t_);
  ASSERT_ISAM_OK();
  const Files before = Saved("H");
  OpenTable("H", true);
  IsamBeginUnit(t_);
  for (int id = 11; id <= 30; ++id) Add(id, ValueOf(rng, 200));
  ASSERT_ISAM_OK();
  IsamCloseTable(&t_);
  const Files after = Saved("H");
  EXPECT_EQ(after.dat, before.dat);
  EXPECT_EQ(after.ix, before.ix);
}

TEST_F(UnitTest, ReplayCountCountsTheJournalsReplayed) {
  std::mt19937 rng(3);
  CreateValueTable(Name("C"));
  OpenTable("C", true);
  EXPECT_EQ(IsamReplayCount(t_), 0);
  Add(1, ValueOf(rng, 60));
  IsamBeginUnit(t_);
  Add(2, ValueOf(rng, 60));
  IsamCommitUnit(t_);
  ASSERT_ISAM_OK();
  EXPECT_EQ(IsamReplayCount(t_), 0);
  // An update that fails is undone from the journal, its unit with it.
  IsamBeginUnit(t_);
  env_.Inject(Fault::Fail(EnvOp::kWrite, platform::kDosGeneralFailure).OnPath("C.DAT"));
  Delete(1);
  EXPECT_ISAM_ERROR(kIsamDeleteRecordUndone);
  env_.ClearFaults();
  EXPECT_EQ(IsamReplayCount(t_), 1);
  // The unit's new records are written with its commit: a failure there
  // undoes the unit too.
  IsamBeginUnit(t_);
  Add(3, ValueOf(rng, 60));
  ASSERT_ISAM_OK();
  env_.Inject(Fault::Fail(EnvOp::kWrite, platform::kDosGeneralFailure).OnPath("C.DAT"));
  IsamCommitUnit(t_);
  EXPECT_FALSE(IsamStatus.IsamOK);
  env_.ClearFaults();
  EXPECT_EQ(IsamReplayCount(t_), 2);
  int32_t r = 0;
  IsamFindKey(t_, 1, &r, IdKey(3));
  EXPECT_ISAM_ERROR(kIsamFindNotFound);
  IsamFindKey(t_, 1, &r, IdKey(1));
  ASSERT_ISAM_OK();
  // A unit the process leaves behind is undone by the next open (the delete
  // writes the record's chain link, so its journal is on disk).
  IsamBeginUnit(t_);
  Add(4, ValueOf(rng, 60));
  Delete(2);
  ASSERT_ISAM_OK();
  const Files killed = Saved("C");
  IsamCloseTable(&t_);
  Restore("C", killed);
  OpenTable("C", true);
  EXPECT_EQ(IsamReplayCount(t_), 1);
  IsamFindKey(t_, 1, &r, IdKey(4));
  EXPECT_ISAM_ERROR(kIsamFindNotFound);
  IsamFindKey(t_, 1, &r, IdKey(2));
  ASSERT_ISAM_OK();
  IsamCloseTable(&t_);
  IsamReplayCount(t_);
  EXPECT_ISAM_ERROR(kIsamBadHandle);
}

}  // namespace
}  // namespace isam::testing
