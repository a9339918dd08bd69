// How far an import got, kept beside its input file so that running the same
// command again after a crash stores nothing twice.
//
// A mail program's recovery from a killed or failed import is to run it again
// on the same file.  Before each batch's commit the record names the batch:
// where the input stood before it, where it ends and the number its last
// message gets.  A rerun on the same, unchanged input looks that number up:
// keyed means the batch was committed and reading resumes after it, absent
// means it was undone and reading resumes before it.  The record is removed
// when a run ends normally; a changed input or no record means a normal run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "msgbase/interchange_io.h"

namespace corvale {

// The input file's identity: its size and a 64-bit hash of every byte.
struct InputIdentity {
  uint32_t size = 0;
  uint64_t hash = 0;
  bool operator==(const InputIdentity&) const = default;
};
// A DOS result; the source is read from its start to its end.
int IdentifyInput(ByteSource& source, InputIdentity* identity);

struct ImportProgressRecord {
  uint16_t conference = 0;
  InputIdentity input;
  uint32_t done = 0;        // input offset before the batch
  uint32_t batch_end = 0;   // input offset after the batch (0: no batch)
  uint16_t batch_last = 0;  // number of the batch's last message
};

// Fixed length: rewritten in place with one write.
std::string EncodeProgress(const ImportProgressRecord& record);
// Nothing for anything but a whole record as EncodeProgress writes it.
std::optional<ImportProgressRecord> DecodeProgress(std::string_view bytes);

// The record's file: the input's name + ".MXP".
std::string ProgressFileName(std::string_view input_name);

class ImportProgress {
 public:
  // commit: every record reaches the disk before the batch it names is
  // committed (a board whose tables are committed too).
  ImportProgress(std::string input_name, bool commit)
      : name_(ProgressFileName(input_name)), commit_(commit) {}
  ~ImportProgress();

  // The record beside the input, when there is a readable one.
  std::optional<ImportProgressRecord> Read() const;
  // Writes the record (creating the file on the first call).  A DOS result.
  int Write(const ImportProgressRecord& record);
  // The normal end: the record goes.  A DOS result (a missing file is fine).
  int Remove();
  const std::string& name() const { return name_; }
  bool created() const { return handle_ >= 0; }

 private:
  std::string name_;
  bool commit_;
  int handle_ = -1;
};

// Where a rerun resumes: after the batch when its last message is keyed,
// else before it.
uint32_t ResumeOffset(const ImportProgressRecord& record, bool batch_keyed);

// "  Resuming the import of " + file + " at byte " + offset + " after an interrupted run"
std::string ResumeLogText(std::string_view input_name, uint32_t offset);

}  // namespace corvale
