// Micro-benchmarks of the keyed-file engine, with the same key workloads on
// SQLite beside them as a reference.
//
// Key workloads (10^5 and 10^6 entries, 21-byte keys in pseudo-random order):
//   AddKey  - build an index of N entries from empty (table closed at the end,
//             so every dirty page reaches the file)
//   FindKey - exact lookup of a random existing key
//   NextKey - one step of an in-order walk (wrapping at the end)
// SQLite: one table (rowid = record number, key blob) with one index on the key,
// journal_mode OFF, synchronous OFF, one transaction per 1000 operations, and a
// page cache of the same size as the engine's page buffers.
// Variable-length records (engine only): adding and reading 1 KiB values in a
// table of 512-byte records, as the message bases store texts.
//
// After the runs a summary prints the engine's time per operation over SQLite's
// (wall clock and CPU).
// Run it through bench/run.sh, which works in a scratch directory.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "isam/isam.h"

namespace {

// Page-buffer budget: MXRHEAP bytes of notional heap, about 1600 buffers.
constexpr const char* kHeap = "4000000";
// SQLite page cache of about the same size, in KiB (negative: KiB, not pages).
constexpr int kSqliteCacheKiB = 4000;
constexpr int kKeyLength = 21;
constexpr int kBatch = 1000;  // SQLite operations per transaction
constexpr int32_t kVarRecordLength = 512;
constexpr size_t kVarValue = 1024;
constexpr int kVarTableValues = 20000;

uint64_t Mix(uint64_t x) {  // splitmix64
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Key of entry i: 8 pseudo-random bytes (so insertion order is random in key
// order), then i itself (so keys are unique), then filler.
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

// ---- engine tables ------------------------------------------------------------------

bool CreateKeyTable(const std::string& name) {
  RemoveTable(name);
  IsamKeyDescs keys{};
  keys[0] = {kKeyLength, 0};
  IsamCreateTable(name, 32, 1, keys);
  return IsamStatus.IsamOK;
}

bool FillKeyTable(IsamFile* table, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    IsamAddKey(table, 1, static_cast<int32_t>(i + 1), KeyOf(i));
    if (!IsamStatus.IsamOK) return false;
  }
  return true;
}

// The table of n keys used by the read benchmarks, built once.
std::string ReadyKeyTable(uint64_t n) {
  static std::map<uint64_t, std::string> built;
  auto it = built.find(n);
  if (it != built.end()) return it->second;
  std::string name = "KEYS" + std::to_string(n);
  IsamFile* table = nullptr;
  if (!CreateKeyTable(name)) return "";
  IsamOpenTable(&table, name, false, false, false, false);
  if (!IsamStatus.IsamOK) return "";
  bool ok = FillKeyTable(table, n);
  IsamCloseTable(&table);
  if (!ok || !IsamStatus.IsamOK) return "";
  built[n] = name;
  return name;
}

void Isam_AddKey(benchmark::State& state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  const std::string name = "ADD" + std::to_string(n);
  for (auto _ : state) {
    state.PauseTiming();
    if (!CreateKeyTable(name)) return Fail(state, "create");
    state.ResumeTiming();
    IsamFile* table = nullptr;
    IsamOpenTable(&table, name, false, false, false, false);
    if (!IsamStatus.IsamOK) return Fail(state, "open");
    if (!FillKeyTable(table, n)) return Fail(state, "add key");
    IsamCloseTable(&table);
    if (!IsamStatus.IsamOK) return Fail(state, "close");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
  RemoveTable(name);
}

void Isam_FindKey(benchmark::State& state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  std::string name = ReadyKeyTable(n);
  if (name.empty()) return Fail(state, "build");
  IsamFile* table = nullptr;
  IsamOpenTable(&table, name, false, false, false, false);
  if (!IsamStatus.IsamOK) return Fail(state, "open");
  const std::vector<uint64_t> wanted = RandomIndexes(n, 1 << 16);
  std::vector<std::string> keys;
  keys.reserve(wanted.size());
  for (uint64_t i : wanted) keys.push_back(KeyOf(i));
  size_t at = 0;
  for (auto _ : state) {
    int32_t record = 0;
    IsamFindKey(table, 1, &record, keys[at]);
    if (!IsamStatus.IsamOK || record != static_cast<int32_t>(wanted[at] + 1)) {
      IsamCloseTable(&table);
      return Fail(state, "find key");
    }
    at = (at + 1) & (keys.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
  IsamCloseTable(&table);
}

void Isam_NextKey(benchmark::State& state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  std::string name = ReadyKeyTable(n);
  if (name.empty()) return Fail(state, "build");
  IsamFile* table = nullptr;
  IsamOpenTable(&table, name, false, false, false, false);
  if (!IsamStatus.IsamOK) return Fail(state, "open");
  int32_t record = 0;
  std::string key;
  for (auto _ : state) {
    IsamNextKey(table, 1, &record, &key);
    if (!IsamStatus.IsamOK && IsamStatus.IsamError != kIsamEndOfIndex) {
      IsamCloseTable(&table);
      return Fail(state, "next key");
    }
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations());
  IsamCloseTable(&table);
}

std::vector<uint8_t> VarValue(uint64_t i) {
  std::vector<uint8_t> v(kVarValue);
  for (size_t b = 0; b < v.size(); ++b) v[b] = static_cast<uint8_t>(Mix(i + b) >> 32);
  return v;
}

void Isam_AddVar(benchmark::State& state) {
  const std::string name = "VARADD";
  RemoveTable(name);
  IsamCreateTable(name, kVarRecordLength, 0, IsamKeyDescs{});
  if (!IsamStatus.IsamOK) return Fail(state, "create");
  IsamFile* table = nullptr;
  IsamOpenTable(&table, name, false, false, false, false);
  if (!IsamStatus.IsamOK) return Fail(state, "open");
  const std::vector<uint8_t> value = VarValue(1);
  for (auto _ : state) {
    int32_t record = 0;
    IsamAddVarRecord(table, &record, value);
    if (!IsamStatus.IsamOK) {
      IsamCloseTable(&table);
      return Fail(state, "add");
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kVarValue));
  IsamCloseTable(&table);
  RemoveTable(name);
}

void Isam_ReadVar(benchmark::State& state) {
  const std::string name = "VARREAD";
  RemoveTable(name);
  IsamCreateTable(name, kVarRecordLength, 0, IsamKeyDescs{});
  if (!IsamStatus.IsamOK) return Fail(state, "create");
  IsamFile* table = nullptr;
  IsamOpenTable(&table, name, false, false, false, false);
  if (!IsamStatus.IsamOK) return Fail(state, "open");
  std::vector<int32_t> records;
  for (int i = 0; i < kVarTableValues; ++i) {
    int32_t record = 0;
    IsamAddVarRecord(table, &record, VarValue(static_cast<uint64_t>(i)));
    if (!IsamStatus.IsamOK) {
      IsamCloseTable(&table);
      return Fail(state, "add");
    }
    records.push_back(record);
  }
  const std::vector<uint64_t> order = RandomIndexes(records.size(), 1 << 14);
  std::vector<uint8_t> value;
  size_t at = 0;
  for (auto _ : state) {
    IsamReadVarRecordAll(table, records[order[at]], &value);
    if (!IsamStatus.IsamOK || value.size() != kVarValue) {
      IsamCloseTable(&table);
      return Fail(state, "read");
    }
    at = (at + 1) & (order.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kVarValue));
  IsamCloseTable(&table);
  RemoveTable(name);
}

// ---- SQLite -----------------------------------------------------------------------

class Db {
 public:
  explicit Db(const std::string& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) return;
    ok_ = Exec("PRAGMA journal_mode=OFF") && Exec("PRAGMA synchronous=OFF") &&
          Exec("PRAGMA cache_size=-" + std::to_string(kSqliteCacheKiB));
  }
  ~Db() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    if (db_ != nullptr) sqlite3_close(db_);
  }
  bool ok() const { return ok_; }
  bool Exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return nullptr;
    statements_.push_back(s);
    return s;
  }
  std::string Error() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "no database"; }

 private:
  sqlite3* db_ = nullptr;
  bool ok_ = false;
  std::vector<sqlite3_stmt*> statements_;
};

constexpr const char* kSchema =
    "CREATE TABLE t(k BLOB NOT NULL); CREATE UNIQUE INDEX tk ON t(k);";

bool FillDb(Db& db, uint64_t n) {
  sqlite3_stmt* insert = db.Prepare("INSERT INTO t(rowid, k) VALUES(?, ?)");
  if (insert == nullptr || !db.Exec("BEGIN")) return false;
  for (uint64_t i = 0; i < n; ++i) {
    std::string key = KeyOf(i);
    sqlite3_bind_int64(insert, 1, static_cast<int64_t>(i + 1));
    sqlite3_bind_blob(insert, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) return false;
    sqlite3_reset(insert);
    if ((i + 1) % kBatch == 0 && !(db.Exec("COMMIT") && db.Exec("BEGIN"))) return false;
  }
  return db.Exec("COMMIT");
}

std::string ReadyDb(uint64_t n) {
  static std::map<uint64_t, std::string> built;
  auto it = built.find(n);
  if (it != built.end()) return it->second;
  std::string file = "keys" + std::to_string(n) + ".sqlite";
  std::remove(file.c_str());
  Db db(file);
  if (!db.ok() || !db.Exec(kSchema) || !FillDb(db, n)) return "";
  built[n] = file;
  return file;
}

void Sqlite_AddKey(benchmark::State& state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  const std::string file = "add" + std::to_string(n) + ".sqlite";
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(file.c_str());
    {
      Db db(file);
      if (!db.ok() || !db.Exec(kSchema)) return state.SkipWithError(db.Error().c_str());
      state.ResumeTiming();
      if (!FillDb(db, n)) return state.SkipWithError(db.Error().c_str());
    }  // closed inside the timing, as the engine's table is
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
  std::remove(file.c_str());
}

void Sqlite_FindKey(benchmark::State& state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  std::string file = ReadyDb(n);
  if (file.empty()) return state.SkipWithError("build failed");
  Db db(file);
  sqlite3_stmt* find = db.Prepare("SELECT rowid FROM t WHERE k = ?");
  if (!db.ok() || find == nullptr) return state.SkipWithError(db.Error().c_str());
  const std::vector<uint64_t> wanted = RandomIndexes(n, 1 << 16);
  std::vector<std::string> keys;
  keys.reserve(wanted.size());
  for (uint64_t i : wanted) keys.push_back(KeyOf(i));
  size_t at = 0;
  int64_t in_batch = 0;
  db.Exec("BEGIN");
  for (auto _ : state) {
    sqlite3_bind_blob(find, 1, keys[at].data(), kKeyLength, SQLITE_STATIC);
    if (sqlite3_step(find) != SQLITE_ROW ||
        sqlite3_column_int64(find, 0) != static_cast<int64_t>(wanted[at] + 1)) {
      return state.SkipWithError("find failed");
    }
    sqlite3_reset(find);
    at = (at + 1) & (keys.size() - 1);
    if (++in_batch == kBatch) {
      db.Exec("COMMIT");
      db.Exec("BEGIN");
      in_batch = 0;
    }
  }
  db.Exec("COMMIT");
  state.SetItemsProcessed(state.iterations());
}

void Sqlite_NextKey(benchmark::State& state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  std::string file = ReadyDb(n);
  if (file.empty()) return state.SkipWithError("build failed");
  Db db(file);
  sqlite3_stmt* walk = db.Prepare("SELECT k, rowid FROM t ORDER BY k");
  if (!db.ok() || walk == nullptr) return state.SkipWithError(db.Error().c_str());
  int64_t in_batch = 0;
  db.Exec("BEGIN");
  for (auto _ : state) {
    int rc = sqlite3_step(walk);
    if (rc == SQLITE_DONE) {
      sqlite3_reset(walk);
    } else if (rc != SQLITE_ROW) {
      return state.SkipWithError("step failed");
    } else {
      benchmark::DoNotOptimize(sqlite3_column_int64(walk, 1));
    }
    if (++in_batch == kBatch) {
      // A transaction per 1000 steps: the walk goes on in the next one.
      db.Exec("COMMIT");
      db.Exec("BEGIN");
      in_batch = 0;
    }
  }
  sqlite3_reset(walk);
  db.Exec("COMMIT");
  state.SetItemsProcessed(state.iterations());
}

// Wall-clock time throughout: the work is mostly file I/O.
BENCHMARK(Isam_AddKey)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Sqlite_AddKey)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Isam_FindKey)->Arg(100000)->Arg(1000000)->UseRealTime();
BENCHMARK(Sqlite_FindKey)->Arg(100000)->Arg(1000000)->UseRealTime();
BENCHMARK(Isam_NextKey)->Arg(100000)->Arg(1000000)->UseRealTime();
BENCHMARK(Sqlite_NextKey)->Arg(100000)->Arg(1000000)->UseRealTime();
BENCHMARK(Isam_AddVar)->UseRealTime();
BENCHMARK(Isam_ReadVar)->UseRealTime();

