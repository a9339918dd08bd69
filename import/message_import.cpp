#include "import/message_import.h"

#include <algorithm>

#include "common/board.h"
#include "common/frame.h"
#include "common/keys.h"
#include "common/table_retry.h"
#include "common/text_utils.h"
#include "import/addressee_notices.h"
#include "isam/isam.h"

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
  return "  Invalid message detected while importing into conference " +
         std::to_string(conference);
}

MessageImport::MessageImport(MessageBase& base, uint16_t conference,
                             const ConferenceSettings& settings, NetworkImport* network)
    : base_(base), conference_(conference), settings_(settings), network_(network) {
  batch_.reserve(kKeyBatchSize);
}

void MessageImport::Begin() {
  base_.ResyncStatus();
  last_seen_highest_ = base_.status().HighestNumber();
  shift_ = 0;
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
  const uint16_t next = MarkAfter(base_.status().HighestNumber());
  LogLine(SplitLogText(next, conference_));
}

bool MessageImport::StorePart(const InterchangeBlock& block) {
  if (network_ != nullptr && network_->new_messages && shift_ == 0) {
    // The number this message is about to get, less the one it carried.
    const int64_t highest = base_.status().HighestNumber();
    if (highest >= block.source_number) {
      shift_ = static_cast<uint16_t>(highest - block.source_number + 1);
    }
  }
  // A text always ends CR ^Z; anything shorter cannot be a message.
  if (block.text.size() < 2 || block.text.size() > kMaxTextLength) return false;

  MessageHeader header = block.header;
  if (network_ != nullptr) header.OriginTag = OriginTagOf(network_->network);

  base_.LockForUpdate();
  base_.RefreshStatus();
  if (last_seen_highest_ != base_.status().HighestNumber() && network_ != nullptr &&
      !network_->new_messages) {
    // Another station added messages between two of ours.
    EnterNewMessagesState(MarkAfter(last_seen_highest_));
  }
  const auto* text = reinterpret_cast<const uint8_t*>(block.text.data());
  const int32_t record = base_.AssignAndStore(&header, {text, block.text.size()});
  // Counted only once stored: a failed store ends the run, and the board's
  // counters must not claim it.
  CountUp(kMessagesImported);

  BatchEntry entry;
  entry.record = record;
  entry.keys = MessageKeysOf(header, base_.board_is_35());
  if ((header.MsgFlags & MsgReceived) == 0) {
    entry.addressee_key = PackNameKey(ReverseName(header.ToName), kNameKeyLength);
  }
  batch_.push_back(std::move(entry));
  last_seen_highest_ = base_.status().HighestNumber();
  base_.Unlock();

  if (batch_.size() >= kKeyBatchSize) FlushBatch();
  return true;
}

// The close writes the batch's pages and clears the update flag: when it
// fails the base is left for a rebuild, and the run must say so.
void MessageImport::CloseBase() {
  base_.Close();
  if (!IsamStatus.IsamOK) {
    FatalError("Unable to close " + MessageBaseStem(conference_), IsamStatus.IsamError);
  }
}

void MessageImport::FlushBatch() {
  if (!batch_.empty()) {
    // Taken out first: whatever ends the run from here, these are not keyed twice.
    std::vector<BatchEntry> entries;
    entries.swap(batch_);
    base_.LockForUpdate();
    base_.BeginUnit();
    // A key already there is passed over; any other failure (a write of the
    // index file that failed) leaves messages unkeyed and the base to be
    // rebuilt: the run must not end as if they were imported.
    int16_t failed = 0;
    for (int index = 1; index <= msgindex::kUnreceived; ++index) {
      for (const BatchEntry& e : entries) {
        if (!e.keys.Has(index)) continue;
        const int16_t error = base_.AddKeys(e.record, e.keys, index).error[index];
        if (error != 0 && error != kIsamKeyExists && failed == 0) failed = error;
      }
    }
    if (failed != 0) {
      FatalError("Unable to add the message keys of " + MessageBaseStem(conference_), failed);
    }
    base_.CommitUnit("Unable to add the message keys of " + MessageBaseStem(conference_));
    base_.Unlock();
    CloseBase();

    std::vector<std::string> addressees;
    addressees.reserve(entries.size());
    for (const BatchEntry& e : entries) addressees.push_back(e.addressee_key);
    NotifyAddressees(addressees, settings_.user_name_index, conference_);
  } else {
    CloseBase();
  }
  base_.Open();
  if (base_.status().ActiveCount() > settings_.message_limit) Purge();
}

void MessageImport::Purge() {
  std::vector<RemovalEntry> doomed;
  doomed.reserve(kKeyBatchSize);
  base_.LockForUpdate();
  const uint16_t active = base_.status().ActiveCount();
  uint32_t next = base_.status().LowestNumber();
  while (next <= kHighestMessageNumber && doomed.size() < kKeyBatchSize) {
    int32_t record = 0;
    std::string key = WordToKey(static_cast<uint16_t>(next));
    IsamSearchKey(base_.table(), msgindex::kNumber, &record, &key);
    if (!IsamStatus.IsamOK) {
      // Nothing at or above the number: nothing is removed this time.
      base_.Unlock();
      return;
    }
    const uint16_t found = KeyToWord(key);
    StoredMessage message;
    if (base_.ReadMessage(record, &message, /*header_only=*/true) == MessageRead::kOk &&
        (message.header.MsgFlags & MsgKeep) == 0) {
      RemovalEntry entry;
      entry.record = record;
      entry.msg_flags = message.header.MsgFlags;
      entry.keys = MessageKeysOf(message.header, base_.board_is_35());
      doomed.push_back(std::move(entry));
    }
    next = uint32_t{found} + 1;
    if (doomed.size() <= active && active - doomed.size() <= settings_.message_limit) break;
  }
  int removed = 0;
  if (!doomed.empty()) removed = base_.RemoveMessages(doomed);
  base_.Unlock();
  CountUp(kMessagesDeleted, static_cast<uint16_t>(removed));
}

void MessageImport::Complete() {
  if (!base_.is_open()) return;
  if (!batch_.empty()) FlushBatch();
  base_.ResyncStatus();
  UpdateNodeCounters(Counter(kMessagesImported), Counter(kMessagesDeleted));
}

}  // namespace corvale
