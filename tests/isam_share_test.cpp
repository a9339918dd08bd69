// The engine between real processes: each forked child is a station of its own
// (its own engine, its own opens, region locks through the host), working on
// one table in a scratch directory.
//
//   - stations hold read locks together and keep a writer out; the writer's
//     change bits reach the other stations, which reload what changed;
//   - four stations add, delete and find concurrently under their locks, and the
//     table ends up sound and holding exactly what they committed;
//   - a save-mode updater is killed at random moments, and every time the table
//     opens (replaying its journal) sound, holding the state before or after
//     the interrupted operation.
//
// Children never return into the test framework: they end with _exit.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "isam/layout.h"
#include "isam/maintenance.h"
#include "platform/env.h"
#include "platform/fault_env.h"
#include "platform/process.h"
#include "tests/support/run_program.h"

namespace {

namespace lo = isam::layout;
using testsupport::TempDir;

constexpr int32_t kRecordLength = 32;

std::string Status() {
  if (IsamStatus.IsamOK) return "ok";
  return "err " + std::to_string(IsamStatus.IsamError);
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  std::string s;
  while (in >> s) w.push_back(s);
  return w;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads one line (without its newline); false at end of input.
bool ReadLine(int fd, std::string* pending, std::string* line) {
  for (;;) {
    size_t nl = pending->find('\n');
    if (nl != std::string::npos) {
      *line = pending->substr(0, nl);
      pending->erase(0, nl + 1);
      return true;
    }
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending->append(buf, static_cast<size_t>(n));
  }
}

std::string ReadAllFrom(int fd) {
  std::string all;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  return all;
}

// A forked child with a pipe each way.
class Child {
 public:
  // body runs in the child with (read fd, write fd) and returns its exit code.
  explicit Child(const std::function<int(int, int)>& body) {
    int down[2];
    int up[2];
    if (pipe(down) != 0 || pipe(up) != 0) return;
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(down[1]);
      close(up[0]);
      int code = body(down[0], up[1]);
      _exit(code);
    }
    close(down[0]);
    close(up[1]);
    to_ = down[1];
    from_ = up[0];
  }
  ~Child() {
    Kill();
    Wait();
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // Sends a command line and returns the answer line ("" when the child is gone).
  std::string Ask(const std::string& command) {
    std::string line;
    if (!WriteAll(to_, command + "\n") || !ReadLine(from_, &pending_, &line)) return "";
    return line;
  }
  bool Tell(const std::string& line) { return WriteAll(to_, line + "\n"); }
  // The next line the child writes by itself.
  std::string Hear() {
    std::string line;
    return ReadLine(from_, &pending_, &line) ? line : "";
  }
  void CloseInput() {
    if (to_ >= 0) close(to_);
    to_ = -1;
  }
  std::string ReadRest() { return pending_ + ReadAllFrom(from_); }
  void Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
  }
  // Exit code, or -signal.
  int Wait() {
    if (pid_ <= 0) return exit_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return exit_;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int exit_ = -1;
  std::string pending_;
};

// Starts the engine of a child as station s of the region-lock network.
bool StartStation(uint16_t station) {
  IsamShutdown();  // whatever the parent had running
  platform::HeapReset(600000);
  IsamStatus = IsamStatusRecord{};
  IsamStation = station;
  return IsamStartup(2, 3072) > 0;
}

std::array<uint8_t, kRecordLength> RecordOf(uint32_t id) {
  std::array<uint8_t, kRecordLength> rec{};
  lo::PutU32(rec.data() + 4, id);
  for (size_t i = 8; i < rec.size(); ++i) rec[i] = static_cast<uint8_t>(id * 31 + i);
  return rec;
}

// The id a record holds, or 0 when its bytes are not those RecordOf gives.
uint32_t IdOf(const uint8_t* rec) {
  uint32_t id = lo::GetU32(rec + 4);
  std::array<uint8_t, kRecordLength> expected = RecordOf(id);
  return std::memcmp(rec + 4, expected.data() + 4, kRecordLength - 4) == 0 ? id : 0;
}

std::string KeyOf(uint32_t id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "K%08u", id);
  return buf;
}

void CreateTable(const std::string& name, int indexes, int key_length) {
  platform::HeapReset(600000);
  IsamStation = 0;
  ASSERT_GT(IsamStartup(0, 3072), 0);
  IsamKeyDescs keys{};
  for (int k = 0; k < indexes; ++k)
    keys[static_cast<size_t>(k)] = {static_cast<uint8_t>(key_length), 0};
  IsamCreateTable(name, kRecordLength, static_cast<uint16_t>(indexes), keys);
  ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
  IsamShutdown();
}

// What a table holds: live records by number (their ids) and index 1's
// entries (key -> record).
struct TableState {
  std::map<int32_t, uint32_t> records;
  std::map<std::string, int32_t> keys;
  bool operator==(const TableState&) const = default;
};

// Reads the state through an open table.
bool ReadState(IsamFile* t, TableState* state, std::string* why) {
  state->records.clear();
  state->keys.clear();
  std::array<uint8_t, kRecordLength> rec{};
  IsamReadRecord(t, 0, rec);
  int32_t used = lo::GetI32(rec.data() + lo::kDataUsed);
  int32_t head = lo::GetI32(rec.data() + lo::kDataFirstFree);
  std::set<int32_t> free;
  for (int32_t f = head; f != -1;) {
    if (f < 1 || f > used || !free.insert(f).second) {
      *why = "bad free chain at " + std::to_string(f);
      return false;
    }
    IsamReadRecord(t, f, rec);
    f = lo::GetI32(rec.data());
  }
  for (int32_t r = 1; r <= used; ++r) {
    if (free.count(r) != 0) continue;
    IsamReadRecord(t, r, rec);
    uint32_t id = IdOf(rec.data());
    if (!IsamStatus.IsamOK || id == 0) {
      *why = "record " + std::to_string(r) + " unreadable or foreign";
      return false;
    }
    state->records[r] = id;
  }
  std::string key;
  int32_t r = 0;
  IsamSearchKey(t, 1, &r, &key);
  while (IsamStatus.IsamOK) {
    state->keys[key] = r;
    IsamNextKey(t, 1, &r, &key);
  }
  if (IsamStatus.IsamError != 10210 && IsamStatus.IsamError != 10250) {
    *why = "index walk ended with " + std::to_string(IsamStatus.IsamError);
    return false;
  }
  return true;
}

std::string Describe(const TableState& s) {
  std::string out = "records:";
  for (auto [r, id] : s.records) out += " " + std::to_string(r) + "=" + std::to_string(id);
  out += " keys:";
  for (const auto& [k, r] : s.keys) out += " " + k + "->" + std::to_string(r);
  return out;
}

std::string CheckProblems(const std::string& name) {
  isam::CheckResult r = isam::IsamCheckTable(name);
  if (r.open_code != 0) return "open " + std::to_string(r.open_code) + ": " + r.open_detail;
  std::string all;
  for (const std::string& p : r.problems) all += p + "\n";
  return all;
}

// ---- stations driven line by line ---------------------------------------------
// The commands a station child understands; the answer is one line.
int StationLoop(int in, int out, const std::string& table_name) {
  platform::FaultEnv counting;  // counts calls; lock waits are real
  IsamFile* t = nullptr;
  std::string pending;
  std::string line;
  while (ReadLine(in, &pending, &line)) {
    std::vector<std::string> w = Words(line);
    std::string answer = "err bad command";
    if (w.size() == 2 && w[0] == "start") {
      answer = StartStation(static_cast<uint16_t>(std::stoi(w[1]))) ? "ok" : Status();
    } else if (w.size() >= 1 && w[0] == "open") {
      IsamOpenTable(&t, table_name, false, false, w.size() > 1 && w[1] == "save", true);
      answer = Status();
    } else if (w.size() == 1 && w[0] == "lockread") {
      IsamLockRead(t);
      answer = Status();
    } else if (w.size() == 1 && w[0] == "lockwrite") {
      auto start = std::chrono::steady_clock::now();
      IsamLockWrite(t);
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
      answer = Status() + " " + std::to_string(ms);
    } else if (w.size() == 1 && w[0] == "unlock") {
      IsamUnlock(t);
      answer = Status();
    } else if (w.size() == 2 && w[0] == "addrec") {
      int32_t r = 0;
      IsamAddRecord(t, &r, RecordOf(static_cast<uint32_t>(std::stoul(w[1]))));
      answer = Status() + " " + std::to_string(r);
    } else if (w.size() == 4 && w[0] == "addkey") {
      IsamAddKey(t, std::stoi(w[1]), std::stoi(w[2]), w[3]);
      answer = Status();
    } else if (w.size() == 3 && w[0] == "findkey") {
      int32_t r = 0;
      IsamFindKey(t, std::stoi(w[1]), &r, w[2]);
      answer = Status() + " " + std::to_string(r);
    } else if (w.size() == 2 && w[0] == "keycount") {
      int32_t n = IsamKeyCount(t, std::stoi(w[1]));
      answer = Status() + " " + std::to_string(n);
    } else if (w.size() == 1 && w[0] == "count") {
      // From now on file calls are counted (the clock stays real: no waits follow).
      platform::SetEnv(&counting);
      counting.ResetCounts();
      answer = "ok";
    } else if (w.size() == 1 && w[0] == "reads") {
      answer = "ok " + std::to_string(counting.Calls(platform::EnvOp::kRead));
    } else if (w.size() == 1 && w[0] == "close") {
      IsamCloseTable(&t);
      answer = Status();
    }
    if (!WriteAll(out, answer + "\n")) break;
  }
  platform::SetEnv(nullptr);
  IsamShutdown();
  return 0;
}

class SharedTableTest : public ::testing::Test {
 protected:
  void TearDown() override {
    IsamShutdown();  // when an assertion left the engine running
    IsamStation = 0;
  }
  std::string Table() const { return dir_.path() + "/S"; }
  std::vector<uint8_t> Side() const {
    std::string bytes = testsupport::ReadFile(dir_.path() + "/S.DIA");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }
  std::unique_ptr<Child> Station(int s, const std::string& open = "open") {
    std::string name = Table();
    auto child =
        std::make_unique<Child>([name](int in, int out) { return StationLoop(in, out, name); });
    EXPECT_EQ(child->Ask("start " + std::to_string(s)), "ok");
    EXPECT_EQ(child->Ask(open), "ok");
    return child;
  }

