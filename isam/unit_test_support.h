// Shared by the tests of units of work: a table of variable-length values
// under two indexes, what it holds down to the order of its free chains, and
// a restart after a power cut.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "isam/engine.h"
#include "isam/maintenance.h"
#include "isam/test_support.h"

namespace isam::testing {

// Short sections, so that values take several.
constexpr int32_t kValueRecordLength = 40;
// Index 1: the value's id, unique.  Index 2: its class, duplicates allowed.
constexpr int kIdKeyLength = 6;
constexpr int kClassKeyLength = 2;

inline std::string IdKey(int id) {
  std::string digits = std::to_string(id);
  return "v" + std::string(5 - digits.size(), '0') + digits;
}
inline std::string ClassKey(int c) { return NumberKey(c); }

inline void CreateValueTable(const std::string& name) {
  IsamCreateTable(name, kValueRecordLength, 2, Keys({{kIdKeyLength, 0}, {kClassKeyLength, 1}}));
}

// Everything a replay must give back: each index's entries in key order, the
// values in index 1's order, each file's header fields and its free chain.
struct TableState {
  std::vector<std::vector<std::pair<std::string, int32_t>>> entries;
  std::vector<std::vector<uint8_t>> values;
  std::vector<std::vector<int32_t>> headers;  // file f: free head, free count, used, root, entries
  std::vector<std::vector<int32_t>> chains;   // file f: its free slots from the head
  bool operator==(const TableState&) const = default;
};

// The free chain of file f of an open table, read from its files.
inline std::vector<int32_t> FreeChain(IsamFile* t, int f, const std::vector<uint8_t>& ix) {
  std::vector<int32_t> chain;
  const FileDesc& d = t->desc[static_cast<size_t>(f)];
  for (int32_t n = d.free_head;
       n != layout::kNoLink && chain.size() <= static_cast<size_t>(d.used);) {
    chain.push_back(n);
    if (f == 0) {
      std::vector<uint8_t> rec(static_cast<size_t>(kValueRecordLength));
      IsamReadRecord(t, n, rec);
      if (!IsamStatus.IsamOK) break;
      n = layout::GetI32(rec.data());
    } else {
      size_t at = static_cast<size_t>(n) * static_cast<size_t>(t->slot_size) +
                  static_cast<size_t>(d.base_offset);
      if (at + 4 > ix.size()) break;
      n = layout::GetI32(ix.data() + at);
    }
  }
  return chain;
}

inline TableState ReadState(IsamFile* t, const std::string& ix_path) {
  TableState s;
  for (int k = 1; k <= 2; ++k) {
    auto& entries = s.entries.emplace_back();
    std::string key;
    int32_t r = 0;
    for (IsamSearchKey(t, k, &r, &key); IsamStatus.IsamOK; IsamNextKey(t, k, &r, &key)) {
      entries.emplace_back(key, r);
    }
  }
  for (const auto& entry : s.entries[0]) {
    IsamReadVarRecordAll(t, entry.second, &s.values.emplace_back());
  }
  const std::vector<uint8_t> ix = ReadFileBytes(ix_path);
  for (int f = 0; f <= 2; ++f) {
    const FileDesc& d = t->desc[static_cast<size_t>(f)];
    s.headers.push_back({d.free_head, d.free_count, d.used, d.root, d.entry_count});
    s.chains.push_back(FreeChain(t, f, ix));
  }
  return s;
}

// Where two states differ first, for failure messages.
inline std::string Difference(const TableState& a, const TableState& b) {
  std::ostringstream out;
  for (size_t f = 0; f < a.headers.size() && f < b.headers.size(); ++f) {
    if (a.headers[f] != b.headers[f]) {
      out << "file " << f << " header:";
      for (int32_t v : a.headers[f]) out << ' ' << v;
      out << " /";
      for (int32_t v : b.headers[f]) out << ' ' << v;
      out << "; ";
    }
    if (a.chains[f] != b.chains[f]) out << "file " << f << " free chain differs; ";
  }
  for (size_t k = 0; k < a.entries.size() && k < b.entries.size(); ++k) {
    if (a.entries[k] != b.entries[k]) {
      out << "index " << k + 1 << " entries " << a.entries[k].size() << " / " << b.entries[k].size()
          << "; ";
    }
  }
  if (a.values != b.values) out << "values differ; ";
  return out.str();
}

inline std::string CheckProblems(const std::string& name) {
  CheckOptions options;
  options.variable_records = true;
  const CheckResult r = IsamCheckTable(name, options);
  if (r.Clean()) return "";
  return std::to_string(r.open_code) + " " + r.open_detail + " " +
         (r.problems.empty() ? "" : r.problems[0]);
}

// The bytes of a table's three files (base: the table name, a host path).
struct TableFiles {
  std::vector<uint8_t> dat, ix, dia;
};
inline TableFiles SavedFiles(const std::string& base) {
  return {ReadFileBytes(base + ".DAT"), ReadFileBytes(base + ".IX"), ReadFileBytes(base + ".DIA")};
}
inline void RestoreFiles(const std::string& base, const TableFiles& f) {
  WriteFileBytes(base + ".DAT", f.dat);
  WriteFileBytes(base + ".IX", f.ix);
  WriteFileBytes(base + ".DIA", f.dia);
}

// What a restart after a power cut leaves of the engine: nothing in memory.
inline void RestartEngine() {
  IsamFreeSectionBuffer();
  IsamShutdown();
  ASSERT_GT(IsamStartup(0, 3072), 0);
  ASSERT_TRUE(IsamAllocSectionBuffer(kValueRecordLength));
}

}  // namespace isam::testing
