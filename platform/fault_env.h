// An Env for tests: wraps another Env (the host one unless told otherwise),
// injects faults into its file operations, keeps a clock that does not really
// sleep and a seedable random generator, and counts what was asked of it.
//
//   FaultEnv env;                       // files go to the host Env
//   SetEnv(&env);                       // the suite now uses it
//   env.Inject(Fault::Fail(EnvOp::kWrite, kDosGeneralFailure).OnPath("MSG005.IX").After(2));
//   env.Inject(Fault::Short(EnvOp::kRead, 10).OnPath("NODEINFO"));
//   env.SetDiskSpace(4096);             // later writes come up short
//   env.RefuseLocks();                  // every LockRegion gives kDosLockViolation
//   ...
//   EXPECT_EQ(env.Calls(EnvOp::kCommit), 1);
//   EXPECT_EQ(env.WriteSizes(), (std::vector<uint32_t>{65520, 1}));
//   SetEnv(nullptr);
//
// Faults: each Inject adds one rule.  A call is matched against the rules in
// the order they were added; the first rule that fires decides the call.  A
// rule matches its operation and, when it names a path, every call whose path
// contains that text (ASCII case ignored).  Handle operations (Read, Write,
// Seek, SeekEnd, Commit, Close, LockRegion, UnlockRegion) match on the path
// the handle was opened or created with; Rename matches on either name.
// A rule lets `skip` matching calls through, then fires on the next `times`
// matching calls (kEveryCall: on all of them).  A firing Fail rule returns its
// result and does nothing (a handle-returning call gives no handle); only
// Close still closes the underlying handle, so that tests leak no descriptors.
// A firing Short rule (Read and Write only) performs the call with at most
// `limit` bytes and returns what the wrapped Env returns.
//
// Clock: Now() starts at 15 March 1996, 10:30:00.00 and moves only through
// SetNow, AdvanceMs and SleepMs (which returns at once).  Code that waits must
// call SleepMs, never poll Now() for the time to pass; SetAdvancePerNow makes
// each Now() move the clock, for code that does poll.
//
// Random: a fixed-seed generator (SeedRandom to change it); values given to
// QueueRandom are returned first (each reduced modulo the range).
//
// GetEnv: SetVariable and UnsetVariable override the process environment for
// this Env only; other names go to the wrapped Env.
//
// Power cuts: from TrackCommits on, the Env remembers, for every file written
// since, the contents it had at its last Commit (through any handle) and the
// writes made after that.  PowerCut puts every such file back as a power cut
// would leave it: its committed contents and, of the later writes in their
// order, what a KeepRule keeps (none by default); CutPowerAt does so in the
// middle of the run, at the Nth write or commit.  While the power is off every
// call fails with kDosNotReady but Close, which still closes the handle.
// Creating, deleting and renaming files count as done at once, as a
// journalling file system keeps the names; only contents are lost.  While
// tracking, a Commit is not passed on to the host (no fsync): the Env itself
// keeps what counts as on the disk.
//
//   env.TrackCommits();
//   env.CutPowerAt(7, FaultEnv::KeepRandomly(3));   // the 7th write or commit
//   RunTheUpdate();                                   // fails from there on
//   env.PowerOn();
#pragma once

#include <functional>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace platform {

enum class EnvOp {
  kHostPath,
  kFullPath,
  kOpen,
  kCreate,
  kCreateNew,
  kClose,
  kRead,
  kWrite,
  kSeek,
  kSeekEnd,
  kCommit,
  kDelete,
  kRename,
  kGetAttributes,
  kMakeDirectory,
  kLock,
  kUnlock,
  kGetEnv,
  kNow,
  kSleep,
  kRandom,
};
inline constexpr int kEnvOpCount = static_cast<int>(EnvOp::kRandom) + 1;

struct Fault {
  static constexpr uint32_t kEveryCall = UINT32_MAX;

  // A call that fails with result (once, unless changed with Times/Always).
  static Fault Fail(EnvOp op, int result) {
    Fault f;
    f.op = op;
    f.result = result;
    return f;
  }
  // A Read or Write that transfers at most limit bytes.
  static Fault Short(EnvOp op, uint32_t limit) {
    Fault f;
    f.op = op;
    f.short_limit = limit;
    return f;
  }
  Fault& OnPath(std::string_view text) {
    path = std::string(text);
    return *this;
  }
  Fault& After(uint32_t calls) {
    skip = calls;
    return *this;
  }
  Fault& Times(uint32_t calls) {
    times = calls;
    return *this;
  }
  Fault& Always() {
    times = kEveryCall;
    return *this;
  }