  TempDir dir_;
};

TEST_F(SharedTableTest, ReadersShareWriterWaitsAndChangesReachTheOthers) {
  CreateTable(Table(), 6, 9);
  auto s1 = Station(1);
  auto s2 = Station(2);
  auto s3 = Station(3);
  auto s5 = Station(5);
  // Side file of the network layout: 3 + 251 one-byte slots for 6 indexes.
  EXPECT_EQ(Side().size(), 3u + 251u);
  // Station 3 stores a first record and key; station 5 caches index 1 and 2.
  ASSERT_EQ(s3->Ask("lockwrite").substr(0, 2), "ok");
  EXPECT_EQ(s3->Ask("addrec 1"), "ok 1");
  EXPECT_EQ(s3->Ask("addkey 1 1 " + KeyOf(1)), "ok");
  EXPECT_EQ(s3->Ask("addkey 2 1 " + KeyOf(1)), "ok");
  EXPECT_EQ(s3->Ask("unlock"), "ok");
  EXPECT_EQ(s5->Ask("lockread"), "ok");
  EXPECT_EQ(s5->Ask("findkey 1 " + KeyOf(1)), "ok 1");
  EXPECT_EQ(s5->Ask("findkey 2 " + KeyOf(1)), "ok 1");
  EXPECT_EQ(s5->Ask("unlock"), "ok");

  // Two readers together; the writer retries the area 21 times, 30 ms apart.
  EXPECT_EQ(s1->Ask("lockread"), "ok");
  EXPECT_EQ(s2->Ask("lockread"), "ok");
  std::vector<std::string> w = Words(s3->Ask("lockwrite"));
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0] + " " + w[1], "err 10330");
  EXPECT_GE(std::stoi(w[2]), 21 * 30);
  EXPECT_EQ(s1->Ask("unlock"), "ok");
  EXPECT_EQ(s2->Ask("unlock"), "ok");

  // Station 3 adds a key to index 2.
  ASSERT_EQ(s3->Ask("lockwrite").substr(0, 2), "ok");
  EXPECT_EQ(s3->Ask("addkey 2 1 " + KeyOf(2)), "ok");
  EXPECT_EQ(s3->Ask("unlock"), "ok");
  std::vector<uint8_t> side = Side();
  ASSERT_EQ(side.size(), 3u + 251u);
  EXPECT_EQ(side[3 + 5], (1 << 2) | (1 << 7));  // index 2 and the summary bit
  EXPECT_EQ(side[3 + 3], 0);                    // the writer's own slot

  // Station 5's next lock clears its slot, keeps index 1's cached page and
  // reads index 2 again.
  EXPECT_EQ(s5->Ask("count"), "ok");
  EXPECT_EQ(s5->Ask("lockread"), "ok");
  EXPECT_EQ(Side()[3 + 5], 0);
  std::string reads = s5->Ask("reads");
  EXPECT_EQ(s5->Ask("findkey 1 " + KeyOf(1)), "ok 1");
  EXPECT_EQ(s5->Ask("reads"), reads);
  EXPECT_EQ(s5->Ask("findkey 2 " + KeyOf(2)), "ok 1");
  EXPECT_NE(s5->Ask("reads"), reads);
  EXPECT_EQ(s5->Ask("keycount 2"), "ok 2");
  EXPECT_EQ(s5->Ask("unlock"), "ok");

  // A record add changes the data header too: bit 0.
  ASSERT_EQ(s3->Ask("lockwrite").substr(0, 2), "ok");
  EXPECT_EQ(s3->Ask("addrec 2"), "ok 2");
  EXPECT_EQ(s3->Ask("unlock"), "ok");
  EXPECT_EQ(Side()[3 + 5], (1 << 0) | (1 << 7));
  for (auto* s : {s1.get(), s2.get(), s3.get(), s5.get()}) EXPECT_EQ(s->Ask("close"), "ok");
  EXPECT_EQ(CheckProblems(Table()), "");
}

