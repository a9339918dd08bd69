/*
 * Shared helpers for the engine's benchmark programs. Deterministic keys and lookup orders come
 * from Mix, so every run builds and probes the same tables. Read benchmarks get a table of n keys
 * through ReadyKeyTable, which builds it once per process and reopens it for each benchmark.
 * AddKeyWorkload instead recreates its table on every iteration. RunBenchmarks starts the engine,
 * runs the benchmarks through a SummaryReporter, and shuts the engine down. The reporter collects
 * per-operation times from each run for the subclass's PrintSummary.
 */
#include "bench/bench_support.h"

#include <stdlib.h>

#include <cstdio>
#include <set>

namespace bench {
namespace {

// Page-buffer budget: MXRHEAP bytes of notional heap, about 1600 buffers.
constexpr const char* kHeap = "4000000";

}  // namespace

// Adds a constant, then does two xor-shift-multiply rounds, so neighbouring inputs spread over all
// 64 bits; equal inputs always give equal outputs.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::string KeyOf(uint64_t i) {
  std::string key(kKeyLength, '\0');
  uint64_t h = Mix(i);
  // The hash bytes come first, most significant first, so key order is unrelated to i.
  for (int b = 0; b < 8; ++b) key[b] = static_cast<char>(h >> (56 - 8 * b));
  // Bytes 8 to 15 hold i itself, which keeps keys distinct even when two hashes collide.
  for (int b = 0; b < 8; ++b) key[8 + b] = static_cast<char>(i >> (56 - 8 * b));
  // Bytes 16 to 20 are 'q' to 'u' ('a' + 16 through 'a' + 20).
  for (int b = 16; b < kKeyLength; ++b) key[b] = static_cast<char>('a' + b);
  return key;
}

std::vector<uint64_t> RandomIndexes(uint64_t n, size_t count) {
  std::vector<uint64_t> v(count);
  // Values are reduced mod n, so an index can repeat.
  for (size_t i = 0; i < count; ++i) v[i] = Mix(i * 7919 + 13) % n;
  return v;
}

Lookups RandomLookups(uint64_t n) {
  Lookups l;
  // 65536 is a power of two, so callers wrap their position with (at + 1) & (size - 1).
  l.wanted = RandomIndexes(n, 1 << 16);
  l.keys.reserve(l.wanted.size());
  for (uint64_t i : l.wanted) l.keys.push_back(KeyOf(i));
  return l;
}

void RemoveTable(const std::string& base) {
  for (const char* ext : {".DAT", ".IX", ".DIA"}) std::remove((base + ext).c_str());
}

void Fail(benchmark::State& state, const std::string& what) {
  // The code is read from the global IsamStatus, so this must run before any further engine call
  // overwrites it.
  state.SkipWithError((what + ": engine code " + std::to_string(IsamStatus.IsamError)).c_str());
}

bool CreateKeyTable(const std::string& name) {
  RemoveTable(name);
  IsamKeyDescs keys{};
  keys[0] = {kKeyLength, 0};
  IsamCreateTable(name, 32, 1, keys);
  return IsamStatus.IsamOK;
}

bool FillKeyTable(IsamFile* table, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    // Record numbers start at 1: entry 0 is record 1.
    IsamAddKey(table, 1, static_cast<int32_t>(i + 1), KeyOf(i));
    if (!IsamStatus.IsamOK) return false;
  }
  return true;
}

std::string ReadyKeyTable(const std::string& prefix, uint64_t n) {
  // Holds only names whose build succeeded; a failed build is retried by the next caller.
  static std::set<std::string> built;
  std::string name = prefix + std::to_string(n);
  if (built.count(name) != 0) return name;
  IsamFile* table = nullptr;
  if (!CreateKeyTable(name)) return "";
  IsamOpenTable(&table, name, false, false, false, false);
  if (!IsamStatus.IsamOK) return "";
  bool ok = FillKeyTable(table, n);
  IsamCloseTable(&table);
  if (!ok || !IsamStatus.IsamOK) return "";
  built.insert(name);
  return name;
}

