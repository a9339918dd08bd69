#include "import/message_import.h"

#include <algorithm>

#include "common/board.h"
#include "common/frame.h"
#include "common/keys.h"
#include "common/table_retry.h"
#include "common/text_utils.h"
#include "import/addressee_notices.h"
#include "isam/isam.h"
#include "msgbase/message_cursor.h"

namespace corvale {

namespace {

constexpr uint16_t kHighestMessageNumber = 65535;

void LogLine(std::string_view text) {
  WriteCheckedLogEntry({text});
  CloseLog();
}

}  // namespace

std::string NewMessagesLogText(uint16_t conference) {
  return "  New messages detected while importing to conference " + std::to_string(conference);
}

std::string InvalidMessageLogText(uint16_t conference) {
  return "  Invalid message detected while importing into conference " + std::to_string(conference);
}

MessageImport::MessageImport(MessageBase& base, uint16_t conference,
                             const ConferenceSettings& settings, NetworkImport* network)
    : base_(base), conference_(conference), settings_(settings), network_(network) {
  pending_.reserve(kKeyBatchSize);
}

void MessageImport::Begin() {
  Require(base_.ResyncStatus());
  last_seen_highest_ = base_.status().HighestNumber();
  shift_ = 0;
}

void MessageImport::CheckNewMessages() {
  if (network_ == nullptr) return;
  const uint16_t highest = base_.status().HighestNumber();
  MarkEntry& marks = network_->marks;
  network_->new_messages = false;
  if (highest >= marks.export_mark && highest >= marks.import_mark) {
    const uint16_t later = std::max(marks.export_mark, marks.import_mark);
    marks.export_mark = later;
    EnterNewMessagesState(later);
  }
}

void MessageImport::EnterNewMessagesState(uint16_t import_mark) {
  network_->new_messages = true;
  network_->marks.import_mark = import_mark;
  LogLine(NewMessagesLogText(conference_));
}

void MessageImport::FinishMarks() {
  if (network_ == nullptr || network_->new_messages) return;
  network_->marks.import_mark = MarkAfter(base_.status().HighestNumber());
}

bool MessageImport::StoreBlock(const InterchangeBlock& block) { return StorePart(block); }

void MessageImport::NoteSplit() {
  CountUp(kMessagesSplit);
  // The number the part is about to get as far as this run knows: after
  // those already waiting in the batch.
  const uint32_t next = uint32_t{base_.status().HighestNumber()} + pending_.size() + 1;
  LogLine(SplitLogText(static_cast<uint16_t>(std::min<uint32_t>(next, kHighestMessageNumber)),
                       conference_));
}

bool MessageImport::StorePart(const InterchangeBlock& block) {
  // A text always ends CR ^Z; anything shorter cannot be a message.
  if (block.text.size() < 2 || block.text.size() > kMaxTextLength) return false;
  Pending& p = pending_.emplace_back();
  p.header = block.header;
  if (network_ != nullptr) p.header.OriginTag = OriginTagOf(network_->network);
  p.text = block.text;
  p.source_number = block.source_number;
  return true;
}

void MessageImport::BlockDone(uint32_t next_offset) {
  // The parts of a split block stay in one batch: only its last part says
  // where the input goes on.
  if (!pending_.empty() && pending_.back().resume_after == 0) {
    for (auto p = pending_.rbegin(); p != pending_.rend() && p->resume_after == 0; ++p) {
      p->resume_after = next_offset;
    }
  }
  if (pending_.empty()) done_ = next_offset;
  if (pending_.size() >= kKeyBatchSize) CommitPending();
}

std::vector<MessageImport::BatchEntry> MessageImport::StorePending(uint32_t* resume_after) {
  std::vector<BatchEntry> entries;
  entries.reserve(pending_.size());
  *resume_after = done_;
  for (Pending& p : pending_) {
    const uint16_t highest = base_.status().HighestNumber();
    if (highest == kHighestMessageNumber) break;
    if (network_ != nullptr && network_->new_messages && shift_ == 0 &&
        int64_t{highest} >= p.source_number) {
      // The number this message gets, less the one it carried.
      shift_ = static_cast<uint16_t>(highest - p.source_number + 1);
    }
    const auto* text = reinterpret_cast<const uint8_t*>(p.text.data());
    BatchEntry& entry = entries.emplace_back();
    entry.record = Require(base_.AssignAndStore(&p.header, {text, p.text.size()}));
    entry.keys = MessageKeysOf(p.header, base_.board_is_35());
    if ((p.header.MsgFlags & MsgReceived) == 0) {
      entry.addressee_key = PackNameKey(ReverseName(p.header.ToName), kNameKeyLength);
    }
    if (p.resume_after != 0) *resume_after = p.resume_after;
  }
  return entries;
}

// Numbers are given out only under the write lock from the status record read
// under it, so a key already in the index means two stations gave out the same
// number, or a damaged index: the batch is not committed, and the run says so.
void MessageImport::AddBatchKeys(const std::vector<BatchEntry>& entries) {
  const std::string stem = MessageBaseStem(conference_);
  for (int index = 1; index <= msgindex::kUnreceived; ++index) {
    for (const BatchEntry& e : entries) {
      if (!e.keys.Has(index)) continue;
      const int16_t error = base_.AddKeys(e.record, e.keys, index).error[index];
      if (error == 0) continue;
      const uint16_t number = KeyToWord(e.keys.key[msgindex::kNumber]);
      if (error == kIsamKeyExists) {
        EndRun(Failure::Fatal("Message " + std::to_string(number) + " of " + stem +
                                  " is already in index " + std::to_string(index) +
                                  ": its number was given out twice",
                              error));
      }
      EndRun(Failure::Fatal(
          "Unable to add the keys of message " + std::to_string(number) + " of " + stem, error));
    }
  }
}

void MessageImport::SaveProgress(uint32_t batch_end) {
  if (progress_ == nullptr) return;
  ImportProgressRecord record = progress_record_;
  record.done = done_;
  record.batch_end = batch_end;
  record.batch_last = base_.status().HighestNumber();
  const int result = progress_->Write(record);
  if (result != 0 && !progress_->created()) {
    // An input in a place this run cannot write to: the import goes on, but
    // a rerun after a crash cannot know what was committed.
    LogLine("  Error " + std::to_string(result) + ": no progress record " + progress_->name() +
            ": a rerun after a crash may import messages again");
    progress_ = nullptr;
    return;
  }
  CheckDosResult(result, progress_->name());
}

void MessageImport::CommitPending() {
  if (pending_.empty()) return;
  committing_ = true;
  Require(base_.LockForUpdate());
  Require(base_.BeginUnit());
  Require(base_.RefreshStatus());
  const MessageStatusRecord committed = base_.status();
  if (last_seen_highest_ != base_.status().HighestNumber() && network_ != nullptr &&
      !network_->new_messages) {
    // Another station added messages since our last batch.
    EnterNewMessagesState(MarkAfter(last_seen_highest_));
  }
  uint32_t batch_end = 0;
  std::vector<BatchEntry> entries = StorePending(&batch_end);
  AddBatchKeys(entries);
  // The first messages of an empty base set LowestNumber: the status record is
  // true at every release of the lock.
  Require(base_.SetLowestFromIndex());
  // The status record is no part of the unit.  The numbers go out before the
  // commit, the counts right after it: a batch undone leaves the record true
  // (its numbers never used), and only a crash between the commit and the
  // very next write leaves the counts behind, for the next resync.
  Require(base_.WriteNumbersGivenOut(committed));
  // The record names the batch before its commit: a rerun finds out from
  // the index whether the commit happened.
  SaveProgress(batch_end);
  Require(base_.CommitUnit("Unable to store the messages of " + MessageBaseStem(conference_)));
  Require(base_.WriteCountsAfterCommit());
  last_seen_highest_ = base_.status().HighestNumber();
  base_.Unlock();
  committing_ = false;
  // Counted only once committed: the board's counters must not claim more.
  CountUp(kMessagesImported, static_cast<uint16_t>(entries.size()));
  done_ = batch_end;
  const bool numbers_left = entries.size() == pending_.size();
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(entries.size()));
  AfterBatch(entries);
  if (!numbers_left) {
    EndRun(Failure::Fatal("Highest possible message number has been reached in conference " +
                              MessageBaseStem(conference_).substr(3),
                          500));
  }
}

