/*
 * Reads a base's records straight from its data file, with no engine involved. The reader cuts its
 * used count to what the file holds and gathers the deleted chain once, at construction. IsLive
 * then keeps every later walk to live records: ReadValue joins a first section with its
 * continuation sections, and ReadMessage decodes a header from that value. SurveyRecords walks
 * every live record after the status record and sorts them into first sections and loose records,
 * dropping any record that some first section's chain reaches.
 */
#include "msgbase/raw_messages.h"

#include <algorithm>
#include <limits>
#include <set>

#include "msgbase/message_base_files.h"
#include "platform/little_endian.h"

namespace corvale {

int32_t RecordsInDataFile(const isam::RawTable& table) {
  // The first record of the file is its header, so it is not counted. An empty file gives -1,
  // which the clamp raises to 0, and a count too big for int32_t is held at its maximum.
  const int64_t records = table.DataRecordsInFile() - 1;
  return static_cast<int32_t>(std::clamp<int64_t>(records, 0, std::numeric_limits<int32_t>::max()));
}

std::string RecordCountProblem(int32_t counted, int64_t held) {
  return isam::Cat("the data header counts ", counted, " records, the file holds ", held);
}

RawMessageReader::RawMessageReader(isam::RawTable& table, int32_t used)
    : table_(table),
      length_(table.data().record_length),
      used_(std::min(used < 0 ? table.data().used : used, RecordsInDataFile(table))) {
  // Both limits are used_, so a chain that loops or runs long stops within the records in use.
  const isam::FreeChainWalk walk = isam::WalkFreeChain(
      table_.data().first_free, used_, used_,
      [this](int32_t r, int32_t* next) { return table_.ReadRecordLink(r, next); });
  // A record whose link cannot be read is not known to be on the chain.
  chain_ = walk.slots;
  // The slot that could not be read is the last one collected, so dropping it leaves only records
  // known to be on the chain.
  if (walk.end == isam::FreeChainWalk::End::kUnreadable) chain_.pop_back();
  deleted_.insert(chain_.begin(), chain_.end());
  // Any end other than a whole chain leaves a problem naming the record where the walk stopped.
  if (walk.end != isam::FreeChainWalk::End::kWhole) {
    deleted_problem_ = isam::Cat("deleted chain broken at record ", walk.at);
  }
}

bool RawMessageReader::IsLive(int32_t record) const {
  // Record 0 is the file's header record and never counts as live.
  return record >= 1 && record <= used_ && deleted_.count(record) == 0;
}

bool RawMessageReader::ReadRecord(int32_t record, std::vector<uint8_t>* bytes) {
  // Record r starts at byte r × record length, which puts record 0 at the front of the file.
  bytes->resize(static_cast<size_t>(length_));
  return table_.ReadData(static_cast<int64_t>(record) * length_, bytes->data(),
                         static_cast<uint32_t>(length_));
}

bool RawMessageReader::ReadValue(int32_t record, std::vector<uint8_t>* value,
                                 std::vector<int32_t>* chain, std::string* why) {
  // Both outputs are emptied first, so after a failure they hold only what this walk reached.
  value->clear();
  chain->clear();
  std::vector<uint8_t> section;
  std::string damage;
  bool first = true;
  // The value's length bounds the walk; sections are not counted.
  const isam::SectionWalk walk =
      isam::WalkSectionChain(record, used_, 0, [&](int32_t r, int32_t* next) {
        // A dead or unreadable record ends the walk with damage left empty, so the reason reported
        // is the generic chain message below.
        if (!IsLive(r) || !ReadRecord(r, &section)) return false;
        const isam::Section s = isam::DecodeSection(section.data(), length_);
        // A section is damaged when its length exceeds what its section kind can hold, or when a
        // section after the first lacks the continuation mark.
        if (s.length > isam::SectionCapacity(length_, first) || (!first && !s.Continuation())) {
          // Reached through the chain, it belongs to this value, damaged or not.
          if (!first) chain->push_back(r);
          damage = isam::Cat("section at record ", r, " is damaged");
          return false;
        }
        // This cap stops a long, sound-looking chain once the value passes kVarMaxValue.
        if (value->size() + s.length > static_cast<size_t>(isam::kVarMaxValue)) {
          damage = "section chain longer than any value";
          return false;
        }
        const uint8_t* data = isam::SectionBytes(section.data(), first);
        value->insert(value->end(), data, data + s.length);
        // The chain lists continuation sections only; the first record is never in it.
        if (!first) chain->push_back(r);
        *next = s.next;
        first = false;
        return true;
      });
  if (walk.end == isam::SectionWalk::End::kWhole) return true;
  *why = !damage.empty() ? damage
                         : isam::Cat("section chain reaches record ", walk.at,
                                     " (outside the file, released or already in the chain)");
  return false;
}

uint16_t RawMessageReader::NumberInFirstSection(int32_t record) {
  std::vector<uint8_t> bytes;
  // 0 stands for a number that could not be read, both for an unreadable record and for one too
  // short to hold the MsgNumber field.
  if (!ReadRecord(record, &bytes) || bytes.size() < msghdr::kMsgNumber + 2) return 0;
  return platform::GetU16(bytes.data() + msghdr::kMsgNumber);
}

bool RawMessageReader::ReadMessage(int32_t record, StoredMessage* message, std::string* why) {
  std::vector<int32_t> chain;
  if (!ReadValue(record, &message->bytes, &chain, why)) return false;
  // The bytes that were read stay in message->bytes for the caller to show.
  if (message->bytes.size() < msghdr::kSize) {
    *why = isam::Cat("holds ", message->bytes.size(), " bytes, less than a message header");
    return false;
  }
  message->header = DecodeMessageHeader(message->bytes);
  return true;
}

namespace {

// The reserved start of a header, zero in every message (and so no
// continuation mark): what a message's first section holds.
bool LooksLikeFirstSection(RawMessageReader& reader, int32_t record) {
  std::vector<uint8_t> bytes;
  // ReadRecord sizes the buffer to a full record, so the first four bytes exist whenever it
  // succeeds.
  return reader.ReadRecord(record, &bytes) && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 &&
         bytes[3] == 0;
}

}  // namespace

RecordSurvey SurveyRecords(RawMessageReader& reader, bool linked_is_loose) {
  std::vector<int32_t> firsts;
  std::vector<int32_t> loose;
  std::set<int32_t> named;
  std::vector<uint8_t> bytes;
  // The scan starts after the status record.
  for (int32_t r = kStatusRecordNumber + 1; r <= reader.used(); ++r) {
    if (!reader.IsLive(r) || !reader.ReadRecord(r, &bytes)) continue;
    // The first four bytes are the deleted link; any nonzero byte means a link is set.
    const bool linked = bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 0 || bytes[3] != 0;
    // Loose candidates are never walked as values, so their chains name nothing.
    if (isam::HasContinuationMark(bytes.data()) || (linked_is_loose && linked)) {
      loose.push_back(r);
      continue;
    }
    firsts.push_back(r);
    std::vector<uint8_t> value;
    std::vector<int32_t> chain;
    std::string why;
    if (!reader.ReadValue(r, &value, &chain, &why) && !chain.empty() &&
        LooksLikeFirstSection(reader, chain.back())) {
      // A damaged link into another message's first section: that message
      // stays a message of its own.
      chain.pop_back();
    }
    // Every continuation a chain reaches is named, including the damaged one ReadValue adds at the
    // end.
    named.insert(chain.begin(), chain.end());
  }
  RecordSurvey survey;
  // Filtering waits until the scan is done, because a first section met early may be reached by
  // the chain of a first section met later.
  for (int32_t r : firsts) {
    if (named.count(r) == 0) survey.firsts.push_back(r);
  }
  for (int32_t r : loose) {
    if (named.count(r) == 0) survey.loose.push_back(r);
  }
  return survey;
}

}  // namespace corvale
