/*
 * Wraps a base Env (the host one when none is given) and sends each path and file call through
 * Check. Check counts the call by EnvOp and may substitute a fault: the powered-off state, a disk
 * that fills at the nth write, a one-shot pause action, a failure at the nth file call, or an
 * injected rule matched by op and path substring. The DOS path and file position of each handle
 * are remembered, so handle calls can be matched to paths and writes can be placed. While commit
 * tracking is on, each file keeps its contents as of the last commit plus a queue of later writes.
 * A power cut rewrites the host files with only the writes that a KeepRule keeps, then fails every
 * call that reaches Check until PowerOn. The clock is a millisecond count that only moves when
 * asked, and Random takes queued values before those of a seeded generator.
 */
#include "platform/fault_env.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

namespace platform {
namespace {

constexpr int64_t kMsPerDay = 86400000;

// Days since 1 January 1970 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // The year is shifted so that it starts in March and the leap day falls last. Worked example:
  // 1970-01-01 gives y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverts DaysFromCivil, with floor division for negative days. Worked example: z=0 gives
// doe=135080, yoe=369, doy=306, mp=10, so day 1, month 1, year 1970.
void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (*month <= 2));
}

// Milliseconds since 1970-01-01 00:00. The int64_t{1000} keeps the time-of-day product in 64 bits.
int64_t MsOf(const LocalTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * kMsPerDay +
         ((t.hour * 60 + t.minute) * 60 + t.second) * int64_t{1000} + t.hundredths * 10;
}

// An empty part matches any text, so a fault with an empty path applies to every call of its op,
// including handle calls whose path is unknown.
bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  auto it = std::search(text.begin(), text.end(), part.begin(), part.end(),
                        [&](char a, char b) { return upper(a) == upper(b); });
  return it != text.end();
}