  EnvOp op = EnvOp::kRead;
  std::string path;                     // empty: every path
  uint32_t skip = 0;                    // matching calls let through first
  uint32_t times = 1;                   // firing calls; kEveryCall: all
  int result = kDosGeneralFailure;      // Fail: the result returned
  std::optional<uint32_t> short_limit;  // Short: most bytes transferred
};

class FaultEnv final : public Env {
 public:
  // base is not owned; nullptr means HostEnv().
  explicit FaultEnv(Env* base = nullptr);

  // ---- faults ---------------------------------------------------------------
  void Inject(const Fault& fault);
  // Removes every rule, the disk-space limit and lock refusal.
  void ClearFaults();
  // Writes may add only this many more bytes in total; the write that reaches
  // the limit is short and later ones transfer nothing (result 0, as on a full
  // DOS disk).  Writes of 0 bytes (truncation) are never limited.
  void SetDiskSpace(uint64_t bytes);
  void ClearDiskSpace();
  // Every LockRegion on a matching path gives kDosLockViolation.
  void RefuseLocks(std::string_view path = "");
  // Counting file calls (every call on a path or a handle) from now, the
  // call-th one fails with result (from 1; a Close still closes).
  void FailFileCall(uint32_t call, int result);
  // Counting writes from now, the call-th one and every later one find the
  // disk full.
  void FillDiskAtWrite(uint32_t call);
  // Called when either of the two above strikes, with the operation and its path.
  void OnStrike(std::function<void(EnvOp, std::string_view)> report) {
    on_strike_ = std::move(report);
  }

  // Runs action once, before the first call of op on a path that contains
  // path_text (ASCII case ignored): a test's hook into a point of a run.
  void PauseAt(EnvOp op, std::string_view path_text, std::function<void()> action) {
    pause_ = Pause{op, std::string(path_text), std::move(action)};
  }

  // ---- power cuts ------------------------------------------------------------
  struct UnsyncedWrite {
    std::string path;  // host path
    uint32_t offset = 0;
    uint32_t size = 0;       // bytes written (0 for a truncation)
    bool truncates = false;  // a write of 0 bytes: the file ends at offset
    int order = 0;           // among all writes since TrackCommits
  };
  // Bytes of the write kept, from its start (any nonzero value keeps a truncation).
  using KeepRule = std::function<uint32_t(const UnsyncedWrite&)>;
  static KeepRule KeepNone();
  static KeepRule KeepAll();
  // Each write kept whole or dropped at random (the given seed), one in four
  // of the kept ones torn at a 512-byte sector boundary.
  static KeepRule KeepRandomly(uint32_t seed);

  // Starts (or restarts) tracking: what the files hold now counts as committed.
  void TrackCommits();
  // Writes and commits asked for since TrackCommits.
  uint32_t TrackedCalls() const { return tracked_calls_; }
  // The call-th write or commit after TrackCommits (from 1) cuts the power first.
  void CutPowerAt(uint32_t call, KeepRule keep = KeepNone());
  void PowerCut(const KeepRule& keep = KeepNone());
  void PowerOn();
  bool powered_off() const { return powered_off_; }

  // ---- clock and random -----------------------------------------------------
  void SetNow(const LocalTime& time);
  void AdvanceMs(uint64_t milliseconds);
  void SetAdvancePerNow(uint32_t milliseconds);
  // Every wait asked for, in order, and their total.
  const std::vector<uint32_t>& Sleeps() const { return sleeps_; }
  uint64_t SleptMs() const { return slept_ms_; }
  void SeedRandom(uint32_t seed);
  void QueueRandom(const std::vector<uint32_t>& values);

  // ---- environment variables -------------------------------------------------
  void SetVariable(std::string_view name, std::string_view value);
  void UnsetVariable(std::string_view name);  // hidden even when the host has it

