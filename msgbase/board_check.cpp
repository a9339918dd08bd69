/*
 * Checks each conference's message base and the user database, giving one TableVerdict per table.
 * CheckBoardTables walks the conference directory and skips unnamed entries and bases not yet
 * created. It reports directories that cannot be resolved and files that cannot be reached, and
 * passes the rest to CheckConference; the user database comes last. Each check takes a read lock
 * on the table's side file, reads sizes from the headers and runs the engine's checker. A failure
 * to open goes into detail and damage goes into problems, while a failing conference directory
 * reader or status record read ends the whole run with an error.
 */
#include "msgbase/board_check.h"

#include "common/board.h"
#include "common/conference_dir.h"
#include "common/user_base.h"
#include "isam/maintenance.h"
#include "msgbase/message_base_files.h"
#include "msgbase/message_check.h"
#include "msgbase/message_schema.h"
#include "platform/env.h"

namespace corvale {
namespace {

// A writer holds its lock for one update at a time: wait a little for it.
constexpr int kReadLockAttempts = 50;
constexpr uint32_t kReadLockWaitMs = 100;

// Tries up to 50 times, 100 ms apart, so it gives up after about five seconds. The detail then
// names the side file and the last DOS result.
bool TakeReadLock(const std::string& name, int index_count, isam::SideFileLock* lock,
                  TableVerdict* verdict) {
  const std::string side = isam::TableFileNamesOf(name).side;
  int dos = 0;
  for (int attempt = 0; attempt < kReadLockAttempts; ++attempt) {
    if ((dos = lock->Acquire(side, index_count, false)) == platform::kDosOk) return true;
    platform::CurrentEnv().SleepMs(kReadLockWaitMs);
  }
  verdict->detail = isam::Cat("no read lock on ", side, " (", isam::DosResultText(dos), ")");
  return false;
}

// Sizes, the index count and the key length of index 4 (0 when there is
// none) from the headers; false when the files cannot be read.
bool ReadSizes(const std::string& name, TableVerdict* verdict, int* index_count,
               int32_t* index_four_key_length = nullptr) {
  isam::RawTable table;
  const int code = table.Open(name);
  // Sizes and the index count are filled in before the open code is checked, so a verdict for a
  // table that will not open still shows its file sizes.
  verdict->data_size = table.data_file_size();
  verdict->index_size = table.index_file_size();
  *index_count = table.data().index_count;
  if (code != 0) {
    verdict->detail = isam::Cat("engine code ", code, ": ", table.detail());
    return false;
  }
  if (index_four_key_length != nullptr) {
    const auto& indexes = table.indexes();
    *index_four_key_length =
        indexes.size() >= msgindex::kSubject ? indexes[msgindex::kSubject - 1].key_length : 0;
  }
  return true;
}

// Index 4 of a 3.5 board's base is the subject index, of a 3.0 board's the
// reference index: a base of the other form gets keys the board's programs
// do not make.
std::string IndexFormProblem(int32_t key_length) {
  // A length equal to the other board version's index 4 gets a note naming which index it is. Any
  // other mismatch, including 0 when there is no index 4, gets only the lengths.
  const bool is_35 = Board().is_35;
  const int32_t wanted = MessageKeyLength(msgindex::kSubject, is_35);
  if (key_length == wanted) return "";
  const int32_t other = MessageKeyLength(msgindex::kSubject, !is_35);
  return isam::Cat("index 4 has key length ", key_length,
                   key_length == other ? (is_35 ? ", the reference index of a 3.0 board"
                                                : ", the subject index of a 3.5 board")
                                       : "",
                   "; the board is version ", is_35 ? "3.5" : "3.0", " (key length ", wanted,
                   "): isamtool repair --apply rebuilds it");
}

Result<TableVerdict> CheckConference(uint16_t n, const std::string& base) {
  TableVerdict v;
  v.label = "conference " + std::to_string(n);
  v.name = base;
  v.message_base = true;
  isam::SideFileLock lock;
  int index_count = 0;
  int32_t index_four_key_length = 0;
  // A message base's index count is known in advance, so the lock comes before the headers are
  // read.
  if (!TakeReadLock(base, kMessageIndexCount, &lock, &v)) return v;
  if (!ReadSizes(base, &v, &index_count, &index_four_key_length)) return v;
  MessageCheckResult r = CheckMessageBase(base);
  if (!r.opened) {
    v.detail = isam::Cat("engine code ", r.engine_error, ": ", r.open_detail);
    return v;
  }
  v.checked = true;
  v.messages = r.messages;
  v.lowest = r.lowest;
  v.highest = r.highest;
  MessageStatusRecord status;
  // A status record that cannot be read aborts the whole run. A record that is absent (value
  // false) only leaves status_highest unset.
  const Result<bool> status_read = ReadStatusRecordDirect(MessageDataFileName(base), &status);
  if (!status_read.ok()) return status_read.failure();
  if (status_read.value()) v.status_highest = status.HighestNumber();
  if (std::string form = IndexFormProblem(index_four_key_length); !form.empty()) {
    v.problems.push_back(form);
  }
  for (const MessageProblem& p : r.problems) {
    // Problems with number 0 concern the base as a whole and keep their text alone.
    v.problems.push_back(p.number != 0 ? isam::Cat("message ", p.number, ": ", p.text) : p.text);
  }
  return v;
}

TableVerdict CheckUsers() {
  TableVerdict v;
  v.label = "user database";
  v.name = UserBasePath();
  isam::SideFileLock lock;
  int index_count = 0;
  // Here the index count comes from the headers, so sizes are read before the lock can be
  // requested, the reverse of CheckConference.
  if (!ReadSizes(v.name, &v, &index_count)) return v;
  if (!TakeReadLock(v.name, index_count, &lock, &v)) return v;
  isam::CheckResult r = isam::IsamCheckTable(v.name);
  if (r.open_code != 0) {
    v.detail = isam::Cat("engine code ", r.open_code, ": ", r.open_detail);
    return v;
  }
  v.checked = true;
  v.problems = r.problems;
  return v;
}

}  // namespace

Result<std::vector<TableVerdict>> CheckBoardTables() {
  std::vector<TableVerdict> verdicts;
  ConferenceDirectoryReader conferences;
  CORVALE_RETURN_IF_FAILED(conferences.Open());
  ConferenceRecord record;
  // n counts every directory entry, unnamed ones included, so a conference keeps the number of its
  // position in the directory.
  for (uint16_t n = 0;; ++n) {
    const Result<bool> next = conferences.Next(&record);
    CORVALE_RETURN_IF_FAILED(next);
    if (!next.value()) break;
    if (record.name.empty()) continue;
    std::string dir;
    if (!ResolveDirAgainst(record.message_dir, Board().home_dir, &dir)) {
      TableVerdict v;
      v.label = "conference " + std::to_string(n);
      v.name = record.message_dir;
      v.detail = "invalid message directory " + record.message_dir;
      verdicts.push_back(v);
      continue;
    }
    const std::string base = MessageBaseName(dir, n);
    platform::Env& env = platform::CurrentEnv();
    const std::string data_file = MessageDataFileName(base);
    uint16_t attributes = 0;
    const int found = env.GetAttributes(data_file, &attributes);
    // DriveTrouble is asked only when the attributes call failed. Not-found with no drive trouble
    // means the base simply does not exist yet.
    const std::string trouble = found == platform::kDosOk ? "" : env.DriveTrouble(data_file);
    // No base yet (or no directory yet): nothing to check.
    if (trouble.empty() &&
        (found == platform::kDosFileNotFound || found == platform::kDosPathNotFound)) {
      continue;
    }
    if (found != platform::kDosOk) {
      TableVerdict v;
      v.label = "conference " + std::to_string(n);
      v.name = base;
      v.detail = "the message base cannot be reached (" +
                 (trouble.empty() ? isam::DosResultText(found) : trouble) + ")";
      verdicts.push_back(v);
      continue;
    }
    const Result<TableVerdict> verdict = CheckConference(n, base);
    CORVALE_RETURN_IF_FAILED(verdict);
    verdicts.push_back(verdict.value());
  }
  CORVALE_RETURN_IF_FAILED(conferences.Close());
  verdicts.push_back(CheckUsers());
  return verdicts;
}

}  // namespace corvale
