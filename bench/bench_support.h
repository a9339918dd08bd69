// What the engine's benchmark programs share: the key workload (keys, lookup
// order, tables of N keys), opening tables inside a benchmark, the program's
// start-up, and a console reporter that gathers the time per operation for a
// summary table.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "isam/isam.h"

namespace bench {

constexpr int kKeyLength = 21;

uint64_t Mix(uint64_t x);  // splitmix64

// Key of entry i: 8 pseudo-random bytes (so insertion order is random in key
// order), then i itself (so keys are unique), then filler.
std::string KeyOf(uint64_t i);

// `count` pseudo-random numbers below n, the same on every run.
std::vector<uint64_t> RandomIndexes(uint64_t n, size_t count);

// The lookups of a FindKey run on n entries: 2^16 random entries and their keys.
struct Lookups {
  std::vector<uint64_t> wanted;
  std::vector<std::string> keys;
};
Lookups RandomLookups(uint64_t n);

void RemoveTable(const std::string& base);

// Skips the benchmark, naming the step that failed and the engine's code.
void Fail(benchmark::State& state, const std::string& what);

// A new, empty table of 32-byte records with one index of kKeyLength keys.
bool CreateKeyTable(const std::string& name);

// Entries 0..n-1 added to index 1 (entry i as record i + 1).
bool FillKeyTable(IsamFile* table, uint64_t n);

// The table of n keys used by the read benchmarks ("PREFIXn"), built once.
std::string ReadyKeyTable(const std::string& prefix, uint64_t n);

// Opens `name` for update; false (and the benchmark skipped) when it cannot.
bool OpenTable(benchmark::State& state, const std::string& name, bool shared, IsamFile** table);

// Opens the ready table of state.range(0) keys; false (and the benchmark
// skipped) when it cannot be built or opened.
bool OpenReadyKeyTable(benchmark::State& state, const std::string& prefix, bool shared,
                       IsamFile** table);

// The AddKey workload: table "PREFIXn" (n = state.range(0)) created anew
// outside the timing, opened, given n keys by `fill`, closed.
void AddKeyWorkload(benchmark::State& state, const std::string& prefix, bool shared,
                    const std::function<bool(IsamFile*, uint64_t)>& fill);

// Console output as usual, then a summary: runs are named SIDE_WORKLOAD
// ("Isam_FindKey/100000"), and the time per operation of each is kept by
// workload and side for PrintSummary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  struct PerOp {
    double real_ns = 0;
    double cpu_ns = 0;
  };
  using Table = std::map<std::string, std::map<std::string, PerOp>>;  // workload, side

  SummaryReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 protected:
  virtual void PrintSummary(const Table& per_op) = 0;

 private:
  Table per_op_;
};

// How a program starts the engine.
struct EngineSetup {
  uint8_t net_kind = 0;
  uint16_t station = 0;         // for the region-lock network
  uint16_t section_buffer = 0;  // record length of the variable-record buffer; 0: none
};

// The whole of a benchmark program's main: the engine started as `setup` says,
// a first line "engine page buffers: N (MXRHEAP H); " + `about`, the
// benchmarks named on the command line run with `reporter`, the engine shut
// down.  Returns the exit code.
int RunBenchmarks(int argc, char** argv, const EngineSetup& setup, const std::string& about,
                  SummaryReporter& reporter);

}  // namespace bench
