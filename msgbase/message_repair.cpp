#include "msgbase/message_repair.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

#include "common/keys.h"
#include "isam/isam.h"
#include "isam/maintenance.h"
#include "msgbase/message_base_files.h"
#include "msgbase/message_check.h"
#include "msgbase/message_repair_salvage.h"
#include "msgbase/message_schema.h"
#include "msgbase/raw_messages.h"
#include "platform/env.h"

namespace corvale {
namespace {

using isam::Cat;

constexpr int kStrayKeysListed = 20;

struct FoundMessage {
  int32_t record = 0;
  MessageHeader header;
};

// A message whose chain of sections is damaged: what can be read of it is
// saved, then its records are released.
struct BrokenMessage {
  int32_t record = 0;  // first section
  std::string why;
  SalvagedMessage salvage;
  std::vector<int32_t> chain;    // the continuations its chain reached
  std::vector<int32_t> records;  // what goes back on the free chain
  uint16_t number() const { return salvage.header.MsgNumber; }
};

// What the data file holds and what the files should say about it.
struct Plan {
  bool rebuild_index = false;
  bool header_changes = false;
  bool status_changes = false;
  int32_t used = 0;
  std::vector<int32_t> free_chain;            // kept, in chain order
  std::vector<int32_t> released;              // orphan continuations to put on it
  std::map<uint16_t, FoundMessage> messages;  // by number
  std::vector<BrokenMessage> broken;
  MessageStatusRecord status;
};

class Repair {
 public:
  Repair(std::string_view base, const RepairOptions& options, RepairReport* report)
      : base_(base), options_(options), report_(report), names_(isam::TableFileNamesOf(base)) {}

  void Run() {
    const int lock = lock_.Acquire(names_.side, kMessageIndexCount, options_.apply);
    if (lock != platform::kDosOk && lock != platform::kDosLockViolation) {
      // Not another station's lock: the side file itself cannot be used.
      report_->outcome = RepairOutcome::kUnreadable;
      report_->detail = Cat(names_.side, ": ", isam::DosResultText(lock));
      return;
    }
    if (lock != platform::kDosOk) {
      report_->outcome = RepairOutcome::kInUse;
      report_->detail = Cat("another station holds a lock on ", names_.side, " (",
                            isam::DosResultText(lock), "); run the repair when the base is idle");
      return;
    }
    // What the files hold only means something once the journal's update is
    // undone; a rebuild before that would be overwritten by the replay.
    bool replayed = false;
    if (lock_.holds_journal()) {
      Found(
          "the side file holds the journal of an update that did not finish (the engine's next "
          "open undoes it)");
      if (!options_.apply) {
        report_->outcome = RepairOutcome::kFound;
        return;
      }
      if (!ReplayJournal()) return;
      replayed = true;
    }
    if (!Examine()) return;
    if (report_->found.size() == (replayed ? 1u : 0u)) {
      report_->outcome = !report_->left.empty() ? RepairOutcome::kLeftUnfixed
                         : replayed             ? RepairOutcome::kFixed
                                                : RepairOutcome::kNothingToFix;
      return;
    }
    if (!options_.apply) {
      report_->outcome = RepairOutcome::kFound;
      return;
    }
    Apply();
  }

 private:
  // The engine's open replays the journal (taking no lock of its own: the
  // engine runs single-user here, and this repair holds the write lock); the
  // shared open keeps the side file and gives it back the network layout.
  bool ReplayJournal() {
    IsamFile* table = nullptr;
    IsamOpenTable(&table, base_, /*read_only=*/false, /*no_locking=*/false, /*save_mode=*/false,
                  /*shared=*/true);
    if (IsamStatus.IsamOK) IsamCloseTable(&table);
    if (!IsamStatus.IsamOK) {
      report_->outcome = RepairOutcome::kLeftUnfixed;
      Left(Cat("the journal could not be replayed: the engine answers ", IsamStatus.IsamError));
      return false;
    }
    Done("journal replayed: the unfinished update is undone");
    return true;
  }

  void Found(std::string text) { report_->found.push_back(std::move(text)); }
  void Done(std::string text) { report_->done.push_back(std::move(text)); }
  void Left(std::string text) { report_->left.push_back(std::move(text)); }

