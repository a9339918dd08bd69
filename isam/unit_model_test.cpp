// Units of work against a model: random units of value adds and deletions and
// key changes, each committed, cut off by a power cut at a random write or
// commit, or failed at one; then the table, reopened, is exactly as before
// the unit or (once the commit point has passed) as after it, checks clean,
// and agrees with a std::map of what was committed.  A replay cut off itself
// by a power cut at any of its writes gives the same.
#include <algorithm>
#include <cstdio>
#include <map>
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

struct Stored {
  int cls = 0;
  std::vector<uint8_t> value;
};
using Model = std::map<int, Stored>;

struct Op {
  enum Kind { kAdd, kDelete, kReclass } kind = kAdd;
  int id = 0;
  int cls = 0;      // the class it has (add: gets)
  int new_cls = 0;  // reclass: the class it gets
  std::vector<uint8_t> value;
};

void Apply(const std::vector<Op>& ops, Model* model) {
  for (const Op& op : ops) {
    switch (op.kind) {
      case Op::kAdd:
        (*model)[op.id] = Stored{op.cls, op.value};
        break;
      case Op::kDelete:
        model->erase(op.id);
        break;
      case Op::kReclass:
        (*model)[op.id].cls = op.new_cls;
        break;
    }
  }
}

class UnitModelTest : public FaultTableFixture {
 protected:
  static constexpr int kClasses = 4;

  void SetUp() override {
    FaultTableFixture::SetUp();
    ASSERT_TRUE(IsamAllocSectionBuffer(kValueRecordLength));
    CreateValueTable(Name("U"));
    OpenTable("U");
    std::vector<Op> fill;
    for (int i = 0; i < 250; ++i) fill.push_back(NewValue());
    for (const Op& op : fill) ASSERT_TRUE(Run(op)) << StatusText();
    Apply(fill, &model_);
    // The oldest values and some others deleted, so that the first units
    // find free chains of records and of index pages.
    std::vector<Op> purge;
    for (int id = 1; id <= 250; ++id) {
      if (id <= 120 || id % 4 == 0) purge.push_back(Deletion(id));
    }
    for (const Op& op : purge) ASSERT_TRUE(Run(op)) << StatusText();
    Apply(purge, &model_);
    IsamCloseTable(&t_);
  }