// A base in units has written the batch whole at its commit, and a shared
// one at the lock's release.  A plain single-user base writes its pages and
// clears the update flag here, what a close would write, so the notices find
// it clean; it stays open with its pages.  When that fails the base is left
// for a rebuild, and the run must say so.
void MessageImport::AfterBatch(const std::vector<BatchEntry>& entries) {
  if (!base_.in_units() && !IsamIsShared(base_.table())) {
    base_.Flush();
    if (!IsamStatus.IsamOK) {
      EndRun(
          Failure::Fatal("Unable to write " + MessageBaseStem(conference_), IsamStatus.IsamError));
    }
  }
  std::vector<std::string> addressees;
  addressees.reserve(entries.size());
  for (const BatchEntry& e : entries) addressees.push_back(e.addressee_key);
  NotifyAddressees(addressees, settings_.user_name_index, conference_);
  if (base_.status().ActiveCount() > settings_.message_limit) Purge();
}

void MessageImport::Purge() {
  std::vector<RemovalEntry> doomed;
  doomed.reserve(kKeyBatchSize);
  Require(base_.LockForUpdate());
  const uint16_t active = base_.status().ActiveCount();
  MessageCursor cursor = MessageCursor::ByNumber(base_, base_.status().LowestNumber(),
                                                 MessageCursor::Moves::kSearchEachStep);
  while (!cursor.Exhausted() && doomed.size() < kKeyBatchSize) {
    const Result<bool> found = cursor.Next();
    if (!found.ok() || !found.value()) {
      // Nothing at or above the number: nothing is removed this time.  A
      // termination request still ends the run.
      base_.Unlock();
      CheckForTermination();
      return;
    }
    StoredMessage message;
    if (base_.ReadMessage(cursor.record(), &message, /*header_only=*/true) == MessageRead::kOk &&
        (message.header.MsgFlags & MsgKeep) == 0) {
      RemovalEntry entry;
      entry.record = cursor.record();
      entry.msg_flags = message.header.MsgFlags;
      entry.keys = MessageKeysOf(message.header, base_.board_is_35());
      doomed.push_back(std::move(entry));
    }
    if (doomed.size() <= active && active - doomed.size() <= settings_.message_limit) break;
  }
  int removed = 0;
  if (!doomed.empty()) {
    // One unit: the messages go whole, or stay whole.  The counts are
    // written once it is committed.
    committing_ = true;
    Require(base_.BeginUnit());
    removed = Require(base_.RemoveMessages(doomed));
    Require(base_.CommitUnit("Unable to remove old messages of " + MessageBaseStem(conference_)));
    Require(base_.WriteCountsAfterCommit());
    committing_ = false;
  }
  base_.Unlock();
  CountUp(kMessagesDeleted, static_cast<uint16_t>(removed));
}

void MessageImport::Complete() {
  if (!base_.is_open()) return;
  // A batch cut short by a failure is undone with its unit when the lock
  // goes; what was not committed is read again by a rerun.
  if (committing_) {
    committing_ = false;
    base_.Unlock();
  }
  pending_.clear();
  Require(base_.ResyncStatus());
}

void MessageImport::UpdateCounters() {
  Require(UpdateNodeCounters(Counter(kMessagesImported), Counter(kMessagesDeleted)));
}

}  // namespace corvale