TEST_F(SharedTableTest, SevenIndexesTakeTwoBytesPerStation) {
  CreateTable(Table(), 7, 4);
  auto s1 = Station(1);
  std::vector<uint8_t> side = Side();
  ASSERT_EQ(side.size(), 3u + 251u * 2u);
  EXPECT_EQ(lo::GetU16(&side[1]), 2000);
  // Every other station is told that everything changed: bits 0..8.
  EXPECT_EQ(side[3 + 2 * 4], 0xFF);
  EXPECT_EQ(side[3 + 2 * 4 + 1], 0x01);
  EXPECT_EQ(s1->Ask("close"), "ok");
}

TEST_F(SharedTableTest, IsamtoolIsAStationToo) {
  CreateTable(Table(), 2, 9);
  auto s1 = Station(1);
  EXPECT_EQ(s1->Ask("lockread"), "ok");
  testsupport::RunOptions options;
  options.working_dir = dir_.path();
  options.stdin_text = "open shared\nlockwrite\nlockread\naddrec 01\nunlock\nkeycount 1\nclose\n";
  testsupport::RunResult r =
      testsupport::Run("isamtool", {"apply", "--net", "2", "--station", "4", "S"}, options);
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  // Station 1's read lock keeps the writer out, not the reader; an update
  // needs the write lock.
  EXPECT_EQ(r.stdout_text, "ok\nerr 10330\nok\nerr 10398\nok\nok 0\nok\n");
  EXPECT_EQ(s1->Ask("unlock"), "ok");
  options.stdin_text = "open shared\nlockwrite\naddrec 01\naddkey 1 1 4B31\nunlock\nclose\n";
  r = testsupport::Run("isamtool", {"apply", "--net", "2", "--station", "4", "S"}, options);
  EXPECT_EQ(r.stdout_text, "ok\nok\nok 1\nok\nok\nok\n");
  // Station 1 was told and finds the key.
  EXPECT_EQ(s1->Ask("findkey 1 K1"), "ok 1");
  EXPECT_EQ(s1->Ask("close"), "ok");
}