  bool Examine() {
    const int code = table_.Open(base_);
    const isam::DataHeader& data = table_.data();
    if (code != 0 && (table_.data_file_size() == 0 ||
                      data.record_length != static_cast<int32_t>(kMessageRecordLength))) {
      report_->outcome = RepairOutcome::kUnreadable;
      report_->detail = table_.detail();
      return false;
    }
    if (data.record_length != static_cast<int32_t>(kMessageRecordLength) ||
        data.index_count != kMessageIndexCount) {
      report_->outcome = RepairOutcome::kUnreadable;
      report_->detail = Cat("not a message base: records of ", data.record_length, " bytes, ",
                            data.index_count, " indexes");
      return false;
    }
    if (data.update_flag != 0) {
      Found("update flag set: an update did not finish (the engine's open gives 10010)");
      plan_.rebuild_index = true;
    }
    if (code != 0) {
      Found(Cat("index file unusable: ", table_.detail()));
      plan_.rebuild_index = true;
    } else {
      isam::CheckOptions check;
      check.variable_records = true;
      check.max_problems = 20;
      isam::CheckResult structure = isam::IsamCheckTable(base_, check);
      for (const std::string& line : structure.problems) {
        if (line.find("update flag") != std::string::npos) continue;
        Found("structure: " + line);
        plan_.rebuild_index = true;
      }
    }
    ChooseIndexForm(code == 0);
    FindMessages();
    if (code == 0) CompareIndexes();
    PlanDataHeader();
    PlanStatus();
    if (table_.read_error() != 0) {
      // A record that could not be read is not a damaged one: no plan made
      // from such reads may touch the files.
      report_->outcome = RepairOutcome::kUnreadable;
      report_->detail = Cat("a read of ", base_, " failed (",
                            isam::DosResultText(table_.read_error()), "); nothing was changed");
      return false;
    }
    if (plan_.rebuild_index && !form_known_) {
      report_->outcome = RepairOutcome::kFormUnknown;
      report_->detail =
          Cat("the index file must be rebuilt, and index 4's form (subject index on a 3.5 board, "
              "reference index on a 3.0 board) cannot be read from it",
              code != 0 ? "" : Cat(" (index 4 has key length ", IndexFourKeyLength(), ")"),
              ", nor from a board's configuration");
      return false;
    }
    return true;
  }

  int32_t IndexFourKeyLength() const { return table_.indexes()[msgindex::kSubject - 1].key_length; }

  // Index 4's form: the board's, else an intact index file's.  An index of
  // the other form than the board's is rebuilt in the board's.
  void ChooseIndexForm(bool index_readable) {
    std::optional<bool> index_form;
    if (index_readable) {
      const int32_t length = IndexFourKeyLength();
      if (length == MessageKeyLength(msgindex::kSubject, true)) index_form = true;
      if (length == MessageKeyLength(msgindex::kSubject, false)) index_form = false;
    }
    auto form_name = [](bool is_35) {
      return is_35 ? Cat("the subject index of a 3.5 board (key length ",
                         MessageKeyLength(msgindex::kSubject, true), ")")
                   : Cat("the reference index of a 3.0 board (key length ",
                         MessageKeyLength(msgindex::kSubject, false), ")");
    };
    if (options_.board_is_35) {
      board_is_35_ = *options_.board_is_35;
      if (index_form && *index_form != board_is_35_) {
        Found(Cat("index 4 is ", form_name(*index_form), ", but the board is version ",
                  board_is_35_ ? "3.5" : "3.0",
                  options_.board_source.empty() ? "" : " (" + options_.board_source + ")",
                  ": the index must be rebuilt with ", form_name(board_is_35_)));
        plan_.rebuild_index = true;
        form_mismatch_ = true;
      }
    } else if (index_form) {
      board_is_35_ = *index_form;
    } else {
      form_known_ = false;
    }
  }

