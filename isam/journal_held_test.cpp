// Journal entries held in memory until something they cover is written: the
// side file then reads as when every entry is written as it is appended, a
// failed write of the held entries undoes the unit, and a process killed or
// the power cut at any call leaves the table as before the unit or after it.
// Each on a single-user table and on one shared on a network, with the page
// ring full (pages written back in the middle of a unit) or roomy.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "isam/journal.h"
#include "isam/pagebuf.h"
#include "isam/unit_test_support.h"
#include "platform/fault_env.h"

namespace isam::testing {
namespace {

using platform::EnvOp;
using platform::Fault;
using platform::FaultEnv;

constexpr int kStored = 300;  // values in the table before the unit
constexpr int kInUnit = 60;   // values the unit stores
constexpr int kDeleted = 8;   // old values the unit deletes

struct Setting {
  const char* name;
  bool network;
  bool few_buffers;
};

const Setting kSettings[] = {
    {"single-user, roomy ring", false, false},
    {"single-user, eight buffers", false, true},
    {"network, roomy ring", true, false},
    {"network, eight buffers", true, true},
};

class JournalHeldTest : public FaultTableFixture {
 protected:
  void TearDown() override {
    SetJournalHoldLimit(kJournalHoldLimit);
    if (t_ != nullptr) IsamCloseTable(&t_);
    IsamStation = 0;
    Start(false, false);
    FaultTableFixture::TearDown();
  }

  void Start(bool network, bool few_buffers) {
    IsamFreeSectionBuffer();
    IsamShutdown();
    IsamStation = network ? 1 : 0;
    ASSERT_GT(IsamStartup(network ? 2 : 0, 3072 + (few_buffers ? kExactlyEightFlag : 0)), 0);
    ASSERT_TRUE(IsamAllocSectionBuffer(kValueRecordLength));
  }

  // The table with kStored values, its files kept as the state before the unit.
  void Build(const Setting& s) {
    setting_ = s;
    Start(s.network, s.few_buffers);
    CreateValueTable(Name("H"));
    Open();
    Lock();
    IsamBeginUnit(t_);
    for (int id = 1; id <= kStored; ++id) ASSERT_TRUE(Add(id)) << StatusText();
    IsamCommitUnit(t_);
    ASSERT_ISAM_OK();
    Close();
    files_ = SavedFiles(Name("H"));
    before_ = Reopened();
    // Commits are kept by the Env from here on, not passed to the disk.
    env_.TrackCommits();
  }

  void Open() {
    IsamOpenTable(&t_, Name("H"), false, false, true, setting_.network);
    ASSERT_ISAM_OK();
  }
  void Lock() {
    if (setting_.network) IsamLockWrite(t_);
  }
  void Close() {
    if (t_ != nullptr) IsamCloseTable(&t_);
  }
  TableState Reopened() {
    Open();
    TableState s = ReadState(t_, Name("H.IX"));
    Close();
    return s;
  }

  std::vector<uint8_t> ValueOf(int id) {
    return std::vector<uint8_t>(static_cast<size_t>(20 + id % 90), static_cast<uint8_t>(id));
  }
  bool AddKeys(int id, int32_t r) {
    IsamAddKey(t_, 1, r, IdKey(id));
    if (IsamStatus.IsamOK) IsamAddKey(t_, 2, r, ClassKey(id % 3));
    return IsamStatus.IsamOK;
  }
  bool Add(int id) {
    int32_t r = 0;
    IsamAddVarRecord(t_, &r, ValueOf(id));
    return IsamStatus.IsamOK && AddKeys(id, r);
  }
  // A value that cannot be looked up is passed over; a failed update stops.
  bool Delete(int id) {
    int32_t r = 0;
    IsamFindKey(t_, 1, &r, IdKey(id));
    if (!IsamStatus.IsamOK) return true;
    IsamDeleteKey(t_, 1, r, IdKey(id));
    if (IsamStatus.IsamOK) IsamDeleteKey(t_, 2, r, ClassKey(id % 3));
    if (IsamStatus.IsamOK) IsamDeleteVarRecord(t_, r);
    return IsamStatus.IsamOK;
  }