// ---- concurrent stations ------------------------------------------------------------
// A station adding and deleting its own records and keys under write locks and
// finding them under read locks until the time is up.  Writes "live REC ID"
// for what it holds at the end; exit code 0 when every check held.
int StressStation(int in, int out, const std::string& name, uint16_t station, bool save_mode,
                  int milliseconds) {
  if (!StartStation(station)) return 10;
  IsamFile* t = nullptr;
  IsamOpenTable(&t, name, false, false, save_mode, true);
  if (!IsamStatus.IsamOK) {
    WriteAll(out, "error station " + std::to_string(station) + " open " + Status() + "\n");
    return 11;
  }
  // Everybody opens first: an open needs the gate byte, which writers hold.
  std::string pending;
  std::string go;
  if (!WriteAll(out, "opened\n")) return 12;
  if (!ReadLine(in, &pending, &go)) return 13;
  std::mt19937 rng(station * 7919u);
  std::map<int32_t, uint32_t> live;  // record -> id
  uint32_t next_id = station * 1000000u;
  int errors = 0;
  int writes = 0;
  int reads = 0;
  int busy = 0;
  auto report = [&](const std::string& what) {
    ++errors;
    WriteAll(out, "error station " + std::to_string(station) + " " + what + " " + Status() + "\n");
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < deadline && errors == 0) {
    if (rng() % 2 == 0) {
      IsamLockWrite(t);
      if (!IsamStatus.IsamOK) {
        if (IsamFailureClass() != 2) report("lockwrite");
        ++busy;
        platform::CurrentEnv().SleepMs(1 + rng() % 4);  // as callers wait before a retry
        continue;
      }
      ++writes;
      int ops = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < ops && errors == 0; ++i) {
        if (live.size() < 40 && (live.empty() || rng() % 3 != 0)) {
          uint32_t id = ++next_id;
          int32_t r = 0;
          IsamAddRecord(t, &r, RecordOf(id));
          if (!IsamStatus.IsamOK) {
            report("addrec");
            break;
          }
          IsamAddKey(t, 1, r, KeyOf(id));
          if (!IsamStatus.IsamOK) {
            report("addkey");
            break;
          }
          live[r] = id;
        } else {
          auto it = live.begin();
          std::advance(it, static_cast<long>(rng() % live.size()));
          IsamDeleteKey(t, 1, it->first, KeyOf(it->second));
          if (!IsamStatus.IsamOK) {
            report("delkey");
            break;
          }
          IsamDeleteRecord(t, it->first);
          if (!IsamStatus.IsamOK) {
            report("delrec");
            break;
          }
          live.erase(it);
        }
      }
      IsamUnlock(t);
      if (!IsamStatus.IsamOK) report("unlock");
    } else {
      IsamLockRead(t);
      if (!IsamStatus.IsamOK) {
        if (IsamFailureClass() != 2) report("lockread");
        ++busy;
        platform::CurrentEnv().SleepMs(1 + rng() % 4);  // as callers wait before a retry
        continue;
      }
      ++reads;
      for (int i = 0; i < 5 && !live.empty() && errors == 0; ++i) {
        auto it = live.begin();
        std::advance(it, static_cast<long>(rng() % live.size()));
        int32_t r = 0;
        IsamFindKey(t, 1, &r, KeyOf(it->second));
        if (!IsamStatus.IsamOK || r != it->first) {
          report("findkey " + KeyOf(it->second));
          break;
        }
        std::array<uint8_t, kRecordLength> rec{};
        IsamReadRecord(t, r, rec);
        if (!IsamStatus.IsamOK || IdOf(rec.data()) != it->second) {
          report("readrec");
          break;
        }
      }
      IsamUnlock(t);
      if (!IsamStatus.IsamOK) report("unlock read");
    }
  }
  IsamCloseTable(&t);
  if (!IsamStatus.IsamOK) report("close");
  std::string text = "stats " + std::to_string(writes) + " " + std::to_string(reads) + " " +
                     std::to_string(busy) + "\n";
  for (auto [r, id] : live) text += "live " + std::to_string(r) + " " + std::to_string(id) + "\n";
  WriteAll(out, text);
  IsamShutdown();
  return errors == 0 ? 0 : 1;
}