  // Every live record that no message's chain names and that does not carry
  // the continuation mark is a message's first section.  When the header
  // cannot be trusted (update flag set, deleted chain broken), records an
  // unfinished update released or took may be off the chain: a first section
  // whose first four bytes are not zero is then a released record (its
  // link), and every record no message names goes back on the chain.
  void FindMessages() {
    const isam::DataHeader& data = table_.data();
    // Records an unfinished update appended lie beyond the header's count.
    plan_.used = data.used;
    const int64_t in_file = table_.DataRecordsInFile() - 1;
    if (in_file < data.used) {
      // A damaged count must not send the search past the end of the file.
      plan_.used = static_cast<int32_t>(std::max<int64_t>(in_file, kStatusRecordNumber));
      Found(RecordCountProblem(data.used, in_file));
      plan_.header_changes = true;
    } else if (data.update_flag != 0 && in_file > data.used) {
      plan_.used = static_cast<int32_t>(in_file);
      Found(Cat("records ", data.used + 1, " to ", plan_.used,
                " were written after the data header was last saved"));
      plan_.header_changes = true;
    }
    reader_.emplace(table_, plan_.used);
    RawMessageReader& reader = *reader_;
    bool untrusted = data.update_flag != 0;
    if (!reader.deleted_chain_problem().empty()) {
      // Its head may be a record the unfinished update took: nothing on it
      // can be trusted to be free.
      Found(reader.deleted_chain_problem() + "; the chain is made again");
      reader.ForgetDeletedChain();
      untrusted = true;
      plan_.header_changes = true;
    } else if (untrusted && ChainHoldsAMessageSection(reader)) {
      Found("a message's section lies on the deleted chain; the chain is made again");
      reader.ForgetDeletedChain();
      plan_.header_changes = true;
    }
    plan_.free_chain = reader.deleted_chain();

    RecordSurvey survey = SurveyRecords(reader, untrusted);
    for (int32_t r : survey.firsts) TakeMessage(r);
    // The sections of a damaged message are its own, not loose ones.
    const std::set<int32_t> claimed = PlanBrokenMessages(survey.firsts);
    for (int32_t r : survey.loose) {
      if (claimed.count(r) == 0) plan_.released.push_back(r);
    }
    if (!plan_.released.empty()) {
      Found(Cat(plan_.released.size(), " record(s) no message names and not on the free chain",
                " (records ", RecordList(plan_.released), ")"));
      plan_.header_changes = true;
    }
    ReportBrokenMessages();
    report_->messages = static_cast<uint32_t>(plan_.messages.size());
  }

  int32_t NextOf(int32_t record) {
    std::vector<uint8_t> bytes;
    if (!reader_->ReadRecord(record, &bytes)) return 0;
    return isam::DecodeSection(bytes.data(), kMessageRecordLength).next;
  }

  // A damaged message's records are its first section, the continuations its
  // chain reached, and those its links lead on to past the damage, each
  // unless a whole message's chain reaches it or another damaged message
  // claimed it first.  A first section of another message is never one of
  // them.  Returns every record claimed.
  std::set<int32_t> PlanBrokenMessages(const std::vector<int32_t>& firsts) {
    const std::set<int32_t> first_set(firsts.begin(), firsts.end());
    std::set<int32_t> claimed;
    auto claim = [&](BrokenMessage& b, int32_t c) {
      if (first_set.count(c) != 0 || in_whole_chain_.count(c) != 0 || !claimed.insert(c).second) {
        return false;
      }
      b.records.push_back(c);
      return true;
    };
    for (BrokenMessage& b : plan_.broken) {
      claimed.insert(b.record);
      b.records.push_back(b.record);
      for (int32_t c : b.chain) claim(b, c);
      // Past the damage, bounded by the longest chain a value can have.
      const int32_t last = b.chain.empty() ? b.record : b.chain.back();
      isam::WalkSectionChain(NextOf(last), reader_->used(), isam::MaxSections(kMessageRecordLength),
                             [&](int32_t r, int32_t* next) {
                               if (r <= static_cast<int32_t>(kStatusRecordNumber) ||
                                   !reader_->IsLive(r) || !claim(b, r)) {
                                 return false;
                               }
                               *next = NextOf(r);
                               return true;
                             });
    }
    return claimed;
  }

