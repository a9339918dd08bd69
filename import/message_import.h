// Storing imported messages in a conference's base: numbering under the
// base's lock, keys added fifty messages at a time, addressees told, the
// oldest messages purged above the conference's limit, and in network mode
// the marks that tell the next export and import where to begin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/conference_dir.h"
#include "import/import_progress.h"
#include "import/message_split.h"
#include "msgbase/marker_file.h"
#include "msgbase/message_base.h"

namespace corvale {

// Messages committed under one lock hold, and the most a purge removes at once.
inline constexpr size_t kKeyBatchSize = 50;

// The network side of an import: the marker file's entry of the conference.
struct NetworkImport {
  char network = '0';
  MarkEntry marks;
  bool new_messages = false;  // local messages were written since the marks
};

// Messages are read into memory a batch at a time and then, under one hold
// of the base's write lock and as one unit of work, numbered, stored, keyed
// and counted in the status record: no station ever sees a message numbered
// but not keyed, or keyed but not counted, and a kill at any moment leaves
// the base as before the batch or after it.
class MessageImport : public PartStore {
 public:
  // network: null without "/NETWORK".
  MessageImport(MessageBase& base, uint16_t conference, const ConferenceSettings& settings,
                NetworkImport* network);

  // Keeps the progress record beside the input: identity holds the
  // conference and the input's identity.  Without it no record is kept.
  void KeepProgress(ImportProgress* progress, const ImportProgressRecord& identity) {
    progress_ = progress;
    progress_record_ = identity;
  }

  // Start of the import loop: status resync.
  void Begin();
  // Network mode, once the first input is read: local messages written since
  // the marks put the import in the new-messages state.
  void CheckNewMessages();
  // Queues a complete block (its last part, when it was split).  False when
  // the block turned out invalid.
  bool StoreBlock(const InterchangeBlock& block);
  // A block was read whole, valid or not; the input resumes at next_offset.
  // Commits the batch once it holds kKeyBatchSize messages.
  void BlockDone(uint32_t next_offset);
  // Commits whatever is queued (end of the input).
  void CommitPending();
  // Where the committed batches end in the input (the resume point).
  void SetInputOffset(uint32_t offset) { done_ = offset; }
  // End of the import loop in network mode: ImportMark follows the messages
  // of this import unless local ones were detected.
  void FinishMarks();
  // Exit work: a batch cut short is undone and the status record resynced.
  // Only while the base is open.
  void Complete();
  // Exit work, last: the run's counts added to the board's counters.
  void UpdateCounters();

  // The difference between the numbers messages get here and the numbers
  // they carried, reported to the caller (0: none).
  uint16_t number_shift() const { return shift_; }

  // PartStore
  void NoteSplit() override;
  bool StorePart(const InterchangeBlock& block) override;

 private:
  struct Pending {
    MessageHeader header;
    std::string text;
    int32_t source_number = 0;
    uint32_t resume_after = 0;  // the last part of a block: where the input goes on
  };
  struct BatchEntry {
    int32_t record = 0;
    MessageKeySet keys;
    std::string addressee_key;  // empty: nobody to tell
  };

  void EnterNewMessagesState(uint16_t import_mark);
  // Under the write lock: numbers and stores pending_ from the front while
  // numbers last.  Returns the entries and sets *resume_after.
  std::vector<BatchEntry> StorePending(uint32_t* resume_after);
  void AddBatchKeys(const std::vector<BatchEntry>& entries);
  void SaveProgress(uint32_t batch_end);
  void AfterBatch(const std::vector<BatchEntry>& entries);
  void Purge();

  MessageBase& base_;
  uint16_t conference_;
  ConferenceSettings settings_;
  NetworkImport* network_;
  ImportProgress* progress_ = nullptr;
  ImportProgressRecord progress_record_;
  uint16_t last_seen_highest_ = 0;
  uint16_t shift_ = 0;
  uint32_t done_ = 0;
  bool committing_ = false;
  std::vector<Pending> pending_;
};

// "  New messages detected while importing to conference " + n
std::string NewMessagesLogText(uint16_t conference);
// "  Invalid message detected while importing into conference " + n
std::string InvalidMessageLogText(uint16_t conference);

}  // namespace corvale