// Console output as usual, then the engine's time per operation over SQLite's
// for each workload run on both: wall-clock time, and CPU time (which a busy
// machine disturbs less).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      auto rate = run.counters.find("items_per_second");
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

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-16s %12s %12s %8s %12s %12s %8s\n", "workload", "engine ns", "sqlite ns",
                "ratio", "engine cpu", "sqlite cpu", "ratio");
    for (const auto& [workload, by] : per_op_) {
      auto isam = by.find("Isam");
      auto sqlite = by.find("Sqlite");
      if (isam == by.end()) continue;
      const PerOp& e = isam->second;
      if (sqlite == by.end()) {
        std::printf("%-16s %12.1f %12s %8s %12.1f %12s %8s\n", workload.c_str(), e.real_ns, "-",
                    "-", e.cpu_ns, "-", "-");
      } else {
        const PerOp& q = sqlite->second;
        std::printf("%-16s %12.1f %12.1f %8.2f %12.1f %12.1f %8.2f\n", workload.c_str(),
                    e.real_ns, q.real_ns, e.real_ns / q.real_ns, e.cpu_ns, q.cpu_ns,
                    e.cpu_ns / q.cpu_ns);
      }
    }
    std::printf("(ns per operation; ratio = engine over SQLite, below 1 means the engine is "
                "faster)\n");
    std::fflush(stdout);
  }

 private:
  struct PerOp {
    double real_ns = 0;
    double cpu_ns = 0;
  };
  std::map<std::string, std::map<std::string, PerOp>> per_op_;
};

}  // namespace

int main(int argc, char** argv) {
  // The page-buffer count follows the notional heap; a test-sized default
  // would leave a few hundred buffers for a million-entry index.
  if (getenv("MXRHEAP") == nullptr) setenv("MXRHEAP", kHeap, 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  int32_t buffers = IsamStartup(0, 3072);
  if (!IsamStatus.IsamOK || !IsamAllocSectionBuffer(kVarRecordLength)) {
    std::fprintf(stderr, "engine start-up failed: %d\n", IsamStatus.IsamError);
    return 1;
  }
  std::printf("engine page buffers: %d (MXRHEAP %s); SQLite cache %d KiB\n", buffers,
              getenv("MXRHEAP"), kSqliteCacheKiB);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  IsamFreeSectionBuffer();
  IsamShutdown();
  return 0;
}