  std::vector<uint8_t> RandomValue() {
    std::vector<uint8_t> v(rng_() % 200);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng_());
    // A message's first section begins with four zero bytes.
    if (v.size() >= 4 && rng_() % 4 == 0) v[0] = v[1] = v[2] = v[3] = 0;
    // -2 there cannot be deleted in a unit.
    if (v.size() >= 4 && v[0] == 0xFE && v[1] == 0xFF && v[2] == 0xFF && v[3] == 0xFF) v[0] = 0;
    return v;
  }
  Op NewValue() {
    Op op;
    op.kind = Op::kAdd;
    op.id = ++last_id_;
    op.cls = static_cast<int>(rng_() % kClasses);
    op.value = RandomValue();
    return op;
  }
  Op Deletion(int id) {
    Op op;
    op.kind = Op::kDelete;
    op.id = id;
    op.cls = model_.count(id) != 0 ? model_[id].cls : 0;
    return op;
  }

  // A unit's operations, made against the model as each one leaves it.
  std::vector<Op> MakeUnit() {
    Model saved = model_;
    std::vector<Op> ops;
    std::vector<int> added;  // in this unit, still there
    const size_t size = 1 + rng_() % (rng_() % 5 == 0 ? 30 : 8);
    while (ops.size() < size) {
      // The table grows and shrinks by turns, so that index pages split and
      // merge and pages freed in one unit are taken in a later one.
      if (model_.size() >= 220) growing_ = false;
      if (model_.size() <= 50) growing_ = true;
      const uint32_t roll = rng_() % 12;
      const uint32_t adds = growing_ ? 9 : 1;
      Op op;
      if (model_.empty() || roll < adds) {
        op = NewValue();
        added.push_back(op.id);
      } else if (roll >= 10 && !added.empty()) {
        // Sections the unit took, from the chain or appended, freed again.
        op = Deletion(added.back());
        added.pop_back();
      } else if (roll < 8) {
        // The oldest, as a purge takes them, or any.
        auto it = model_.begin();
        if (roll >= 6) std::advance(it, static_cast<long>(rng_() % model_.size()));
        op = Deletion(it->first);
        added.erase(std::remove(added.begin(), added.end(), op.id), added.end());
      } else {
        auto it = model_.begin();
        std::advance(it, static_cast<long>(rng_() % model_.size()));
        op.kind = Op::kReclass;
        op.id = it->first;
        op.cls = it->second.cls;
        op.new_cls = (op.cls + 1 + static_cast<int>(rng_() % (kClasses - 1))) % kClasses;
      }
      ops.push_back(op);
      Apply({op}, &model_);
    }
    model_ = saved;
    return ops;
  }

  // One operation as a caller makes it, stopping at the first failure.
  bool Run(const Op& op) {
    int32_t r = 0;
    switch (op.kind) {
      case Op::kAdd:
        IsamAddVarRecord(t_, &r, op.value);
        if (IsamStatus.IsamOK) IsamAddKey(t_, 1, r, IdKey(op.id));
        if (IsamStatus.IsamOK) IsamAddKey(t_, 2, r, ClassKey(op.cls));
        break;
      case Op::kDelete:
        IsamFindKey(t_, 1, &r, IdKey(op.id));
        if (IsamStatus.IsamOK) IsamDeleteKey(t_, 1, r, IdKey(op.id));
        if (IsamStatus.IsamOK) IsamDeleteKey(t_, 2, r, ClassKey(op.cls));
        if (IsamStatus.IsamOK) IsamDeleteVarRecord(t_, r);
        break;
      case Op::kReclass:
        IsamFindKey(t_, 1, &r, IdKey(op.id));
        if (IsamStatus.IsamOK) IsamDeleteKey(t_, 2, r, ClassKey(op.cls));
        if (IsamStatus.IsamOK) IsamAddKey(t_, 2, r, ClassKey(op.new_cls));
        break;
    }
    return IsamStatus.IsamOK;
  }

  // The unit, committed when every operation succeeded.  *before_commit: the
  // tracked writes and commits made before the commit began.
  bool RunUnit(const std::vector<Op>& ops, uint32_t* before_commit = nullptr) {
    IsamBeginUnit(t_);
    bool ok = IsamStatus.IsamOK;
    for (size_t i = 0; ok && i < ops.size(); ++i) ok = Run(ops[i]);
    if (before_commit != nullptr) *before_commit = env_.TrackedCalls();
    if (ok) IsamCommitUnit(t_);
    return ok && IsamStatus.IsamOK;
  }

  void Open() { OpenTable("U", /*save_mode=*/true); }
  TableState State() { return ReadState(t_, Name("U.IX")); }
  // Reopened (a journal left behind is replayed there), read, closed.
  TableState Reopened() {
    Open();
    TableState s = State();
    IsamCloseTable(&t_);
    return s;
  }

  using Files = TableFiles;
  Files Saved() { return SavedFiles(Name("U")); }
  void Restore(const Files& f) { RestoreFiles(Name("U"), f); }

  // The table agrees with the model.
  void ExpectModel(const TableState& s) {
    ASSERT_EQ(s.entries[0].size(), model_.size());
    ASSERT_EQ(s.entries[1].size(), model_.size());
    std::vector<std::pair<std::string, int32_t>> classes;
    size_t i = 0;
    for (const auto& [id, stored] : model_) {
      EXPECT_EQ(s.entries[0][i].first, IdKey(id));
      EXPECT_EQ(s.values[i], stored.value) << "value " << id;
      classes.emplace_back(ClassKey(stored.cls), s.entries[0][i].second);
      ++i;
    }
    // Index 2 orders equal classes by record number.
    std::sort(classes.begin(), classes.end());
    EXPECT_EQ(s.entries[1], classes);
  }

  // Power cuts at every write and commit of the replay of the journal that
  // files holds: each one, reopened, gives what the replay gives.
  void CutEveryReplayWrite(const Files& crashed, const TableState& replayed, int* cuts) {
    Restore(crashed);
    env_.TrackCommits();
    Open();
    IsamCloseTable(&t_);
    const uint32_t calls = env_.TrackedCalls();
    env_.PowerOn();
    for (uint32_t cut = 1; cut <= calls; ++cut) {
      SCOPED_TRACE("replay cut at call " + std::to_string(cut));
      Restore(crashed);
      env_.TrackCommits();
      env_.CutPowerAt(cut, FaultEnv::KeepRandomly(cut));
      IsamOpenTable(&t_, Name("U"), false, false, true, false);
      if (t_ != nullptr) IsamCloseTable(&t_);
      env_.PowerOn();
      RestartEngine();
      const TableState again = Reopened();
      EXPECT_TRUE(again == replayed) << Difference(again, replayed);
      EXPECT_EQ(CheckProblems(Name("U")), "");
      ++*cuts;
      if (HasFailure()) return;
    }
  }

  std::mt19937 rng_{20261213};
  Model model_;
  bool growing_ = true;
  int last_id_ = 0;
};