  // ---- what was asked ---------------------------------------------------------
  // Calls of an operation, faulted ones included.
  int Calls(EnvOp op) const { return calls_[static_cast<int>(op)]; }
  // The counts asked of every Read and Write call, in order.
  const std::vector<uint32_t>& ReadSizes() const { return read_sizes_; }
  const std::vector<uint32_t>& WriteSizes() const { return write_sizes_; }
  // Clears the counters, sizes and sleeps (not the faults or the clock).
  void ResetCounts();

  Env& base() { return *base_; }

  // ---- Env --------------------------------------------------------------------
  int HostPath(std::string_view dos_path, std::string* host_path) override;
  int FullPath(std::string_view dos_path, std::string* full_path) override;
  std::string DriveTrouble(std::string_view dos_path) override {
    return base_->DriveTrouble(dos_path);
  }
  int Open(std::string_view path, Access access, int* handle) override;
  int Create(std::string_view path, int* handle) override;
  int CreateNew(std::string_view path, int* handle) override;
  int Close(int handle) override;
  int Read(int handle, void* buffer, uint32_t count, uint32_t* done) override;
  int Write(int handle, const void* buffer, uint32_t count, uint32_t* done) override;
  int Seek(int handle, uint32_t position) override;
  int SeekEnd(int handle, uint32_t* size) override;
  int Commit(int handle) override;
  int Delete(std::string_view path) override;
  int Rename(std::string_view from, std::string_view to) override;
  int GetAttributes(std::string_view path, uint16_t* attributes) override;
  int MakeDirectory(std::string_view path) override;
  int LockRegion(int handle, uint32_t offset, uint32_t length) override;
  int UnlockRegion(int handle, uint32_t offset, uint32_t length) override;
  int SetReadAhead(int handle, uint32_t bytes) override {
    return base_->SetReadAhead(handle, bytes);
  }
  bool GetEnv(std::string_view name, std::string* value) override;
  LocalTime Now() override;
  void SleepMs(uint32_t milliseconds) override;
  uint32_t Random(uint32_t range) override;

 private:
  struct Rule {
    Fault fault;
    uint32_t seen = 0;
    uint32_t fired = 0;
  };

  // Counts the call and returns the rule that fires for it, if any.
  const Fault* Check(EnvOp op, std::string_view path, std::string_view other = {});
  const Fault* CheckHandle(EnvOp op, int handle);
  int Remember(int result, std::string_view path, const int* handle);

  struct Pending {
    UnsyncedWrite write;
    std::string bytes;
  };
  struct TrackedFile {
    std::string committed;
    std::vector<Pending> writes;
  };
  std::string HostOf(int handle);
  TrackedFile& Tracked(const std::string& host);
  // Counts a tracked write or commit; true when it is the one that cuts the power.
  bool CutsPowerNow();
  void NoteWrite(int handle, const void* buffer, uint32_t done, bool truncates);

  Env* base_;
  std::vector<Rule> rules_;
  std::optional<uint64_t> disk_left_;
  std::map<int, std::string> handle_paths_;
  std::map<int, uint32_t> positions_;

  bool tracking_ = false;
  bool powered_off_ = false;
  uint32_t tracked_calls_ = 0;
  int write_order_ = 0;
  std::optional<uint32_t> cut_at_;
  KeepRule cut_keep_;
  std::map<std::string, TrackedFile> tracked_;

  uint32_t file_calls_ = 0;
  uint32_t writes_ = 0;
  std::optional<uint32_t> fail_call_;
  std::optional<uint32_t> full_at_write_;
  Fault strike_ = Fault::Fail(EnvOp::kRead, kDosGeneralFailure);
  std::function<void(EnvOp, std::string_view)> on_strike_;
  Fault power_off_ = Fault::Fail(EnvOp::kRead, kDosNotReady);
  struct Pause {
    EnvOp op;
    std::string path;
    std::function<void()> action;
  };
  std::optional<Pause> pause_;
  int calls_[kEnvOpCount] = {};
  std::vector<uint32_t> read_sizes_;
  std::vector<uint32_t> write_sizes_;

  int64_t now_ms_;  // milliseconds since 1 January 1970 of the fake local time
  uint32_t advance_per_now_ = 0;
  std::vector<uint32_t> sleeps_;
  uint64_t slept_ms_ = 0;
  std::mt19937 random_;
  std::deque<uint32_t> queued_random_;
  std::map<std::string, std::optional<std::string>, std::less<>> variables_;
};

}  // namespace platform
