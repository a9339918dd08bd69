/*
 * Reads engine operations one per line, looks each name up in a table, and runs the matching
 * Session method. After each engine call it turns IsamStatus into an "ok ..." or "err N" answer.
 * RunApply starts the engine, takes a section buffer, feeds every input line to one Session and
 * prints each non-empty answer. Afterwards, Finish closes any table still open before the buffer
 * is freed and the engine shut down. The Session holds the one open table, its record length (used
 * to pad fixed records and size the section buffer), the first argument error of the current line,
 * and the last found record and key of each index, which nextkey continues from.
 */
#include "tools/isamtool/apply.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "isam/isam.h"
#include "isam/maintenance.h"
#include "platform/env.h"
#include "platform/process.h"
#include "tools/isamtool/text.h"

namespace isamtool {
namespace {

// Bytes the engine keeps free when it takes its page buffers, as the programs do.
constexpr int32_t kReserve = 3072;
// Section buffer the programs allocate; grown for tables with longer records.
constexpr uint16_t kSectionBuffer = 512;

// Key lengths accepted by create: more than the engine's ten, so that its own
// refusal can be seen.
constexpr size_t kMaxKeyWords = 16;

using Args = std::vector<std::string_view>;

// Set by findkey, searchkey, nearkey and nextkey only when the engine succeeds. An index never
// found yet starts nextkey from record 0 and an empty key.
struct Position {  // the caller's key and record of an index, for re-finding
  int32_t record = 0;
  std::string key;
};

// One table at a time; built with the section buffer size RunApply obtained (0 when that
// allocation failed), which Open may grow.
class Session {
 public:
  Session(std::string name, int32_t section_size)
      : section_size_(section_size), name_(std::move(name)) {}

  // One line: the answer without a line end ("" for blank and comment lines).
  std::string Run(std::string_view line) {
    // Blank lines and lines whose first word starts with '#' answer "", so RunApply prints nothing
    // for them.
    Args words = Words(line);
    if (words.empty() || words[0][0] == '#') return "";
    // min_args and max_args bound the words after the operation name; run is the member that
    // handles them.
    struct Op {
      const char* usage;
      size_t min_args;
      size_t max_args;
      std::string (Session::*run)(const Args&);
    };
    // Built once on first use. Create allows 1 + kMaxKeyWords arguments, so more keys than the
    // engine takes still reach IsamCreateTable.
    static const std::map<std::string_view, Op> kOps = {
        {"create", {"create RECLEN K[d] ...", 1, 1 + kMaxKeyWords, &Session::Create}},
        {"open", {"open [shared] [save] [readonly] [nolock]", 0, 4, &Session::Open}},
        {"close", {"close", 0, 0, &Session::Close}},
        {"addrec", {"addrec HEX", 1, 1, &Session::AddRec}},
        {"delrec", {"delrec N", 1, 1, &Session::DelRec}},
        {"readrec", {"readrec N", 1, 1, &Session::ReadRec}},
        {"writerec", {"writerec N HEX", 2, 2, &Session::WriteRec}},
        {"addkey", {"addkey I N HEX", 3, 3, &Session::AddKey}},
        {"delkey", {"delkey I N HEX", 3, 3, &Session::DelKey}},
        {"findkey", {"findkey I HEX", 2, 2, &Session::FindKey}},
        {"searchkey", {"searchkey I HEX", 2, 2, &Session::SearchKey}},
        {"nearkey", {"nearkey I N HEX DIR", 4, 4, &Session::NearKey}},
        {"nextkey", {"nextkey I", 1, 1, &Session::NextKey}},
        {"keycount", {"keycount I", 1, 1, &Session::KeyCount}},
        {"addvar", {"addvar HEX", 1, 1, &Session::AddVar}},
        {"readvar", {"readvar N [CAP]", 1, 2, &Session::ReadVar}},
        {"updvar", {"updvar N HEX", 2, 2, &Session::UpdVar}},
        {"delvar", {"delvar N", 1, 1, &Session::DelVar}},
        {"lockread", {"lockread", 0, 0, &Session::LockRead}},
        {"lockwrite", {"lockwrite", 0, 0, &Session::LockWrite}},
        {"unlock", {"unlock", 0, 0, &Session::Unlock}},
        {"sleep", {"sleep MS", 1, 1, &Session::Sleep}},
    };
    auto it = kOps.find(words[0]);
    if (it == kOps.end()) return "err unknown operation \"" + std::string(words[0]) + "\"";
    const Op& op = it->second;
    Args args(words.begin() + 1, words.end());
    // A wrong word count answers with the usage alone, before any engine call.
    if (args.size() < op.min_args || args.size() > op.max_args) {
      return std::string("err usage: ") + op.usage;
    }
    // Cleared per line because the helpers set error_ only while it is empty, so the first bad
    // argument of a line is the one reported.
    error_.clear();
    std::string answer = (this->*op.run)(args);
    // An argument error outranks whatever the handler returned; handlers return "" after noting
    // one.
    if (!error_.empty()) return "err " + error_ + " (usage: " + op.usage + ")";
    return answer;
  }