TEST_F(SharedTableTest, FourStationsAtOnceLeaveWhatTheyCommitted) {
  CreateTable(Table(), 2, 9);
  std::string name = Table();
  std::vector<std::unique_ptr<Child>> stations;
  for (uint16_t s = 1; s <= 4; ++s) {
    stations.push_back(std::make_unique<Child>([=](int in, int out) {
      return StressStation(in, out, name, s, /*save_mode=*/s == 4, 2500);
    }));
    ASSERT_EQ(stations.back()->Hear(), "opened");
  }
  for (auto& c : stations) c->Tell("go");
  TableState expected;
  int total_writes = 0;
  for (auto& c : stations) {
    std::string text = c->ReadRest();
    EXPECT_EQ(c->Wait(), 0) << text;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> w = Words(line);
      if (w.size() == 4 && w[0] == "stats") {
        total_writes += std::stoi(w[1]);
      } else if (w.size() == 3 && w[0] == "live") {
        int32_t r = std::stoi(w[1]);
        uint32_t id = static_cast<uint32_t>(std::stoul(w[2]));
        EXPECT_EQ(expected.records.count(r), 0u) << "record " << r << " held twice";
        expected.records[r] = id;
        expected.keys[KeyOf(id)] = r;
      } else {
        ADD_FAILURE() << line;
      }
    }
  }
  EXPECT_EQ(CheckProblems(Table()), "");
  platform::HeapReset(600000);
  IsamStation = 0;
  ASSERT_GT(IsamStartup(0, 3072), 0);
  IsamFile* t = nullptr;
  // Not read-only: the side file's network layout of 251 stations is not this
  // engine's and is taken down by the open.
  IsamOpenTable(&t, Table(), false, false, false, false);
  ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
  TableState actual;
  std::string why;
  EXPECT_TRUE(ReadState(t, &actual, &why)) << why;
  EXPECT_EQ(actual, expected) << Describe(actual) << "\n" << Describe(expected);
  EXPECT_GT(total_writes, 0);
  IsamCloseTable(&t);
  IsamShutdown();
}

