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
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "isam/isam.h"

namespace {

constexpr const char* kHeap = "4000000";  // as isam_bench: about 1600 page buffers
constexpr int kKeyLength = 21;
constexpr int kLockEvery = 50;  // operations per write lock
constexpr uint16_t kStation = 1;

uint64_t Mix(uint64_t x) {  // splitmix64
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The keys of isam_bench: 8 pseudo-random bytes, the entry number, filler.
std::string KeyOf(uint64_t i) {
  std::string key(kKeyLength, '\0');
  uint64_t h = Mix(i);
  for (int b = 0; b < 8; ++b) key[b] = static_cast<char>(h >> (56 - 8 * b));
  for (int b = 0; b < 8; ++b) key[8 + b] = static_cast<char>(i >> (56 - 8 * b));
  for (int b = 16; b < kKeyLength; ++b) key[b] = static_cast<char>('a' + b);
  return key;
}

std::vector<uint64_t> RandomIndexes(uint64_t n, size_t count) {
  std::vector<uint64_t> v(count);
  for (size_t i = 0; i < count; ++i) v[i] = Mix(i * 7919 + 13) % n;
  return v;
}

void RemoveTable(const std::string& base) {
  for (const char* ext : {".DAT", ".IX", ".DIA"}) std::remove((base + ext).c_str());
}

void Fail(benchmark::State& state, const std::string& what) {
  state.SkipWithError((what + ": engine code " + std::to_string(IsamStatus.IsamError)).c_str());
}

bool CreateKeyTable(const std::string& name) {
  RemoveTable(name);
  IsamKeyDescs keys{};
  keys[0] = {kKeyLength, 0};
  IsamCreateTable(name, 32, 1, keys);
  return IsamStatus.IsamOK;
}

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

bool FillKeyTable(IsamFile* table, bool shared, uint64_t n) {
  LockCycle lock(table, shared);
  for (uint64_t i = 0; i < n; ++i) {
    if (!lock.Before()) return false;
    IsamAddKey(table, 1, static_cast<int32_t>(i + 1), KeyOf(i));
    if (!IsamStatus.IsamOK || !lock.After()) return false;
  }
  return lock.Release();
}

std::string ReadyKeyTable(uint64_t n) {
  static std::map<uint64_t, std::string> built;
  auto it = built.find(n);
  if (it != built.end()) return it->second;
  std::string name = "SKEYS" + std::to_string(n);
  IsamFile* table = nullptr;
  if (!CreateKeyTable(name)) return "";
  IsamOpenTable(&table, name, false, false, false, false);
  if (!IsamStatus.IsamOK) return "";
  bool ok = FillKeyTable(table, false, n);
  IsamCloseTable(&table);
  if (!ok || !IsamStatus.IsamOK) return "";
  built[n] = name;
  return name;
}

void AddKey(benchmark::State& state, bool shared) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  const std::string name = std::string(shared ? "SADD" : "PADD") + std::to_string(n);
  for (auto _ : state) {
    state.PauseTiming();
    if (!CreateKeyTable(name)) return Fail(state, "create");
    state.ResumeTiming();
    IsamFile* table = nullptr;
    IsamOpenTable(&table, name, false, false, false, shared);
    if (!IsamStatus.IsamOK) return Fail(state, "open");
    if (!FillKeyTable(table, shared, n)) return Fail(state, "add key");
    IsamCloseTable(&table);
    if (!IsamStatus.IsamOK) return Fail(state, "close");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
  RemoveTable(name);
}

void FindKey(benchmark::State& state, bool shared) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  std::string name = ReadyKeyTable(n);
  if (name.empty()) return Fail(state, "build");
  IsamFile* table = nullptr;
  IsamOpenTable(&table, name, false, false, false, shared);
  if (!IsamStatus.IsamOK) return Fail(state, "open");
  const std::vector<uint64_t> wanted = RandomIndexes(n, 1 << 16);
  std::vector<std::string> keys;
  keys.reserve(wanted.size());
  for (uint64_t i : wanted) keys.push_back(KeyOf(i));
  size_t at = 0;
  {
    LockCycle lock(table, shared);
    for (auto _ : state) {
      int32_t record = 0;
      bool ok = lock.Before();
      IsamFindKey(table, 1, &record, keys[at]);
      ok = ok && IsamStatus.IsamOK && record == static_cast<int32_t>(wanted[at] + 1) && lock.After();
      if (!ok) {
        lock.Release();
        IsamCloseTable(&table);
        return Fail(state, "find key");
      }
      at = (at + 1) & (keys.size() - 1);
    }
  }
  state.SetItemsProcessed(state.iterations());
  IsamCloseTable(&table);
}

void NextKey(benchmark::State& state, bool shared) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  std::string name = ReadyKeyTable(n);
  if (name.empty()) return Fail(state, "build");
  IsamFile* table = nullptr;
  IsamOpenTable(&table, name, false, false, false, shared);
  if (!IsamStatus.IsamOK) return Fail(state, "open");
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

BENCHMARK(Plain_AddKey)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Shared_AddKey)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Plain_FindKey)->Arg(100000)->Arg(1000000)->UseRealTime();
BENCHMARK(Shared_FindKey)->Arg(100000)->Arg(1000000)->UseRealTime();
BENCHMARK(Plain_NextKey)->Arg(100000)->Arg(1000000)->UseRealTime();
BENCHMARK(Shared_NextKey)->Arg(100000)->Arg(1000000)->UseRealTime();

// Console output, then the shared time per operation over the plain one.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      auto rate = run.counters.find("items_per_second");
      if (rate == run.counters.end() || rate->second.value <= 0) continue;
      std::string name = run.benchmark_name();
      size_t options = name.find("/iterations:");
      if (options == std::string::npos) options = name.find("/real_time");
      if (options != std::string::npos) name.resize(options);
      size_t cut = name.find('_');
      if (cut == std::string::npos) continue;
      per_op_[name.substr(cut + 1)][name.substr(0, cut)] = 1e9 / rate->second.value;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-16s %12s %12s %8s\n", "workload", "plain ns", "shared ns", "ratio");
    for (const auto& [workload, by] : per_op_) {
      auto plain = by.find("Plain");
      auto shared = by.find("Shared");
      if (plain == by.end() || shared == by.end()) continue;
      std::printf("%-16s %12.1f %12.1f %8.2f\n", workload.c_str(), plain->second, shared->second,
                  shared->second / plain->second);
    }
    std::printf("(ns per operation, wall clock; shared: write lock around every %d operations)\n",
                kLockEvery);
    std::fflush(stdout);
  }

 private:
  std::map<std::string, std::map<std::string, double>> per_op_;
};

}  // namespace

int main(int argc, char** argv) {
  if (getenv("MXRHEAP") == nullptr) setenv("MXRHEAP", kHeap, 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  IsamStation = kStation;
  int32_t buffers = IsamStartup(2, 3072);
  if (!IsamStatus.IsamOK) {
    std::fprintf(stderr, "engine start-up failed: %d\n", IsamStatus.IsamError);
    return 1;
  }
  std::printf("engine page buffers: %d (MXRHEAP %s); region-lock network, station %u\n", buffers,
              getenv("MXRHEAP"), kStation);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  IsamShutdown();
  return 0;
}