  // Opened, locked, the unit, committed, unlocked and closed; the unit stops
  // at its first failure.  As an import does, the values are stored first,
  // then their keys added; then old values are deleted.  *dos_error: the DOS
  // result the failure reported.
  enum class End { kClose, kKill };
  bool RunUnit(int* dos_error = nullptr, End end = End::kClose) {
    IsamStatus = IsamStatusRecord{};
    int first_dos_error = 0;
    auto ok = [&] {
      if (first_dos_error == 0) first_dos_error = IsamStatus.IsamDosError;
      return IsamStatus.IsamOK;
    };
    Open();
    Lock();
    if (ok()) IsamBeginUnit(t_);
    bool going = ok();
    std::vector<int32_t> records(kInUnit);
    for (int i = 0; going && i < kInUnit; ++i) {
      IsamAddVarRecord(t_, &records[static_cast<size_t>(i)], ValueOf(kStored + 1 + i));
      going = ok();
    }
    for (int i = 0; going && i < kInUnit; ++i) {
      going = AddKeys(kStored + 1 + i, records[static_cast<size_t>(i)]);
      ok();
      // Lookups across the table, which may write changed pages back; one
      // that fails is passed over.
      for (int id = 1 + i; going && i % 10 == 9 && id <= kStored; id += 20) {
        int32_t r = 0;
        IsamFindKey(t_, 1, &r, IdKey(id));
        ok();
      }
    }
    for (int i = 0; going && i < kDeleted; ++i) {
      going = Delete(1 + i * 37);
      ok();
    }
    if (dos_error != nullptr) *dos_error = first_dos_error;
    if (end == End::kKill) {
      // Killed before the commit: the files keep every write made.
      env_.PowerCut(FaultEnv::KeepAll());
      Close();
      env_.PowerOn();
      Start(setting_.network, setting_.few_buffers);
      return false;
    }
    if (going) IsamCommitUnit(t_);
    going = going && ok();
    if (dos_error != nullptr) *dos_error = first_dos_error;
    if (setting_.network && going) IsamUnlock(t_);
    Close();
    return going;
  }

  // The side file as it is before every write of the files named name_part.
  std::vector<std::vector<uint8_t>> SideFileAtEveryWrite(const std::string& name_part) {
    std::vector<std::vector<uint8_t>> seen;
    std::function<void()> note = [&] {
      seen.push_back(ReadFileBytes(Name("H.DIA")));
      env_.PauseAt(EnvOp::kWrite, name_part, note);
    };
    RestoreFiles(Name("H"), files_);
    env_.PauseAt(EnvOp::kWrite, name_part, note);
    EXPECT_TRUE(RunUnit()) << StatusText();
    env_.PauseAt(EnvOp::kWrite, "never a file", [] {});
    return seen;
  }

  // Writes of the side file in the unit.
  int SideFileWrites() {
    int writes = 0;
    std::function<void()> count = [&] {
      ++writes;
      env_.PauseAt(EnvOp::kWrite, "H.DIA", count);
    };
    RestoreFiles(Name("H"), files_);
    env_.PauseAt(EnvOp::kWrite, "H.DIA", count);
    EXPECT_TRUE(RunUnit()) << StatusText();
    env_.PauseAt(EnvOp::kWrite, "never a file", [] {});
    return writes;
  }

  Setting setting_{};
  TableFiles files_;
  TableState before_;
};

TEST_F(JournalHeldTest, SideFileReadsAsWithEveryEntryWrittenAtOnce) {
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.name);
    Build(s);
    for (const char* covered : {"H.IX", "H.DAT"}) {
      SCOPED_TRACE(covered);
      SetJournalHoldLimit(0);
      const auto at_once = SideFileAtEveryWrite(covered);
      const TableFiles after_at_once = SavedFiles(Name("H"));
      const int writes_at_once = SideFileWrites();
      SetJournalHoldLimit(kJournalHoldLimit);
      const auto held = SideFileAtEveryWrite(covered);
      const TableFiles after_held = SavedFiles(Name("H"));
      const int writes_held = SideFileWrites();
      ASSERT_FALSE(at_once.empty());
      EXPECT_EQ(held.size(), at_once.size());
      for (size_t i = 0; i < held.size() && i < at_once.size(); ++i) {
        EXPECT_EQ(held[i], at_once[i]) << "before write " << i + 1 << " of " << covered;
        if (HasFailure()) return;
      }
      EXPECT_EQ(after_held.dat, after_at_once.dat);
      EXPECT_EQ(after_held.ix, after_at_once.ix);
      EXPECT_EQ(after_held.dia, after_at_once.dia);
      EXPECT_LT(writes_held, writes_at_once);
    }
  }
}