  void ReportBrokenMessages() {
    for (const BrokenMessage& b : plan_.broken) {
      const uint16_t n = b.number();
      const std::string which = n != 0 ? Cat("message ", n, " (record ", b.record, ")")
                                       : Cat("record ", b.record, " (no message number)");
      if (b.salvage.Empty()) {
        Found(Cat(which, ": ", b.why, "; it holds nothing of a message: --apply releases its ",
                  "records (", RecordList(b.records), ")"));
      } else {
        Found(Cat(which, ": ", b.why, "; ", b.salvage.text.size(), " of its ",
                  b.salvage.header.TextLength,
                  " text bytes can be read: --apply saves them with its header to ",
                  RepairSalvageName(base_), " and releases its records (", RecordList(b.records),
                  ")"));
      }
      plan_.header_changes = true;
    }
  }

  // An unfinished update may have taken records from the head of the chain
  // for a message's sections while the header on disk still names them.
  bool ChainHoldsAMessageSection(RawMessageReader& reader) {
    const std::set<int32_t> on_chain(reader.deleted_chain().begin(), reader.deleted_chain().end());
    if (on_chain.empty()) return false;
    std::vector<uint8_t> bytes;
    for (int32_t r = kStatusRecordNumber + 1; r <= plan_.used; ++r) {
      if (!reader.IsLive(r) || !reader.ReadRecord(r, &bytes)) continue;
      const isam::Section first = isam::DecodeSection(bytes.data(), kMessageRecordLength);
      if (first.Continuation() || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 0 ||
          bytes[3] != 0) {
        continue;  // not a message's first section
      }
      // Follow the next fields, bounded by the longest chain a value can have.
      bool found = false;
      isam::WalkSectionChain(first.next, plan_.used, isam::MaxSections(kMessageRecordLength),
                             [&](int32_t next, int32_t* after) {
                               if (next <= 1) return false;
                               found = on_chain.count(next) != 0;
                               if (found || !reader.ReadRecord(next, &bytes)) return false;
                               *after =
                                   isam::DecodeSection(bytes.data(), kMessageRecordLength).next;
                               return true;
                             });
      if (found) return true;
    }
    return false;
  }

  void TakeMessage(int32_t r) {
    std::vector<uint8_t> value;
    std::vector<int32_t> chain;
    std::string why;
    const bool whole = reader_->ReadValue(r, &value, &chain, &why);
    if (!whole || value.size() < msghdr::kSize) {
      if (whole) why = Cat("holds ", value.size(), " bytes, less than a message header");
      std::vector<uint8_t> first;
      reader_->ReadRecord(r, &first);
      plan_.broken.push_back({r, why, SalvageOf(first, value), chain, {}});
      return;
    }
    in_whole_chain_.insert(chain.begin(), chain.end());
    StoredMessage m;
    m.header = DecodeMessageHeader(value);
    const uint16_t n = m.header.MsgNumber;
    if (n == 0) {
      Left(Cat("record ", r, " holds no message number; left out of the indexes, in place"));
      return;
    }
    auto [it, added] = plan_.messages.emplace(n, FoundMessage{r, m.header});
    if (!added) {
      Left(Cat("message ", n, " at record ", r, ": the number is also carried by record ",
               it->second.record, "; left out of the indexes, in place"));
    }
  }

  // "3, 7 to 12, 15".
  static std::string NumberRanges(const std::set<uint16_t>& numbers) {
    std::string out;
    for (auto it = numbers.begin(); it != numbers.end();) {
      const uint16_t first = *it;
      uint16_t last = first;
      while (++it != numbers.end() && *it == last + 1) last = *it;
      out += (out.empty() ? "" : ", ") + std::to_string(first);
      if (last != first) out += " to " + std::to_string(last);
    }
    return out;
  }

  static std::string RecordList(const std::vector<int32_t>& records) {
    std::string out;
    for (size_t i = 0; i < records.size() && i < 20; ++i) {
      out += (i == 0 ? "" : ", ") + std::to_string(records[i]);
    }
    if (records.size() > 20) out += ", ...";
    return out;
  }