// A file that cannot be opened reads as empty.
std::string ReadHostFile(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteHostFile(const std::string& host, const std::string& bytes) {
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// The fixed seed and the fixed start time make runs repeatable.
FaultEnv::FaultEnv(Env* base) : base_(base != nullptr ? base : &HostEnv()), random_(1) {
  LocalTime start;
  start.year = 1996;
  start.month = 3;
  start.day = 15;
  start.hour = 10;
  start.minute = 30;
  now_ms_ = MsOf(start);
}

// ---- faults -----------------------------------------------------------------

void FaultEnv::Inject(const Fault& fault) { rules_.push_back(Rule{fault}); }

// Pause, power state, tracking and counters are left as they are.
void FaultEnv::ClearFaults() {
  rules_.clear();
  disk_left_.reset();
  fail_call_.reset();
  full_at_write_.reset();
}

// Restarts the file-call count. Check returns strike_ directly without comparing its op, so only
// its result matters.
void FaultEnv::FailFileCall(uint32_t call, int result) {
  file_calls_ = 0;
  fail_call_ = call;
  strike_ = Fault::Fail(EnvOp::kRead, result);
}

// When the nth write reaches Check, the disk space drops to 0. From then on, writes of one or more
// bytes transfer nothing until ClearDiskSpace or ClearFaults.
void FaultEnv::FillDiskAtWrite(uint32_t call) {
  writes_ = 0;
  full_at_write_ = call;
}

void FaultEnv::SetDiskSpace(uint64_t bytes) { disk_left_ = bytes; }

void FaultEnv::ClearDiskSpace() { disk_left_.reset(); }

void FaultEnv::RefuseLocks(std::string_view path) {
  Inject(Fault::Fail(EnvOp::kLock, kDosLockViolation).OnPath(path).Always());
}

// Each call is counted even when it is faulted. The steps run in order: power-off, disk fill,
// pause, nth file call, then rules. So the write that fills the disk can still be failed by a
// later step.
const Fault* FaultEnv::Check(EnvOp op, std::string_view path, std::string_view other) {
  ++calls_[static_cast<int>(op)];
  if (powered_off_) return &power_off_;
  if (op == EnvOp::kWrite && full_at_write_ && ++writes_ == *full_at_write_) {
    SetDiskSpace(0);
    if (on_strike_) on_strike_(op, path);
  }
  if (pause_ && pause_->op == op && ContainsIgnoringCase(path, pause_->path)) {
    // Once: the action may well make further calls of the same kind.
    const std::function<void()> action = std::move(pause_->action);
    // The pause is reset before the action runs, so a pause that the action installs survives.
    pause_.reset();
    action();
  }
  // Path lookups do not count toward FailFileCall's n.
  const bool file_call = op != EnvOp::kHostPath && op != EnvOp::kFullPath;
  if (file_call && fail_call_ && ++file_calls_ == *fail_call_) {
    if (on_strike_) on_strike_(op, path);
    return &strike_;
  }
  for (Rule& rule : rules_) {
    const Fault& f = rule.fault;
    if (f.op != op) continue;
    // For Rename, the rule's path may match either name.
    if (!ContainsIgnoringCase(path, f.path) &&
        (other.empty() || !ContainsIgnoringCase(other, f.path))) {
      continue;
    }
    // Worked example: with skip 2 and times 1, the third matching call fails and later calls pass.
    // A rule that does not fire leaves the loop free to try the next rule.
    if (rule.seen < f.skip) {
      ++rule.seen;
      continue;
    }
    if (f.times != Fault::kEveryCall && rule.fired >= f.times) continue;
    ++rule.fired;
    return &f;
  }
  return nullptr;
}

// An unknown handle gives an empty path, which only rules with an empty path match.
const Fault* FaultEnv::CheckHandle(EnvOp op, int handle) {
  auto it = handle_paths_.find(handle);
  return Check(op, it != handle_paths_.end() ? std::string_view(it->second) : std::string_view());
}

// *handle is read only on success, and a new open always starts at position 0.
int FaultEnv::Remember(int result, std::string_view path, const int* handle) {
  if (result == kDosOk) {
    handle_paths_[*handle] = std::string(path);
    positions_[*handle] = 0;
  }
  return result;
}

// ---- power cuts -----------------------------------------------------------------

FaultEnv::KeepRule FaultEnv::KeepNone() {
  // Every unsynced write is lost.
  return [](const UnsyncedWrite&) { return 0u; };
}

FaultEnv::KeepRule FaultEnv::KeepAll() {
  // PowerCut applies a truncation for any nonzero value, so 1 keeps it.
  return [](const UnsyncedWrite& w) { return w.truncates ? 1u : w.size; };
}

FaultEnv::KeepRule FaultEnv::KeepRandomly(uint32_t seed) {
  // The generator is shared, so copies of the rule draw from one sequence. Half the rolls drop the
  // write, roll 4 tears it at the first sector boundary, and the rest keep it whole. Worked
  // example: offset 1000, size 100: the boundary is 1024 < 1100, so 24 bytes are kept.
  auto random = std::make_shared<std::mt19937>(seed);
  return [random](const UnsyncedWrite& w) -> uint32_t {
    const uint32_t roll = (*random)() % 8;
    if (roll < 4) return 0;
    if (w.truncates) return 1;
    // A torn write: the sectors up to a boundary inside it reached the disk.
    const uint32_t first_boundary = (w.offset / 512 + 1) * 512;
    if (roll == 4 && first_boundary < w.offset + w.size) return first_boundary - w.offset;
    return w.size;
  };
}

// Snapshots start empty, and tracked_calls_ counts writes and commits from here on.
void FaultEnv::TrackCommits() {
  tracking_ = true;
  powered_off_ = false;
  tracked_calls_ = 0;
  write_order_ = 0;
  cut_at_.reset();
  tracked_.clear();
}

// The count is taken by CutsPowerNow, which Commit calls and which Write calls only when no fault
// applies.
void FaultEnv::CutPowerAt(uint32_t call, KeepRule keep) {
  cut_at_ = call;
  cut_keep_ = std::move(keep);
}

// Each file starts from its committed snapshot and replays its pending writes in order. A
// truncation cuts the file to its offset, and another write copies its kept prefix. Files without
// pending writes are not rewritten.
void FaultEnv::PowerCut(const KeepRule& keep) {
  for (auto& [host, file] : tracked_) {
    if (file.writes.empty()) continue;
    std::string bytes = file.committed;
    for (const Pending& p : file.writes) {
      const uint32_t kept = keep ? keep(p.write) : 0;
      if (kept == 0) continue;
      if (p.write.truncates) {
        bytes.resize(p.write.offset);
        continue;
      }
      const size_t end = p.write.offset + std::min<size_t>(kept, p.bytes.size());
      // A write beyond the end leaves a gap filled with zero bytes.
      if (bytes.size() < end) bytes.resize(end, '\0');
      std::copy(p.bytes.begin(),
                p.bytes.begin() + static_cast<std::ptrdiff_t>(end - p.write.offset),
                bytes.begin() + p.write.offset);
    }
    WriteHostFile(host, bytes);
  }
  tracked_.clear();
  cut_at_.reset();
  powered_off_ = true;
}

// Tracking ends too, so TrackCommits must be called again before another cut can be modelled.
void FaultEnv::PowerOn() {
  powered_off_ = false;
  tracking_ = false;
  cut_at_.reset();
  tracked_.clear();
}

// Empty when the handle is unknown or its path does not map, and such writes go untracked.
std::string FaultEnv::HostOf(int handle) {
  std::string host;
  auto it = handle_paths_.find(handle);
  if (it == handle_paths_.end() || base_->HostPath(it->second, &host) != kDosOk) return "";
  return host;
}

// The first touch after a commit snapshots the current host contents as the committed state. It
// must therefore come before any change to the file, which is why Create and Write call it before
// the base call.
FaultEnv::TrackedFile& FaultEnv::Tracked(const std::string& host) {
  auto it = tracked_.find(host);
  if (it == tracked_.end()) it = tracked_.emplace(host, TrackedFile{ReadHostFile(host), {}}).first;
  return it->second;
}

// The cut fires on the counted call whose count reaches cut_at_. Then cut_at_ is cleared, so only
// one cut happens.
bool FaultEnv::CutsPowerNow() {
  if (!tracking_ || powered_off_) return false;
  ++tracked_calls_;
  if (!cut_at_ || tracked_calls_ < *cut_at_) return false;
  PowerCut(cut_keep_);
  return true;
}

// The position advances even without tracking, so later tracked writes get the right offset. A
// truncation (done 0) leaves the position unchanged.
void FaultEnv::NoteWrite(int handle, const void* buffer, uint32_t done, bool truncates) {
  uint32_t& position = positions_[handle];
  if (tracking_) {
    const std::string host = HostOf(handle);
    if (!host.empty()) {
      Pending p;
      p.write = UnsyncedWrite{host, position, done, truncates, ++write_order_};
      p.bytes.assign(static_cast<const char*>(buffer), done);
      Tracked(host).writes.push_back(std::move(p));
    }
  }
  position += done;
}

// ---- clock and random ---------------------------------------------------------

void FaultEnv::SetNow(const LocalTime& time) { now_ms_ = MsOf(time); }

void FaultEnv::AdvanceMs(uint64_t milliseconds) { now_ms_ += static_cast<int64_t>(milliseconds); }

// Each Now returns the current time first and only then moves the clock.
void FaultEnv::SetAdvancePerNow(uint32_t milliseconds) { advance_per_now_ = milliseconds; }

void FaultEnv::SeedRandom(uint32_t seed) { random_.seed(seed); }

void FaultEnv::QueueRandom(const std::vector<uint32_t>& values) {
  queued_random_.insert(queued_random_.end(), values.begin(), values.end());
}

// ---- environment variables ---------------------------------------------------------

void FaultEnv::SetVariable(std::string_view name, std::string_view value) {
  // An entry here hides the base Env's value.
  variables_[std::string(name)] = std::string(value);
}

void FaultEnv::UnsetVariable(std::string_view name) {
  // A nullopt entry makes GetEnv report unset even when the base has the variable.
  variables_[std::string(name)] = std::nullopt;
}

// The clock and the fault rules are left as they are.
void FaultEnv::ResetCounts() {
  std::fill(std::begin(calls_), std::end(calls_), 0);
  read_sizes_.clear();
  write_sizes_.clear();
  sleeps_.clear();
  slept_ms_ = 0;
}

// ---- Env ----------------------------------------------------------------------------

int FaultEnv::HostPath(std::string_view dos_path, std::string* host_path) {
  if (const Fault* f = Check(EnvOp::kHostPath, dos_path)) return f->result;
  return base_->HostPath(dos_path, host_path);
}

int FaultEnv::FullPath(std::string_view dos_path, std::string* full_path) {
  if (const Fault* f = Check(EnvOp::kFullPath, dos_path)) return f->result;
  return base_->FullPath(dos_path, full_path);
}

int FaultEnv::Open(std::string_view path, Access access, int* handle) {
  if (const Fault* f = Check(EnvOp::kOpen, path)) return f->result;
  return Remember(base_->Open(path, access, handle), path, handle);
}

int FaultEnv::Create(std::string_view path, int* handle) {
  if (const Fault* f = Check(EnvOp::kCreate, path)) return f->result;
  std::string host;
  if (tracking_ && base_->HostPath(path, &host) == kDosOk) Tracked(host);  // contents before
  const int result = Remember(base_->Create(path, handle), path, handle);
  // The truncation is queued as a pending write at offset 0. A cut that keeps it empties the file,
  // and one that drops it restores the earlier contents.
  if (result == kDosOk && tracking_) NoteWrite(*handle, nullptr, 0, true);
  return result;
}

int FaultEnv::CreateNew(std::string_view path, int* handle) {
  if (const Fault* f = Check(EnvOp::kCreateNew, path)) return f->result;
  return Remember(base_->CreateNew(path, handle), path, handle);
}

// The base close and the forgetting of the handle happen even when a fault is chosen. The fault
// only replaces the result.
int FaultEnv::Close(int handle) {
  const Fault* f = CheckHandle(EnvOp::kClose, handle);
  int result = base_->Close(handle);
  handle_paths_.erase(handle);
  positions_.erase(handle);
  return f != nullptr ? f->result : result;
}

int FaultEnv::Read(int handle, void* buffer, uint32_t count, uint32_t* done) {
  read_sizes_.push_back(count);
  // A fault with short_limit caps the count and returns the base result instead of failing.
  const Fault* f = CheckHandle(EnvOp::kRead, handle);
  if (f != nullptr && !f->short_limit) {
    *done = 0;
    return f->result;
  }
  if (f != nullptr) count = std::min(count, *f->short_limit);
  const int result = base_->Read(handle, buffer, count, done);
  positions_[handle] += *done;
  return result;
}

int FaultEnv::Write(int handle, const void* buffer, uint32_t count, uint32_t* done) {
  write_sizes_.push_back(count);
  const Fault* f = CheckHandle(EnvOp::kWrite, handle);
  *done = 0;
  // When a rule already matched, the power cut is not counted for this write.
  if (f == nullptr && CutsPowerNow()) f = &power_off_;
  if (f != nullptr && !f->short_limit) return f->result;
  if (tracking_) {
    // The contents since the last commit, taken before the first write after it.
    if (const std::string host = HostOf(handle); !host.empty()) Tracked(host);
  }
  // A zero-byte write truncates, so it bypasses the short limit and the disk space.
  if (count == 0) {
    const int result = base_->Write(handle, buffer, 0, done);
    if (result == kDosOk) NoteWrite(handle, buffer, 0, true);
    return result;
  }
  if (f != nullptr) count = std::min(count, *f->short_limit);
  // Worked example: with 10 bytes left, a 100-byte write transfers 10 and the next one transfers
  // nothing.
  if (disk_left_) {
    count = static_cast<uint32_t>(std::min<uint64_t>(count, *disk_left_));
    // A full disk writes nothing; a write of 0 bytes would truncate instead.
    if (count == 0) return kDosOk;
  }
  int result = base_->Write(handle, buffer, count, done);
  if (disk_left_) *disk_left_ -= std::min<uint64_t>(*done, *disk_left_);
  NoteWrite(handle, buffer, *done, false);
  return result;
}

int FaultEnv::Seek(int handle, uint32_t position) {
  if (const Fault* f = CheckHandle(EnvOp::kSeek, handle)) return f->result;
  const int result = base_->Seek(handle, position);
  // The position is updated only when the base seek succeeds.
  if (result == kDosOk) positions_[handle] = position;
  return result;
}

int FaultEnv::SeekEnd(int handle, uint32_t* size) {
  if (const Fault* f = CheckHandle(EnvOp::kSeekEnd, handle)) {
    *size = 0;
    return f->result;
  }
  const int result = base_->SeekEnd(handle, size);
  if (result == kDosOk) positions_[handle] = *size;
  return result;
}

int FaultEnv::Commit(int handle) {
  if (const Fault* f = CheckHandle(EnvOp::kCommit, handle)) return f->result;
  if (CutsPowerNow()) return power_off_.result;
  // A commit drops the file's snapshot and pending writes, so the next write snapshots the
  // contents it finds as the committed state.
  if (!tracking_) return base_->Commit(handle);
  // What is on the disk is what this Env models: the host's fsync is not needed.
  tracked_.erase(HostOf(handle));
  return kDosOk;
}

int FaultEnv::Delete(std::string_view path) {
  if (const Fault* f = Check(EnvOp::kDelete, path)) return f->result;
  std::string host;
  // Without this, a later cut would write the deleted file back.
  if (tracking_ && base_->HostPath(path, &host) == kDosOk) tracked_.erase(host);
  return base_->Delete(path);
}

int FaultEnv::Rename(std::string_view from, std::string_view to) {
  if (const Fault* f = Check(EnvOp::kRename, from, to)) return f->result;
  std::string host_from;
  // The pending writes follow the file to its new host path, so a cut applies them there.
  if (tracking_ && base_->HostPath(from, &host_from) == kDosOk) {
    auto it = tracked_.find(host_from);
    const int result = base_->Rename(from, to);
    std::string host_to;
    if (result == kDosOk && it != tracked_.end() && base_->HostPath(to, &host_to) == kDosOk) {
      TrackedFile moved = std::move(it->second);
      tracked_.erase(it);
      for (Pending& p : moved.writes) p.write.path = host_to;
      tracked_[host_to] = std::move(moved);
    }
    return result;
  }
  return base_->Rename(from, to);
}

int FaultEnv::GetAttributes(std::string_view path, uint16_t* attributes) {
  if (const Fault* f = Check(EnvOp::kGetAttributes, path)) {
    *attributes = 0;
    return f->result;
  }
  return base_->GetAttributes(path, attributes);
}

int FaultEnv::MakeDirectory(std::string_view path) {
  if (const Fault* f = Check(EnvOp::kMakeDirectory, path)) return f->result;
  return base_->MakeDirectory(path);
}

int FaultEnv::LockRegion(int handle, uint32_t offset, uint32_t length) {
  if (const Fault* f = CheckHandle(EnvOp::kLock, handle)) return f->result;
  return base_->LockRegion(handle, offset, length);
}

int FaultEnv::UnlockRegion(int handle, uint32_t offset, uint32_t length) {
  if (const Fault* f = CheckHandle(EnvOp::kUnlock, handle)) return f->result;
  return base_->UnlockRegion(handle, offset, length);
}

bool FaultEnv::GetEnv(std::string_view name, std::string* value) {
  // Bypasses Check, so variables are never faulted, not even after a power cut.
  ++calls_[static_cast<int>(EnvOp::kGetEnv)];
  auto it = variables_.find(name);
  if (it == variables_.end()) return base_->GetEnv(name, value);
  if (!it->second) return false;
  *value = *it->second;
  return true;
}

LocalTime FaultEnv::Now() {
  ++calls_[static_cast<int>(EnvOp::kNow)];
  int64_t ms = now_ms_;
  now_ms_ += advance_per_now_;
  // Floor division for negative times. Worked example: ms -1 gives day -1 and 23:59:59.99. For the
  // start time, in_day 37800000 gives 10:30:00.00.
  int64_t days = ms >= 0 ? ms / kMsPerDay : (ms - kMsPerDay + 1) / kMsPerDay;
  int64_t in_day = ms - days * kMsPerDay;
  LocalTime t;
  CivilFromDays(days, &t.year, &t.month, &t.day);
  t.hour = static_cast<int>(in_day / 3600000);
  t.minute = static_cast<int>(in_day / 60000 % 60);
  t.second = static_cast<int>(in_day / 1000 % 60);
  t.hundredths = static_cast<int>(in_day / 10 % 100);
  return t;
}

// Nothing waits: the sleep is recorded and the clock moves.
void FaultEnv::SleepMs(uint32_t milliseconds) {
  ++calls_[static_cast<int>(EnvOp::kSleep)];
  sleeps_.push_back(milliseconds);
  slept_ms_ += milliseconds;
  now_ms_ += milliseconds;
}

uint32_t FaultEnv::Random(uint32_t range) {
  ++calls_[static_cast<int>(EnvOp::kRandom)];
  uint32_t value;
  // Queued values come out first in order, and each is reduced modulo range like a generated one.
  // A range of 0 gives 0 but still uses up a value.
  if (!queued_random_.empty()) {
    value = queued_random_.front();
    queued_random_.pop_front();
  } else {
    value = static_cast<uint32_t>(random_());
  }
  return range == 0 ? 0 : value % range;
}

}  // namespace platform