TEST_F(UnitModelTest, EveryUnitIsWholeOrUndone) {
  int committed = 0, cut_before = 0, cut_after = 0, failed = 0, replay_cuts = 0, journals = 0;
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<Op> ops = MakeUnit();
    const Files files = Saved();
    const TableState before = Reopened();
    ExpectModel(before);
    ASSERT_EQ(CheckProblems(Name("U")), "");

    // The unit without a fault: the state after it, and its writes and commits.
    Open();
    env_.ResetCounts();
    env_.TrackCommits();
    uint32_t before_commit = 0;
    ASSERT_TRUE(RunUnit(ops, &before_commit)) << StatusText();
    const uint32_t calls = env_.TrackedCalls();
    const int writes = env_.Calls(EnvOp::kWrite);
    const int commits = env_.Calls(EnvOp::kCommit);
    IsamCloseTable(&t_);
    env_.PowerOn();
    // The commit point: the write that empties the journal, the last one and
    // the last call but one (the last commits it).
    ASSERT_GE(calls, before_commit + 2);
    ASSERT_EQ(env_.WriteSizes().back(), 0u);
    const uint32_t commit_point = calls - 1;
    const TableState after = Reopened();
    Model model_after = model_;
    Apply(ops, &model_after);

    const uint32_t outcome = rng_() % 3;
    if (outcome == 0) {
      model_ = model_after;
      ++committed;
      continue;
    }
    Restore(files);
    Open();
    bool passed_commit = false;
    if (outcome == 1) {
      const uint32_t cut = 1 + rng_() % calls;
      env_.TrackCommits();
      env_.CutPowerAt(cut, FaultEnv::KeepRandomly(rng_()));
      RunUnit(ops);
      IsamCloseTable(&t_);
      env_.PowerOn();
      RestartEngine();
      passed_commit = cut > commit_point;
    } else {
      // A write or commit that fails: the engine undoes the unit at once,
      // unless only the commit of the emptied journal failed.
      const bool on_commit = rng_() % 4 == 0;
      const int total = on_commit ? commits : writes;
      const uint32_t at = rng_() % static_cast<uint32_t>(total);
      env_.Inject(
          Fault::Fail(on_commit ? EnvOp::kCommit : EnvOp::kWrite, platform::kDosGeneralFailure)
              .After(at));
      const bool done = RunUnit(ops);
      env_.ClearFaults();
      EXPECT_FALSE(done);
      passed_commit = on_commit && static_cast<int>(at) == total - 1;
      const TableState in_memory = State();
      EXPECT_TRUE(in_memory == before || (passed_commit && in_memory == after))
          << Difference(in_memory, before);
      IsamCloseTable(&t_);
      ++failed;
    }
    const Files crashed = Saved();
    const bool journal_left = crashed.dia.size() > 1;
    const TableState now = Reopened();
    const std::string problems = CheckProblems(Name("U"));
    EXPECT_EQ(problems, "");
    const bool is_before = now == before;
    const bool is_after = now == after;
    EXPECT_TRUE(is_before || (passed_commit && is_after))
        << (passed_commit ? "after the commit point: " : "") << Difference(now, before);
    if (is_after && !is_before) {
      model_ = model_after;
      ++cut_after;
    } else if (outcome == 1) {
      ++cut_before;
    }
    if (journal_left) {
      ++journals;
      if (journals % 6 == 1) CutEveryReplayWrite(crashed, now, &replay_cuts);
    }
    if (HasFailure()) return;
  }
  std::printf(
      "units: %d committed, %d cut off and undone, %d cut off after the commit point, "
      "%d failed; %d journals left, %d power cuts in replays\n",
      committed, cut_before, cut_after, failed, journals, replay_cuts);
}

}  // namespace
}  // namespace isam::testing