// ---- crashes of a save-mode updater ----------------------------------------------------
// One engine operation of the updater.
struct Op {
  char kind = 0;  // 'A' add record, 'K' add key, 'k' delete key, 'D' delete record
  int32_t record = 0;
  uint32_t id = 0;
};

std::string Encode(const Op& op) {
  return std::string(1, op.kind) + " " + std::to_string(op.record) + " " + std::to_string(op.id);
}

Op Decode(const std::vector<std::string>& w, size_t at) {
  Op op;
  op.kind = w[at][0];
  op.record = std::stoi(w[at + 1]);
  op.id = static_cast<uint32_t>(std::stoul(w[at + 2]));
  return op;
}

// The state after op; for an add, record is the number it got.
TableState Apply(TableState s, const Op& op) {
  switch (op.kind) {
    case 'A':
      s.records[op.record] = op.id;
      break;
    case 'K':
      s.keys[KeyOf(op.id)] = op.record;
      break;
    case 'k':
      s.keys.erase(KeyOf(op.id));
      break;
    case 'D':
      s.records.erase(op.record);
      break;
  }
  return s;
}

// Runs operations on the table in save mode until killed: "B op" before and
// "E op" (with the record number an add got) after each one.
int Updater(int out, const std::string& name, TableState state, uint32_t seed) {
  IsamShutdown();
  platform::HeapReset(600000);
  IsamStation = 0;
  if (IsamStartup(0, 3072) == 0) return 10;
  IsamFile* t = nullptr;
  IsamOpenTable(&t, name, false, false, /*save_mode=*/true, false);
  if (!IsamStatus.IsamOK) return 11;
  std::mt19937 rng(seed);
  uint32_t next_id = seed * 1000u;
  for (;;) {
    std::vector<int32_t> keyed;
    std::vector<int32_t> bare;
    std::set<int32_t> with_key;
    for (const auto& [k, r] : state.keys) with_key.insert(r);
    for (auto [r, id] : state.records) (with_key.count(r) != 0 ? keyed : bare).push_back(r);
    Op op;
    uint32_t dice = rng() % 8;
    if (!bare.empty() && dice < 3) {
      int32_t r = bare[rng() % bare.size()];
      op = {dice == 0 ? 'D' : 'K', r, state.records[r]};
    } else if (!keyed.empty() && (dice < 5 || state.records.size() > 150)) {
      int32_t r = keyed[rng() % keyed.size()];
      op = {'k', r, state.records[r]};
    } else {
      op = {'A', 0, ++next_id};
    }
    WriteAll(out, "B " + Encode(op) + "\n");
    switch (op.kind) {
      case 'A':
        IsamAddRecord(t, &op.record, RecordOf(op.id));
        break;
      case 'K':
        IsamAddKey(t, 1, op.record, KeyOf(op.id));
        break;
      case 'k':
        IsamDeleteKey(t, 1, op.record, KeyOf(op.id));
        break;
      case 'D':
        IsamDeleteRecord(t, op.record);
        break;
    }
    if (!IsamStatus.IsamOK) {
      WriteAll(out, "F " + Status() + "\n");
      return 12;
    }
    state = Apply(state, op);
    WriteAll(out, "E " + Encode(op) + "\n");
  }
}