  // Keys the indexes should hold against the keys they hold.
  void CompareIndexes() {
    std::set<std::pair<std::string, int32_t>> expected[kMessageIndexCount + 1];
    for (const auto& [n, m] : plan_.messages) {
      const MessageKeySet keys = MessageKeysOf(m.header, board_is_35_);
      for (int k = 1; k <= kMessageIndexCount; ++k) {
        if (keys.Has(k)) expected[k].emplace(keys.key[k], m.record);
      }
    }
    std::set<uint16_t> unkeyed;
    int stray = 0;
    for (int k = 1; k <= kMessageIndexCount; ++k) {
      // An index 4 of the other form is rebuilt whole, and said so once.
      if (k == msgindex::kSubject && form_mismatch_) continue;
      std::set<std::pair<std::string, int32_t>> held;
      isam::WalkIndexEntries(table_, k, [&](const isam::RawItem& item, int32_t) {
        held.emplace(item.key, item.record);
      });
      for (const auto& entry : held) {
        if (expected[k].count(entry) != 0) continue;
        if (++stray <= kStrayKeysListed) {
          Found(Cat("index ", k, " key ", isam::HexOfKey(entry.first), " points at record ",
                    entry.second, ", which holds no such message"));
        }
        plan_.rebuild_index = true;
      }
      for (const auto& entry : expected[k]) {
        if (held.count(entry) == 0) {
          std::vector<uint8_t> bytes;
          StoredMessage m;
          std::string why;
          if (reader_->ReadMessage(entry.second, &m, &why)) unkeyed.insert(m.header.MsgNumber);
          plan_.rebuild_index = true;
        }
      }
    }
    if (stray > kStrayKeysListed) {
      Found(Cat(stray, " keys in all point at no such message (the first ", kStrayKeysListed,
                " listed)"));
    }
    if (!unkeyed.empty()) {
      Found(Cat(unkeyed.size(),
                " message(s) stored but not keyed in every index: ", NumberRanges(unkeyed)));
    }
  }

  void PlanDataHeader() {
    const isam::DataHeader& data = table_.data();
    const int32_t deleted = static_cast<int32_t>(plan_.free_chain.size() + plan_.released.size());
    if (!plan_.header_changes && data.deleted_count != deleted) {
      Found(Cat("data header counts ", data.deleted_count, " deleted records, the chain holds ",
                deleted));
      plan_.header_changes = true;
    }
    if (data.update_flag != 0) plan_.header_changes = true;
  }

  void PlanStatus() {
    std::vector<uint8_t> bytes;
    if (!reader_->IsLive(kStatusRecordNumber) ||
        !reader_->ReadRecord(kStatusRecordNumber, &bytes)) {
      Found("no status record");
      plan_.status = NewStatusRecord();
      plan_.status_changes = true;
    } else {
      std::copy(bytes.begin(), bytes.end(), plan_.status.bytes.begin());
    }
    MessageStatusRecord& s = plan_.status;
    if (!s.IsOneSection()) {
      Found("status record is not one section of 12 bytes");
      s.MakeOneSection();
      plan_.status_changes = true;
    }
    uint16_t active = 0;
    for (const auto& [n, m] : plan_.messages) {
      if ((m.header.MsgFlags & MsgDeleted) == 0) ++active;
    }
    if (s.ActiveCount() != active) {
      Found(Cat("status ActiveCount ", s.ActiveCount(), ", the messages give ", active));
      s.SetActiveCount(active);
      plan_.status_changes = true;
    }
    if (plan_.messages.empty()) return;
    const uint16_t lowest = plan_.messages.begin()->first;
    const uint16_t highest = plan_.messages.rbegin()->first;
    if (s.HighestNumber() < highest) {
      // Numbers are never given twice: the highest stored one counts as given.
      Found(Cat("status HighestNumber ", s.HighestNumber(), " below message ", highest));
      s.SetHighestNumber(highest);
      plan_.status_changes = true;
    }
    if (s.LowestNumber() != lowest) {
      Found(Cat("status LowestNumber ", s.LowestNumber(), ", the lowest message is ", lowest));
      s.SetLowestNumber(lowest);
      plan_.status_changes = true;
    }
  }

  // ---- applying ---------------------------------------------------------------------