// Whether the write fails inside an update or inside a lookup that writes a
// page back, nothing the lost entries covered reaches the files: the unit is
// undone, and a process killed after the failure leaves the table as before.
TEST_F(JournalHeldTest, FailedWriteOfTheHeldEntriesUndoesTheUnit) {
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.name);
    Build(s);
    bool done = false;
    int failures = 0;
    for (uint32_t skip = 0; !done && skip < 400; ++skip) {
      SCOPED_TRACE("side file write " + std::to_string(skip + 1));
      const Fault fault =
          Fault::Fail(EnvOp::kWrite, platform::kDosGeneralFailure).OnPath("H.DIA").After(skip);
      RestoreFiles(Name("H"), files_);
      env_.Inject(fault);
      int dos_error = 0;
      done = RunUnit(&dos_error);
      env_.ClearFaults();
      if (done) break;
      ++failures;
      EXPECT_EQ(dos_error, platform::kDosGeneralFailure);
      TableState now = Reopened();
      EXPECT_TRUE(now == before_) << Difference(now, before_);
      EXPECT_EQ(CheckProblems(Name("H")), "");
      // The table takes the next unit.
      EXPECT_TRUE(RunUnit()) << StatusText();

      RestoreFiles(Name("H"), files_);
      env_.TrackCommits();
      env_.Inject(fault);
      RunUnit(nullptr, End::kKill);
      env_.ClearFaults();
      now = Reopened();
      EXPECT_TRUE(now == before_) << "killed: " << Difference(now, before_);
      EXPECT_EQ(CheckProblems(Name("H")), "");
      if (HasFailure()) return;
    }
    EXPECT_TRUE(done);
    EXPECT_GT(failures, 1);
  }
}

TEST_F(JournalHeldTest, KillOrPowerCutAtAnyCallLeavesTheTableBeforeOrAfterTheUnit) {
  struct Cut {
    const char* name;
    bool power_lost;
    std::function<FaultEnv::KeepRule(uint32_t)> keep;
  };
  const Cut cuts[] = {
      {"process killed", false, [](uint32_t) { return FaultEnv::KeepAll(); }},
      {"power cut", true, [](uint32_t call) { return FaultEnv::KeepRandomly(call); }},
  };
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.name);
    Build(s);
    RestoreFiles(Name("H"), files_);
    env_.TrackCommits();
    ASSERT_TRUE(RunUnit()) << StatusText();
    const uint32_t calls = env_.TrackedCalls();
    env_.PowerOn();
    const TableState after = Reopened();
    ASSERT_FALSE(after == before_);
    for (const Cut& cut : cuts) {
      // Without commits (on a network) a power cut keeps nothing it can be
      // judged by; a killed process leaves every write it made.
      if (s.network && cut.power_lost) continue;
      SCOPED_TRACE(cut.name);
      int undone = 0, kept = 0;
      for (uint32_t call = 1; call <= calls; ++call) {
        SCOPED_TRACE("at call " + std::to_string(call));
        RestoreFiles(Name("H"), files_);
        env_.TrackCommits();
        env_.CutPowerAt(call, cut.keep(call));
        RunUnit();
        env_.PowerOn();
        Start(s.network, s.few_buffers);
        const TableState now = Reopened();
        EXPECT_EQ(CheckProblems(Name("H")), "");
        EXPECT_TRUE(now == before_ || now == after) << Difference(now, before_);
        (now == before_ ? undone : kept) += 1;
        if (HasFailure()) return;
      }
      EXPECT_GT(undone, 0);
      std::printf("%s, %s: %u calls, %d undone, %d kept\n", s.name, cut.name, calls, undone, kept);
    }
  }
}

}  // namespace
}  // namespace isam::testing