TEST_F(SharedTableTest, KilledSaveModeUpdaterLeavesBeforeOrAfter) {
  CreateTable(Table(), 1, 9);
  const std::string name = Table();
  TableState state;
  std::mt19937 rng(20261212);
  int after_count = 0;
  int journals = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    uint32_t seed = static_cast<uint32_t>(round + 1);
    Child updater([&](int, int out) { return Updater(out, name, state, seed); });
    ASSERT_TRUE(updater.started());
    usleep(static_cast<useconds_t>(2000 + rng() % 40000));
    updater.Kill();
    int code = updater.Wait();
    updater.CloseInput();
    std::string log = updater.ReadRest();
    ASSERT_EQ(code, -SIGKILL) << log;
    // Completed operations, and the one in flight.
    TableState done = state;
    bool in_flight = false;
    Op flight;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> w = Words(line);
      if (w.size() == 4 && w[0] == "B") {
        in_flight = true;
        flight = Decode(w, 1);
      } else if (w.size() == 4 && w[0] == "E") {
        in_flight = false;
        done = Apply(done, Decode(w, 1));
      }
    }
    // The next open replays the journal.
    if (testsupport::ReadFile(dir_.path() + "/S.DIA").size() > 1) ++journals;
    platform::HeapReset(600000);
    IsamStation = 0;
    ASSERT_GT(IsamStartup(0, 3072), 0);
    IsamFile* t = nullptr;
    IsamOpenTable(&t, name, false, false, true, false);
    ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
    TableState actual;
    std::string why;
    EXPECT_TRUE(ReadState(t, &actual, &why)) << why;
    IsamCloseTable(&t);
    IsamShutdown();
    ASSERT_EQ(CheckProblems(name), "");
    bool matches = actual == done;
    if (!matches && in_flight) {
      Op op = flight;
      if (op.kind == 'A') {
        // The record number of an add that was cut off: the one new record.
        for (auto [r, id] : actual.records) {
          if (id == op.id && done.records.count(r) == 0) op.record = r;
        }
      }
      matches = op.record != 0 && actual == Apply(done, op);
      if (matches) ++after_count;
    }
    ASSERT_TRUE(matches) << "table: " << Describe(actual) << "\nbefore: " << Describe(done)
                         << "\nin flight: " << (in_flight ? Encode(flight) : "none");
    state = actual;
  }
  // Some kills must have caught work in progress for the test to mean much.
  RecordProperty("after_states", after_count);
  RecordProperty("journals_replayed", journals);
  EXPECT_GT(journals, 0);
  EXPECT_GT(state.records.size() + state.keys.size(), 0u);
}

}  // namespace