  void Apply() {
    table_.Close();
    isam::RawFile data;
    const int dos = data.Open(names_.data, /*write=*/true);
    if (dos != platform::kDosOk) {
      Left(Cat("data file ", names_.data, " cannot be opened for writing (",
               isam::DosResultText(dos), ")"));
      Finish();
      return;
    }
    // The new index goes in place whole before the data file is touched;
    // from the first data write the base is marked mid-update until the
    // header is written last, so a repair that stops half way is found again
    // by the engine's open and by the next repair.
    SalvageBrokenMessages();
    bool ok = !plan_.rebuild_index || RebuildIndex();
    const bool index_failed = !ok;
    if (ok) ok = isam::WriteUpdateFlag(data, 1);
    if (ok) ok = ReleaseOrphans(data) && WriteStatus(data) && WriteDataHeader(data);
    if (ok) ok = data.Commit() == platform::kDosOk;
    data.Close();
    if (!ok && !index_failed) {
      Left("writing the data file failed; the update flag stays set, run the repair again");
    }
    if (ok && lock_.network_layout()) lock_.PublishEverything();
    Finish();
  }

  void Finish() {
    if (report_->left.empty()) {
      // The result must pass the same check the sysop runs.
      MessageCheckResult check = CheckMessageBase(base_);
      if (!check.opened) {
        Left(Cat("the base does not open after the repair: engine code ", check.engine_error));
      }
      for (const MessageProblem& p : check.problems) {
        Left(Cat(p.number != 0 ? Cat("message ", p.number, ": ") : std::string(), p.text));
      }
    }
    report_->outcome = report_->left.empty() ? RepairOutcome::kFixed : RepairOutcome::kLeftUnfixed;
  }

  // The new index file is made under a private name, filled, closed, and only
  // then put in the old one's place.
  bool RebuildIndex() {
    platform::Env& env = platform::CurrentEnv();
    const std::string temp = base_ + "R";
    const isam::TableFileNames temp_names = isam::TableFileNamesOf(temp);
    auto remove_temp = [&] {
      env.Delete(temp_names.data);
      env.Delete(temp_names.index);
      env.Delete(temp_names.side);
    };
    remove_temp();
    IsamCreateTable(temp, kMessageRecordLength, kMessageIndexCount,
                    MessageIndexDescs(board_is_35_));
    IsamFile* table = nullptr;
    if (IsamStatus.IsamOK) IsamOpenTable(&table, temp, false, false, false, false);
    if (!IsamStatus.IsamOK) {
      Left(Cat("the new index file cannot be created: engine code ", IsamStatus.IsamError));
      remove_temp();
      return false;
    }
    int keys = 0;
    bool added = true;
    for (const auto& [n, m] : plan_.messages) {
      const MessageKeySet set = MessageKeysOf(m.header, board_is_35_);
      for (int k = 1; k <= kMessageIndexCount && added; ++k) {
        if (!set.Has(k)) continue;
        IsamAddKey(table, k, m.record, set.key[k]);
        added = IsamStatus.IsamOK;
        ++keys;
      }
    }
    const int add_error = IsamStatus.IsamError;
    IsamCloseTable(&table);
    if (!added || !IsamStatus.IsamOK) {
      Left(Cat("building the new index failed: engine code ",
               added ? IsamStatus.IsamError : add_error));
      remove_temp();
      return false;
    }
    const std::string backup = RepairBackupIndexName(base_);
    env.Delete(backup);
    const bool had_index = env.Rename(names_.index, backup) == platform::kDosOk;
    if (env.Rename(temp_names.index, names_.index) != platform::kDosOk) {
      if (had_index) env.Rename(backup, names_.index);
      Left("the new index file cannot be put in place");
      remove_temp();
      return false;
    }
    remove_temp();
    Done(Cat("index file rebuilt: ", plan_.messages.size(), " messages, ", keys, " keys",
             had_index ? Cat("; the old one kept as ", backup) : std::string()));
    return true;
  }

