// Messages read straight from a base's files (isam/maintenance.h), without the
// engine or its locks, for the check and the listing.  Every chain is bounded
// and every section range-checked, so damaged files give a reason, never a
// read outside them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "isam/maintenance.h"
#include "msgbase/message_base.h"

namespace corvale {

class RawMessageReader {
 public:
  // table: opened, a table of 512-byte records.  Walks its deleted chain.
  // used: the highest record number in use, when not the header's (a repair
  // counts records an unfinished update appended); -1 for the header's.
  // Either is cut to the records the data file holds: a damaged count must
  // not send a search through records that are not there.
  explicit RawMessageReader(isam::RawTable& table, int32_t used = -1);

  // The highest record number in use that the data file holds.
  int32_t used() const { return used_; }
  // Treats no record as deleted (a repair that cannot trust a broken chain:
  // its head may already hold a new section).
  void ForgetDeletedChain() {
    deleted_.clear();
    chain_.clear();
  }
  // The sound part of the deleted chain, in chain order.
  const std::vector<int32_t>& deleted_chain() const { return chain_; }

  // Problem with the deleted chain (empty when it is sound).
  const std::string& deleted_chain_problem() const { return deleted_problem_; }
  bool IsLive(int32_t record) const;
  // The 512 bytes of a record; false when outside the file.
  bool ReadRecord(int32_t record, std::vector<uint8_t>* bytes);
  // The value whose first section is record, and the records of its
  // continuation sections.  False with *why when the chain is damaged (the
  // chain then holds the sections reached, the damaged one included).
  bool ReadValue(int32_t record, std::vector<uint8_t>* value, std::vector<int32_t>* chain,
                 std::string* why);
  // The MsgNumber a message's first section carries, whatever its chain
  // holds (0 when the record cannot be read).
  uint16_t NumberInFirstSection(int32_t record);
  // A message: its value decoded.  False with *why for a damaged chain or a
  // value shorter than a header; message->bytes holds what was read.
  bool ReadMessage(int32_t record, StoredMessage* message, std::string* why);

 private:
  isam::RawTable& table_;
  int32_t length_;
  int32_t used_;
  std::unordered_set<int32_t> deleted_;
  std::vector<int32_t> chain_;
  std::string deleted_problem_;
};

// The live records after the status record, sorted by what they hold.  A
// record some value's chain reaches is a continuation, whatever it starts
// with, except where a damaged chain ends in what looks like a message's
// first section (no continuation mark, the header's reserved start zero):
// that record stays a first section.
struct RecordSurvey {
  std::vector<int32_t> firsts;  // first sections no chain reaches
  std::vector<int32_t> loose;   // continuation-like records no chain reaches
};
// linked_is_loose: a record whose deleted link is set counts as loose (after
// an unfinished update a released record keeps its link).
RecordSurvey SurveyRecords(RawMessageReader& reader, bool linked_is_loose);

// Records in the data file after its header record (0 when it holds none).
int32_t RecordsInDataFile(const isam::RawTable& table);
// The problem of a data header that counts more records than the file holds.
std::string RecordCountProblem(int32_t counted, int64_t held);

}  // namespace corvale