  // Closes the table left open at the end of the input; "" when nothing failed.
  std::string Finish() {
    std::string answer;
    if (table_ != nullptr) {
      IsamCloseTable(&table_);
      if (!IsamStatus.IsamOK) answer = Status() + " (closing the table at the end of the input)";
      table_ = nullptr;
    }
    return answer;
  }

 private:
  // ---- argument helpers: on failure they note the error and return false ----
  bool Number(std::string_view word, int64_t low, int64_t high, const char* what, int64_t* v) {
    if (ParseNumber(word, low, high, v)) return true;
    if (error_.empty()) {
      error_ = std::string("bad ") + what + " \"" + std::string(word) + "\"";
    }
    return false;
  }
  // Any int32 passes, zero and negatives included; ranges are left to the engine.
  bool Record(std::string_view word, int32_t* record) {
    int64_t v = 0;
    if (!Number(word, INT32_MIN, INT32_MAX, "record number", &v)) return false;
    *record = static_cast<int32_t>(v);
    return true;
  }
  bool Index(std::string_view word, int* index) {
    int64_t v = 0;
    if (!Number(word, INT32_MIN, INT32_MAX, "index number", &v)) return false;
    *index = static_cast<int>(v);
    return true;
  }
  bool Bytes(std::string_view word, std::string* bytes) {
    if (ParseHex(word, bytes)) return true;
    if (error_.empty()) error_ = "bad hexadecimal bytes \"" + std::string(word) + "\"";
    return false;
  }
  bool NeedTable() {
    if (table_ != nullptr) return true;
    if (error_.empty()) error_ = "no table is open";
    return false;
  }
  // A fixed record of the table's length from the caller's bytes (zero-padded).
  bool RecordBytes(std::string_view word, std::vector<uint8_t>* record) {
    std::string bytes;
    if (!Bytes(word, &bytes)) return false;
    // A record length of 0 (unknown) means no length check and no padding. With length 8, "0102"
    // becomes 01 02 followed by six zero bytes, while nine bytes are refused.
    if (record_length_ > 0 && bytes.size() > static_cast<size_t>(record_length_)) {
      error_ = "record of " + std::to_string(bytes.size()) + " bytes for record length " +
               std::to_string(record_length_);
      return false;
    }
    record->assign(bytes.begin(), bytes.end());
    if (record_length_ > 0) record->resize(static_cast<size_t>(record_length_), 0);
    return true;
  }
  // operator[] creates a default Position for an index not seen before.
  Position& PositionOf(int index) { return positions_[index]; }

  // Reads the global IsamStatus, so it must run right after the engine call it reports.
  static std::string Status() {
    if (IsamStatus.IsamOK) return "ok";
    return "err " + std::to_string(IsamStatus.IsamError);
  }
  // Values are appended only on success; on an error they are dropped.
  static std::string StatusWith(const std::string& values) {
    return IsamStatus.IsamOK ? "ok " + values : Status();
  }