  // The copies are on disk before any record of theirs is released; a
  // message that could not be saved keeps its records.
  void SalvageBrokenMessages() {
    if (plan_.broken.empty()) return;
    const std::string file = RepairSalvageName(base_);
    std::vector<SalvagedMessage> copies;
    for (const BrokenMessage& b : plan_.broken) {
      if (!b.salvage.Empty()) copies.push_back(b.salvage);
    }
    const int dos = copies.empty() ? platform::kDosOk : AppendSalvage(file, copies);
    for (const BrokenMessage& b : plan_.broken) {
      const std::string which =
          b.number() != 0 ? Cat("message ", b.number()) : Cat("the message at record ", b.record);
      if (b.salvage.Empty()) {
        Done(Cat("record ", b.record, ", which held nothing of a message, released with ",
                 "the records its chain reached (", RecordList(b.records), ")"));
      } else if (dos != platform::kDosOk) {
        Left(Cat(which, " could not be saved to ", file, " (", isam::DosResultText(dos),
                 "); left out of the indexes, its records in place"));
        continue;
      } else {
        Done(Cat(which, ": its header and ", b.salvage.text.size(), " of ",
                 b.salvage.header.TextLength, " text bytes appended to ", file, "; its records (",
                 RecordList(b.records), ") released"));
      }
      plan_.released.insert(plan_.released.end(), b.records.begin(), b.records.end());
      released_broken_ += b.records.size();
    }
    if (dos == platform::kDosOk && !copies.empty()) report_->salvage_file = file;
  }

  bool ReleaseOrphans(isam::RawFile& data) {
    if (plan_.released.empty()) return true;
    const int32_t head = plan_.free_chain.empty() ? isam::kNoLink : plan_.free_chain.front();
    if (!isam::ReleaseRecords(data, kMessageRecordLength, head, plan_.released)) return false;
    if (plan_.released.size() > released_broken_) {
      Done(Cat(plan_.released.size() - released_broken_,
               " unnamed continuation section(s) released to the free chain"));
    }
    return true;
  }

  bool WriteStatus(isam::RawFile& data) {
    if (!plan_.status_changes) return true;
    if (!data.WriteAt(static_cast<int64_t>(kStatusRecordNumber) * kMessageRecordLength,
                      plan_.status.bytes.data(), kMessageRecordLength)) {
      return false;
    }
    Done(Cat("status record written: lowest ", plan_.status.LowestNumber(), ", highest ",
             plan_.status.HighestNumber(), ", active ", plan_.status.ActiveCount()));
    return true;
  }

  // Last: the header with the update flag cleared.
  bool WriteDataHeader(isam::RawFile& data) {
    isam::DataHeader header;
    if (!isam::ReadDataHeader(data, &header)) return false;
    header.first_free = plan_.free_chain.empty() ? isam::kNoLink : plan_.free_chain.front();
    if (!plan_.released.empty()) header.first_free = plan_.released.back();
    header.deleted_count = static_cast<int32_t>(plan_.free_chain.size() + plan_.released.size());
    header.used = plan_.used;
    header.update_flag = 0;
    if (!isam::WriteDataHeader(data, header)) return false;
    if (plan_.header_changes) Done("data header written, update flag cleared");
    return true;
  }

  std::string base_;
  RepairOptions options_;
  RepairReport* report_;
  isam::TableFileNames names_;
  isam::SideFileLock lock_;
  isam::RawTable table_;
  std::optional<RawMessageReader> reader_;
  bool board_is_35_ = true;
  bool form_known_ = true;
  bool form_mismatch_ = false;
  // The continuations of every chain that reads whole.
  std::unordered_set<int32_t> in_whole_chain_;
  size_t released_broken_ = 0;  // records of damaged messages among plan_.released
  Plan plan_;
};

}  // namespace

std::string RepairBackupIndexName(std::string_view base_name) {
  return isam::TableFileNamesOf(base_name).index + "B";
}

std::string RepairSalvageName(std::string_view base_name) {
  return isam::FileNameWithExtension(isam::TableFileNamesOf(base_name).data, "SAL");
}

RepairReport RepairMessageBase(std::string_view base_name, const RepairOptions& options) {
  RepairReport report;
  Repair(base_name, options, &report).Run();
  return report;
}

}  // namespace corvale
