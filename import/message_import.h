// Storing imported messages in a conference's base: numbering under the
// base's lock, keys added fifty messages at a time, addressees told, the
// oldest messages purged above the conference's limit, and in network mode
// the marks that tell the next export and import where to begin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/conference_dir.h"
#include "import/message_split.h"
#include "msgbase/marker_file.h"
#include "msgbase/message_base.h"

namespace corvale {

// Messages keyed under one lock, and the most a purge removes at once.
inline constexpr size_t kKeyBatchSize = 50;

// The network side of an import: the marker file's entry of the conference.
struct NetworkImport {
  char network = '0';
  MarkEntry marks;
  bool new_messages = false;  // local messages were written since the marks
};

class MessageImport : public PartStore {
 public:
  // network: null without "/NETWORK".
  MessageImport(MessageBase& base, uint16_t conference, const ConferenceSettings& settings,
                NetworkImport* network);

  // Start of the import loop: status resync, and in network mode the check
  // for messages written since the marks.
  void Begin();
  // Stores a complete block (its last part, when it was split).  False when
  // the block turned out invalid.
  bool StoreBlock(const InterchangeBlock& block);
  // End of the import loop in network mode: ImportMark follows the messages
  // of this import unless local ones were detected.
  void FinishMarks();
  // Exit work: keys the messages still waiting, resyncs the status record and
  // adds the run's counts to the board's counters.  Only while the base is open.
  void Complete();

  // The difference between the numbers messages get here and the numbers
  // they carried, reported to the caller (0: none).
  uint16_t number_shift() const { return shift_; }

  // PartStore
  void NoteSplit() override;
  bool StorePart(const InterchangeBlock& block) override;

 private:
  struct BatchEntry {
    int32_t record = 0;
    MessageKeySet keys;
    std::string addressee_key;  // empty: nobody to tell
  };

  void EnterNewMessagesState(uint16_t import_mark);
  void CloseBase();
  void FlushBatch();
  void Purge();

  MessageBase& base_;
  uint16_t conference_;
  ConferenceSettings settings_;
  NetworkImport* network_;
  uint16_t last_seen_highest_ = 0;
  uint16_t shift_ = 0;
  std::vector<BatchEntry> batch_;
};

// "  New messages detected while importing to conference " + n
std::string NewMessagesLogText(uint16_t conference);
// "  Invalid message detected while importing into conference " + n
std::string InvalidMessageLogText(uint16_t conference);

}  // namespace corvale
