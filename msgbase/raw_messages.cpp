#include "msgbase/raw_messages.h"

#include <algorithm>
#include <limits>
#include <set>

#include "isam/layout.h"
#include "msgbase/message_base_files.h"

namespace corvale {

namespace il = isam::layout;

int32_t RecordsInDataFile(const isam::RawTable& table) {
  const int64_t records = table.DataRecordsInFile() - 1;
  return static_cast<int32_t>(
      std::clamp<int64_t>(records, 0, std::numeric_limits<int32_t>::max()));
}

std::string RecordCountProblem(int32_t counted, int64_t held) {
  return isam::Cat("the data header counts ", counted, " records, the file holds ", held);
}

RawMessageReader::RawMessageReader(isam::RawTable& table, int32_t used)
    : table_(table),
      length_(table.data().record_length),
      used_(std::min(used < 0 ? table.data().used : used, RecordsInDataFile(table))) {
  int32_t r = table_.data().first_free;
  while (r != il::kNoLink) {
    uint8_t link[4];
    if (r < 1 || r > used_ || deleted_.count(r) != 0 ||
        !table_.ReadData(static_cast<int64_t>(r) * length_, link, 4)) {
      deleted_problem_ = isam::Cat("deleted chain broken at record ", r);
      break;
    }
    deleted_.insert(r);
    chain_.push_back(r);
    r = il::GetI32(link + il::kDeletedLink);
  }
}

bool RawMessageReader::IsLive(int32_t record) const {
  return record >= 1 && record <= used_ && deleted_.count(record) == 0;
}

bool RawMessageReader::ReadRecord(int32_t record, std::vector<uint8_t>* bytes) {
  bytes->resize(static_cast<size_t>(length_));
  return table_.ReadData(static_cast<int64_t>(record) * length_, bytes->data(),
                         static_cast<uint32_t>(length_));
}

bool RawMessageReader::ReadValue(int32_t record, std::vector<uint8_t>* value,
                                 std::vector<int32_t>* chain, std::string* why) {
  value->clear();
  chain->clear();
  std::vector<uint8_t> section;
  std::unordered_set<int32_t> seen;
  bool first = true;
  for (int32_t r = record; r != 0;) {
    if (!IsLive(r) || !seen.insert(r).second || !ReadRecord(r, &section)) {
      *why = isam::Cat("section chain reaches record ", r,
                       " (outside the file, released or already in the chain)");
      return false;
    }
    const int32_t payload = first ? il::VarFirstPayload(length_) : il::VarContPayload(length_);
    const int32_t n = il::GetU16(section.data() + il::VarLengthOffset(length_));
    if (n > payload || (!first && section[il::kVarContMark] != il::kVarContMarkValue)) {
      // Reached through the chain, it belongs to this value, damaged or not.
      if (!first) chain->push_back(r);
      *why = isam::Cat("section at record ", r, " is damaged");
      return false;
    }
    if (value->size() + static_cast<size_t>(n) > static_cast<size_t>(il::kVarMaxValue)) {
      *why = "section chain longer than any value";
      return false;
    }
    const uint8_t* data = section.data() + (first ? 0 : il::kVarContData);
    value->insert(value->end(), data, data + n);
    if (!first) chain->push_back(r);
    r = il::GetI32(section.data() + il::VarNextOffset(length_));
    first = false;
  }
  return true;
}

uint16_t RawMessageReader::NumberInFirstSection(int32_t record) {
  std::vector<uint8_t> bytes;
  if (!ReadRecord(record, &bytes) || bytes.size() < msghdr::kMsgNumber + 2) return 0;
  return il::GetU16(bytes.data() + msghdr::kMsgNumber);
}

bool RawMessageReader::ReadMessage(int32_t record, StoredMessage* message, std::string* why) {
  std::vector<int32_t> chain;
  if (!ReadValue(record, &message->bytes, &chain, why)) return false;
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
  return reader.ReadRecord(record, &bytes) && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 &&
         bytes[3] == 0;
}

}  // namespace

RecordSurvey SurveyRecords(RawMessageReader& reader, bool linked_is_loose) {
  std::vector<int32_t> firsts;
  std::vector<int32_t> loose;
  std::set<int32_t> named;
  std::vector<uint8_t> bytes;
  for (int32_t r = kStatusRecordNumber + 1; r <= reader.used(); ++r) {
    if (!reader.IsLive(r) || !reader.ReadRecord(r, &bytes)) continue;
    const bool linked = bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 0 || bytes[3] != 0;
    if (bytes[il::kVarContMark] == il::kVarContMarkValue || (linked_is_loose && linked)) {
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
    named.insert(chain.begin(), chain.end());
  }
  RecordSurvey survey;
  for (int32_t r : firsts) {
    if (named.count(r) == 0) survey.firsts.push_back(r);
  }
  for (int32_t r : loose) {
    if (named.count(r) == 0) survey.loose.push_back(r);
  }
  return survey;
}

}  // namespace corvale