bool OpenTable(benchmark::State& state, const std::string& name, bool shared, IsamFile** table) {
  IsamOpenTable(table, name, false, false, false, shared);
  if (IsamStatus.IsamOK) return true;
  Fail(state, "open");
  return false;
}

bool OpenReadyKeyTable(benchmark::State& state, const std::string& prefix, bool shared,
                       IsamFile** table) {
  std::string name = ReadyKeyTable(prefix, static_cast<uint64_t>(state.range(0)));
  if (name.empty()) {
    Fail(state, "build");
    return false;
  }
  return OpenTable(state, name, shared, table);
}

void AddKeyWorkload(benchmark::State& state, const std::string& prefix, bool shared,
                    const std::function<bool(IsamFile*, uint64_t)>& fill) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  const std::string name = prefix + std::to_string(n);
  // Table creation is paused out of the timing, while open, fill and close, including the flush of
  // dirty pages, are timed.
  for (auto _ : state) {
    state.PauseTiming();
    if (!CreateKeyTable(name)) return Fail(state, "create");
    state.ResumeTiming();
    IsamFile* table = nullptr;
    if (!OpenTable(state, name, shared, &table)) return;
    if (!fill(table, n)) return Fail(state, "add key");
    IsamCloseTable(&table);
    if (!IsamStatus.IsamOK) return Fail(state, "close");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
  RemoveTable(name);
}

// Example: "Isam_AddKey/100000/iterations:1/real_time" is cut to "Isam_AddKey/100000", then split
// at the first '_' into side "Isam" and workload "AddKey/100000". The CPU time is divided by
// items, recovered as rate × real time.
void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
    auto rate = run.counters.find("items_per_second");
    // Skipping a missing or zero rate keeps 1e9 / rate finite.
    if (rate == run.counters.end() || rate->second.value <= 0) continue;
    double items = rate->second.value * run.real_accumulated_time;
    if (items <= 0) continue;
    std::string name = run.benchmark_name();
    size_t options = name.find("/iterations:");
    if (options == std::string::npos) options = name.find("/real_time");
    if (options != std::string::npos) name.resize(options);
    size_t cut = name.find('_');
    if (cut == std::string::npos) continue;
    PerOp& op = per_op_[name.substr(cut + 1)][name.substr(0, cut)];
    op.real_ns = 1e9 / rate->second.value;
    op.cpu_ns = run.cpu_accumulated_time * 1e9 / items;
  }
}

void SummaryReporter::Finalize() {
  ConsoleReporter::Finalize();
  PrintSummary(per_op_);
  std::fflush(stdout);
}

int RunBenchmarks(int argc, char** argv, const EngineSetup& setup, const std::string& about,
                  SummaryReporter& reporter) {
  // The page-buffer count follows the notional heap; a test-sized default
  // would leave a few hundred buffers for a million-entry index.
  if (getenv("MXRHEAP") == nullptr) setenv("MXRHEAP", kHeap, 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  IsamStation = setup.station;
  // The return value is the page-buffer count, printed below.
  int32_t buffers = IsamStartup(setup.net_kind, 3072);
  if (!IsamStatus.IsamOK ||
      (setup.section_buffer != 0 && !IsamAllocSectionBuffer(setup.section_buffer))) {
    std::fprintf(stderr, "engine start-up failed: %d\n", IsamStatus.IsamError);
    return 1;
  }
  std::printf("engine page buffers: %d (MXRHEAP %s); %s\n", buffers, getenv("MXRHEAP"),
              about.c_str());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The section buffer is freed before the engine shuts down, reversing the start-up order.
  if (setup.section_buffer != 0) IsamFreeSectionBuffer();
  IsamShutdown();
  return 0;
}

}  // namespace bench