  // ---- operations ----
  std::string Create(const Args& a) {
    int64_t length = 0;
    if (!Number(a[0], INT32_MIN, INT32_MAX, "record length", &length)) return "";
    IsamKeyDescs keys{};
    uint16_t count = 0;
    for (size_t i = 1; i < a.size(); ++i) {
      std::string_view word = a[i];
      // A bare "d" leaves an empty word, which fails as a bad key length.
      bool dup = !word.empty() && (word.back() == 'd' || word.back() == 'D');
      if (dup) word.remove_suffix(1);
      int64_t k = 0;
      if (!Number(word, 0, 255, "key length", &k)) return "";
      // Words past the capacity of keys are counted but not stored, so the engine sees the real
      // count and can refuse it.
      if (count < keys.size()) {
        keys[count] = {static_cast<uint8_t>(k), static_cast<uint8_t>(dup ? 1 : 0)};
      }
      ++count;
    }
    IsamCreateTable(name_, static_cast<int32_t>(length), count, keys);
    return Status();
  }

  // Options may come in any order and may repeat; an unknown option is reported before the
  // already-open check.
  std::string Open(const Args& a) {
    bool shared = false, save = false, read_only = false, no_lock = false;
    for (std::string_view w : a) {
      if (w == "shared") {
        shared = true;
      } else if (w == "save") {
        save = true;
      } else if (w == "readonly") {
        read_only = true;
      } else if (w == "nolock") {
        no_lock = true;
      } else {
        error_ = "unknown open option \"" + std::string(w) + "\"";
        return "";
      }
    }
    if (table_ != nullptr) {
      error_ = "a table is already open";
      return "";
    }
    IsamOpenTable(&table_, name_, read_only, no_lock, save, shared);
    if (!IsamStatus.IsamOK) {
      // Reset so that later operations report "no table is open".
      table_ = nullptr;
      return Status();
    }
    // Fixed here, so the answer reports the open whatever the buffer calls below leave in
    // IsamStatus.
    std::string answer = Status();
    // The record length decides the padding of records and the section buffer.
    isam::RawTable raw;
    // Read from the table's own data through RawTable; failing that, 0 disables padding and
    // readrec.
    record_length_ = raw.Open(name_) == 0 ? raw.data().record_length : 0;
    // Grows only for records longer than the buffer that still fit in uint16. With a 512-byte
    // buffer and 700-byte records, the buffer is freed and 700 requested; if that fails, 512 is
    // requested again; if that fails too, or there was no buffer, the size becomes 0.
    if (record_length_ > section_size_ && record_length_ <= 65535) {
      IsamFreeSectionBuffer();
      if (IsamAllocSectionBuffer(static_cast<uint16_t>(record_length_))) {
        section_size_ = record_length_;
      } else if (section_size_ == 0 ||
                 !IsamAllocSectionBuffer(static_cast<uint16_t>(section_size_))) {
        section_size_ = 0;  // variable-length operations will report it
      }
    }
    // Positions belong to the previous open; a fresh nextkey starts from record 0 and an empty
    // key.
    positions_.clear();
    return answer;
  }

  // table_ is cleared even when the close fails; section_size_ is kept, so a grown buffer stays.
  std::string Close(const Args&) {
    if (!NeedTable()) return "";
    IsamCloseTable(&table_);
    table_ = nullptr;
    record_length_ = 0;
    return Status();
  }

  // The engine returns the new record number in n.
  std::string AddRec(const Args& a) {
    std::vector<uint8_t> record;
    if (!NeedTable() || !RecordBytes(a[0], &record)) return "";
    int32_t n = 0;
    IsamAddRecord(table_, &n, record);
    return StatusWith(std::to_string(n));
  }

  std::string DelRec(const Args& a) {
    int32_t n = 0;
    if (!NeedTable() || !Record(a[0], &n)) return "";
    IsamDeleteRecord(table_, n);
    return Status();
  }

