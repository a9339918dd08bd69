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
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

using namespace bench;

// SQLite page cache of about the same size as the engine's page buffers
// (MXRHEAP 4000000: about 1600), in KiB (negative: KiB, not pages).
constexpr int kSqliteCacheKiB = 4000;
constexpr int kBatch = 1000;  // SQLite operations per transaction
constexpr int32_t kVarRecordLength = 512;
constexpr size_t kVarValue = 1024;
constexpr int kVarTableValues = 20000;
constexpr const char* kKeyTables = "KEYS";

// ---- engine tables ------------------------------------------------------------------

void Isam_AddKey(benchmark::State& state) { AddKeyWorkload(state, "ADD", false, FillKeyTable); }

void Isam_FindKey(benchmark::State& state) {
  IsamFile* table = nullptr;
  if (!OpenReadyKeyTable(state, kKeyTables, false, &table)) return;
  const Lookups lookups = RandomLookups(static_cast<uint64_t>(state.range(0)));
  size_t at = 0;
  for (auto _ : state) {
    int32_t record = 0;
    IsamFindKey(table, 1, &record, lookups.keys[at]);
    if (!IsamStatus.IsamOK || record != static_cast<int32_t>(lookups.wanted[at] + 1)) {
      IsamCloseTable(&table);
      return Fail(state, "find key");
    }
    at = (at + 1) & (lookups.keys.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
  IsamCloseTable(&table);
}

void Isam_NextKey(benchmark::State& state) {
  IsamFile* table = nullptr;
  if (!OpenReadyKeyTable(state, kKeyTables, false, &table)) return;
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

// A new, empty table of kVarRecordLength-byte records without indexes, opened.
bool OpenNewVarTable(benchmark::State& state, const std::string& name, IsamFile** table) {
  RemoveTable(name);
  IsamCreateTable(name, kVarRecordLength, 0, IsamKeyDescs{});
  if (!IsamStatus.IsamOK) {
    Fail(state, "create");
    return false;
  }
  return OpenTable(state, name, false, table);
}

void Isam_AddVar(benchmark::State& state) {
  const std::string name = "VARADD";
  IsamFile* table = nullptr;
  if (!OpenNewVarTable(state, name, &table)) return;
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
  IsamFile* table = nullptr;
  if (!OpenNewVarTable(state, name, &table)) return;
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

constexpr const char* kSchema = "CREATE TABLE t(k BLOB NOT NULL); CREATE UNIQUE INDEX tk ON t(k);";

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

// The ready database of state.range(0) keys, opened, with `sql` prepared as
// *statement; null (and the benchmark skipped) when it cannot be.
std::unique_ptr<Db> OpenReadyDb(benchmark::State& state, const char* sql,
                                sqlite3_stmt** statement) {
  std::string file = ReadyDb(static_cast<uint64_t>(state.range(0)));
  if (file.empty()) {
    state.SkipWithError("build failed");
    return nullptr;
  }
  auto db = std::make_unique<Db>(file);
  *statement = db->Prepare(sql);
  if (!db->ok() || *statement == nullptr) {
    state.SkipWithError(db->Error().c_str());
    return nullptr;
  }
  return db;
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
  sqlite3_stmt* find = nullptr;
  std::unique_ptr<Db> db = OpenReadyDb(state, "SELECT rowid FROM t WHERE k = ?", &find);
  if (db == nullptr) return;
  const Lookups lookups = RandomLookups(static_cast<uint64_t>(state.range(0)));
  size_t at = 0;
  int64_t in_batch = 0;
  db->Exec("BEGIN");
  for (auto _ : state) {
    sqlite3_bind_blob(find, 1, lookups.keys[at].data(), kKeyLength, SQLITE_STATIC);
    if (sqlite3_step(find) != SQLITE_ROW ||
        sqlite3_column_int64(find, 0) != static_cast<int64_t>(lookups.wanted[at] + 1)) {
      return state.SkipWithError("find failed");
    }
    sqlite3_reset(find);
    at = (at + 1) & (lookups.keys.size() - 1);
    if (++in_batch == kBatch) {
      db->Exec("COMMIT");
      db->Exec("BEGIN");
      in_batch = 0;
    }
  }
  db->Exec("COMMIT");
  state.SetItemsProcessed(state.iterations());
}

void Sqlite_NextKey(benchmark::State& state) {
  sqlite3_stmt* walk = nullptr;
  std::unique_ptr<Db> db = OpenReadyDb(state, "SELECT k, rowid FROM t ORDER BY k", &walk);
  if (db == nullptr) return;
  int64_t in_batch = 0;
  db->Exec("BEGIN");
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
      db->Exec("COMMIT");
      db->Exec("BEGIN");
      in_batch = 0;
    }
  }
  sqlite3_reset(walk);
  db->Exec("COMMIT");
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
class RatioReporter : public SummaryReporter {
 protected:
  void PrintSummary(const Table& per_op) override {
    std::printf("\n%-16s %12s %12s %8s %12s %12s %8s\n", "workload", "engine ns", "sqlite ns",
                "ratio", "engine cpu", "sqlite cpu", "ratio");
    for (const auto& [workload, by] : per_op) {
      auto isam = by.find("Isam");
      auto sqlite = by.find("Sqlite");
      if (isam == by.end()) continue;
      const PerOp& e = isam->second;
      if (sqlite == by.end()) {
        std::printf("%-16s %12.1f %12s %8s %12.1f %12s %8s\n", workload.c_str(), e.real_ns, "-",
                    "-", e.cpu_ns, "-", "-");
      } else {
        const PerOp& q = sqlite->second;
        std::printf("%-16s %12.1f %12.1f %8.2f %12.1f %12.1f %8.2f\n", workload.c_str(), e.real_ns,
                    q.real_ns, e.real_ns / q.real_ns, e.cpu_ns, q.cpu_ns, e.cpu_ns / q.cpu_ns);
      }
    }
    std::printf(
        "(ns per operation; ratio = engine over SQLite, below 1 means the engine is "
        "faster)\n");
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return RunBenchmarks(argc, argv, {.section_buffer = kVarRecordLength},
                       "SQLite cache " + std::to_string(kSqliteCacheKiB) + " KiB", reporter);
}
