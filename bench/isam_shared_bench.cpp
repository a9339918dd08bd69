// The key workloads of isam_bench on a table opened Shared on the region-lock
// network (kind 2, station 1, the only station), with the write lock taken and
// released around every 50 operations, beside the same workloads on the same
// engine without sharing.
//
//   AddKey  - build an index of N entries from empty (table closed at the end)
//   FindKey - exact lookup of a random existing key
//   NextKey - one step of an in-order walk (wrapping at the end)
//
// Each release of the write lock writes the table's dirty pages and headers and
// publishes the change bits; each acquisition locks the side file's regions and
// reads this station's slot.  After the runs a summary prints the shared time
// per operation over the plain one.  Run it through bench/run.sh.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

using namespace bench;

constexpr int kLockEvery = 50;  // operations per write lock
constexpr uint16_t kStation = 1;
constexpr const char* kKeyTables = "SKEYS";

// Takes the write lock before every 50th operation and gives it back after it;
// does nothing for a table that is not shared.
class LockCycle {
 public:
  LockCycle(IsamFile* table, bool shared) : table_(table), shared_(shared) {}
  ~LockCycle() { Release(); }
  bool Before() {
    if (!shared_ || held_) return true;
    IsamLockWrite(table_);
    held_ = IsamStatus.IsamOK;
    return held_;
  }
  bool After() {
    if (!shared_ || ++done_ < kLockEvery) return true;
    done_ = 0;
    return Release();
  }
  bool Release() {
    if (!held_) return true;
    held_ = false;
    IsamUnlock(table_);
    return IsamStatus.IsamOK;
  }

 private:
  IsamFile* table_;
  bool shared_;
  bool held_ = false;
  int done_ = 0;
};

// FillKeyTable with the write lock taken as LockCycle does.
bool FillKeyTableLocked(IsamFile* table, bool shared, uint64_t n) {
  LockCycle lock(table, shared);
  for (uint64_t i = 0; i < n; ++i) {
    if (!lock.Before()) return false;
    IsamAddKey(table, 1, static_cast<int32_t>(i + 1), KeyOf(i));
    if (!IsamStatus.IsamOK || !lock.After()) return false;
  }
  return lock.Release();
}

void AddKey(benchmark::State& state, bool shared) {
  AddKeyWorkload(state, shared ? "SADD" : "PADD", shared, [shared](IsamFile* table, uint64_t n) {
    return FillKeyTableLocked(table, shared, n);
  });
}

void FindKey(benchmark::State& state, bool shared) {
  IsamFile* table = nullptr;
  if (!OpenReadyKeyTable(state, kKeyTables, shared, &table)) return;
  const Lookups lookups = RandomLookups(static_cast<uint64_t>(state.range(0)));
  size_t at = 0;
  {
    LockCycle lock(table, shared);
    for (auto _ : state) {
      int32_t record = 0;
      bool ok = lock.Before();
      IsamFindKey(table, 1, &record, lookups.keys[at]);
      ok = ok && IsamStatus.IsamOK && record == static_cast<int32_t>(lookups.wanted[at] + 1) &&
           lock.After();
      if (!ok) {
        lock.Release();
        IsamCloseTable(&table);
        return Fail(state, "find key");
      }
      at = (at + 1) & (lookups.keys.size() - 1);
    }
  }
  state.SetItemsProcessed(state.iterations());
  IsamCloseTable(&table);
}

void NextKey(benchmark::State& state, bool shared) {
  IsamFile* table = nullptr;
  if (!OpenReadyKeyTable(state, kKeyTables, shared, &table)) return;
  int32_t record = 0;
  std::string key;
  {
    LockCycle lock(table, shared);
    for (auto _ : state) {
      bool ok = lock.Before();
      IsamNextKey(table, 1, &record, &key);
      ok = ok && (IsamStatus.IsamOK || IsamStatus.IsamError == kIsamEndOfIndex) && lock.After();
      if (!ok) {
        lock.Release();
        IsamCloseTable(&table);
        return Fail(state, "next key");
      }
      benchmark::DoNotOptimize(record);
    }
  }
  state.SetItemsProcessed(state.iterations());
  IsamCloseTable(&table);
}

void Plain_AddKey(benchmark::State& state) { AddKey(state, false); }
void Shared_AddKey(benchmark::State& state) { AddKey(state, true); }
void Plain_FindKey(benchmark::State& state) { FindKey(state, false); }
void Shared_FindKey(benchmark::State& state) { FindKey(state, true); }
void Plain_NextKey(benchmark::State& state) { NextKey(state, false); }
void Shared_NextKey(benchmark::State& state) { NextKey(state, true); }

BENCHMARK(Plain_AddKey)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Shared_AddKey)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Plain_FindKey)->Arg(100000)->Arg(1000000)->UseRealTime();
BENCHMARK(Shared_FindKey)->Arg(100000)->Arg(1000000)->UseRealTime();
BENCHMARK(Plain_NextKey)->Arg(100000)->Arg(1000000)->UseRealTime();
BENCHMARK(Shared_NextKey)->Arg(100000)->Arg(1000000)->UseRealTime();

// Console output, then the shared time per operation over the plain one.
class RatioReporter : public SummaryReporter {
 protected:
  void PrintSummary(const Table& per_op) override {
    std::printf("\n%-16s %12s %12s %8s\n", "workload", "plain ns", "shared ns", "ratio");
    for (const auto& [workload, by] : per_op) {
      auto plain = by.find("Plain");
      auto shared = by.find("Shared");
      if (plain == by.end() || shared == by.end()) continue;
      std::printf("%-16s %12.1f %12.1f %8.2f\n", workload.c_str(), plain->second.real_ns,
                  shared->second.real_ns, shared->second.real_ns / plain->second.real_ns);
    }
    std::printf("(ns per operation, wall clock; shared: write lock around every %d operations)\n",
                kLockEvery);
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return RunBenchmarks(argc, argv, {.net_kind = 2, .station = kStation},
                       "region-lock network, station " + std::to_string(kStation), reporter);
}