  std::string ReadRec(const Args& a) {
    int32_t n = 0;
    if (!NeedTable() || !Record(a[0], &n)) return "";
    // Without a known length there is no buffer size to read into.
    if (record_length_ <= 0) {
      error_ = "the table's record length is unknown";
      return "";
    }
    std::vector<uint8_t> record(static_cast<size_t>(record_length_));
    IsamReadRecord(table_, n, record);
    return StatusWith(Hex(record.data(), record.size()));
  }

  std::string WriteRec(const Args& a) {
    int32_t n = 0;
    std::vector<uint8_t> record;
    if (!NeedTable() || !Record(a[0], &n) || !RecordBytes(a[1], &record)) return "";
    IsamWriteRecord(table_, n, record);
    return Status();
  }

  std::string AddKey(const Args& a) {
    int index = 0;
    int32_t n = 0;
    std::string key;
    // Key bytes go to the engine as given, unpadded.
    if (!NeedTable() || !Index(a[0], &index) || !Record(a[1], &n) || !Bytes(a[2], &key)) return "";
    IsamAddKey(table_, index, n, key);
    return Status();
  }

  std::string DelKey(const Args& a) {
    int index = 0;
    int32_t n = 0;
    std::string key;
    if (!NeedTable() || !Index(a[0], &index) || !Record(a[1], &n) || !Bytes(a[2], &key)) return "";
    IsamDeleteKey(table_, index, n, key);
    return Status();
  }

  std::string FindKey(const Args& a) {
    int index = 0;
    std::string key;
    if (!NeedTable() || !Index(a[0], &index) || !Bytes(a[1], &key)) return "";
    int32_t n = 0;
    IsamFindKey(table_, index, &n, key);
    // Stores the caller's key, since the engine gives none back here.
    if (IsamStatus.IsamOK) PositionOf(index) = {n, key};
    return StatusWith(std::to_string(n));
  }

  std::string SearchKey(const Args& a) {
    int index = 0;
    std::string key;
    if (!NeedTable() || !Index(a[0], &index) || !Bytes(a[1], &key)) return "";
    int32_t n = 0;
    // The engine may replace key with the key it found; Found stores that one.
    IsamSearchKey(table_, index, &n, &key);
    return Found(index, n, key);
  }

  std::string NearKey(const Args& a) {
    int index = 0;
    int32_t n = 0;
    std::string key;
    int64_t direction = 0;
    if (!NeedTable() || !Index(a[0], &index) || !Record(a[1], &n) || !Bytes(a[2], &key) ||
        !Number(a[3], INT16_MIN, INT16_MAX, "direction", &direction)) {
      return "";
    }
    // The direction is passed through unchanged; its meaning is the engine's.
    IsamNearKey(table_, index, &n, &key, static_cast<int16_t>(direction));
    return Found(index, n, key);
  }

  std::string NextKey(const Args& a) {
    int index = 0;
    if (!NeedTable() || !Index(a[0], &index)) return "";
    // Copies are passed, so a failed nextkey leaves the stored position as it was.
    Position& p = PositionOf(index);
    int32_t n = p.record;
    std::string key = p.key;
    IsamNextKey(table_, index, &n, &key);
    return Found(index, n, key);
  }

  // Shared by searchkey, nearkey and nextkey: on success it records the new position and answers
  // "ok N HEXKEY".
  std::string Found(int index, int32_t n, const std::string& key) {
    if (!IsamStatus.IsamOK) return Status();
    PositionOf(index) = {n, key};
    return "ok " + std::to_string(n) + " " + Hex(key);
  }

  std::string KeyCount(const Args& a) {
    int index = 0;
    if (!NeedTable() || !Index(a[0], &index)) return "";
    int32_t count = IsamKeyCount(table_, index);
    return StatusWith(std::to_string(count));
  }

  std::string AddVar(const Args& a) {
    std::string value;
    if (!NeedTable() || !Bytes(a[0], &value)) return "";
    int32_t n = 0;
    IsamAddVarRecord(table_, &n, AsBytes(value));
    return StatusWith(std::to_string(n));
  }

  // With CAP, length goes in as the buffer size. If the engine reports more than CAP, only CAP
  // bytes are printed, e.g. with CAP 4 and a 10-byte value, four bytes are printed. Without CAP
  // the whole value is read.
  std::string ReadVar(const Args& a) {
    int32_t n = 0;
    if (!NeedTable() || !Record(a[0], &n)) return "";
    if (a.size() == 2) {
      int64_t cap = 0;
      if (!Number(a[1], 0, 65535, "capacity", &cap)) return "";
      std::vector<uint8_t> value(static_cast<size_t>(cap));
      uint16_t length = static_cast<uint16_t>(cap);
      IsamReadVarRecord(table_, n, value, &length);
      return StatusWith(Hex(value.data(), std::min<size_t>(length, value.size())));
    }
    std::vector<uint8_t> value;
    IsamReadVarRecordAll(table_, n, &value);
    return StatusWith(Hex(value.data(), value.size()));
  }

  std::string UpdVar(const Args& a) {
    int32_t n = 0;
    std::string value;
    if (!NeedTable() || !Record(a[0], &n) || !Bytes(a[1], &value)) return "";
    IsamUpdateVarRecord(table_, n, AsBytes(value));
    return Status();
  }

  std::string DelVar(const Args& a) {
    int32_t n = 0;
    if (!NeedTable() || !Record(a[0], &n)) return "";
    IsamDeleteVarRecord(table_, n);
    return Status();
  }

  std::string LockRead(const Args&) {
    if (!NeedTable()) return "";
    IsamLockRead(table_);
    return Status();
  }
  std::string LockWrite(const Args&) {
    if (!NeedTable()) return "";
    IsamLockWrite(table_);
    return Status();
  }
  std::string Unlock(const Args&) {
    if (!NeedTable()) return "";
    IsamUnlock(table_);
    return Status();
  }

  // Sleeps through the current Env, 0 to 3600000 ms, letting a driver order work across sessions.
  std::string Sleep(const Args& a) {
    int64_t ms = 0;
    if (!Number(a[0], 0, 3600000, "milliseconds", &ms)) return "";
    platform::CurrentEnv().SleepMs(static_cast<uint32_t>(ms));
    return "ok";
  }

  // A view over s, valid only while s lives unchanged.
  static std::span<const uint8_t> AsBytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
  }

 private:
  // Size of the section buffer held, 0 when none.
  int32_t section_size_;
  std::string name_;
  IsamFile* table_ = nullptr;
  // 0 while no table is open or its length is unknown.
  int32_t record_length_ = 0;
  // Keyed by index number.
  std::map<int, Position> positions_;
  // The first argument error of the current line; empty when there is none.
  std::string error_;
};

}  // namespace

int RunApply(const std::string& name, const ApplyOptions& options, std::istream& in) {
  // Set before IsamStartup, so the engine starts with this station.
  if (options.station != 0) IsamStation = static_cast<uint16_t>(options.station);
  int32_t buffers = IsamStartup(static_cast<uint8_t>(options.net_kind), kReserve);
  // No page buffers counts as a failed start as well.
  if (!IsamStatus.IsamOK || buffers == 0) {
    platform::ConsoleLine("err " + std::to_string(IsamStatus.IsamError) +
                          " (the engine could not be started)");
    return 2;
  }
  // If 512 bytes cannot be had, the session starts without a buffer; Open may still get one sized
  // to the records.
  Session session(name, IsamAllocSectionBuffer(kSectionBuffer) ? kSectionBuffer : 0);
  std::string line;
  while (std::getline(in, line)) {
    std::string answer = session.Run(line);
    if (!answer.empty()) platform::ConsoleLine(answer);
    // Each answer leaves at once: a driver may follow the session as it runs.
    platform::ConsoleFlush();
  }
  // Must come before the buffer is freed and the engine shut down.
  std::string last = session.Finish();
  if (!last.empty()) platform::ConsoleLine(last);
  IsamFreeSectionBuffer();
  IsamShutdown();
  return 0;
}

}  // namespace isamtool
