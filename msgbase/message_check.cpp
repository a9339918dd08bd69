/*
 * Checks a message base in two stages. The engine's structural check runs first, then the table is
 * opened raw, and its record length and index shapes are tested before Checker looks at the
 * contents. Checker reads every first section and derives from each header the keys that message
 * must have. It then walks each index against those keys, and last compares the status record with
 * counts taken from the indexes. The phases share Checker's maps and counters, so Run's order
 * matters: CompareIndexes needs what FindMessages gathered, and CheckStatus needs the number keys
 * and deleted count that CompareIndexes collected.
 */
#include "msgbase/message_check.h"

#include <map>
#include <set>
#include <utility>

#include "common/keys.h"
#include "isam/maintenance.h"
#include "msgbase/raw_messages.h"

namespace corvale {
namespace {

using IndexKey = std::pair<int, std::string>;  // index, key

// Holds the per-run state of one check; a problem found in one phase never stops the later ones.
class Checker {
 public:
  Checker(isam::RawTable& table, MessageCheckResult* result)
      : table_(table), reader_(table), result_(result) {}

  // FindMessages fills numbers_, message_number_ and expected_ before CompareIndexes uses them;
  // CheckStatus relies on number_keys_ and deleted_keys_, which only CompareIndexes fills.
  void Run() {
    // The reader stops at the records the file holds; the rest of the check
    // goes on over those.
    if (reader_.used() < table_.data().used) {
      // Problems about the file as a whole name no message and no record (0, 0).
      Problem(0, 0, RecordCountProblem(table_.data().used, reader_.used()));
    }
    if (!reader_.deleted_chain_problem().empty()) Problem(0, 0, reader_.deleted_chain_problem());
    FindMessages();
    // numbers_ is ordered, so its first and last entries are the lowest and highest numbers the
    // messages carry; with no messages, lowest and highest stay 0.
    if (!numbers_.empty()) {
      result_->lowest = numbers_.begin()->first;
      result_->highest = numbers_.rbegin()->first;
    }
    CompareIndexes();
    CheckStatus();
  }

 private:
  void Problem(uint16_t number, int32_t record, std::string text) {
    result_->problems.push_back({number, record, std::move(text)});
  }

  void FindMessages() {
    // Each first section listed by SurveyRecords is checked as one message.
    for (int32_t r : SurveyRecords(reader_, false).firsts) CheckMessage(r);
  }

  void CheckMessage(int32_t r) {
    StoredMessage m;
    std::string why;
    // An unreadable message adds no keys and no number, so any index entry pointing at its record
    // is later reported as "not a message's first section".
    if (!reader_.ReadMessage(r, &m, &why)) {
      Problem(reader_.NumberInFirstSection(r), r, isam::Cat("record ", r, ": ", why));
      return;
    }
    ++result_->messages;
    const MessageHeader& h = m.header;
    const uint16_t n = h.MsgNumber;
    // emplace keeps the first record for a number, so a duplicate is reported against the record
    // that claimed the number first.
    if (!numbers_.emplace(n, r).second) {
      Problem(n, r, isam::Cat("number also carried by the message at record ", numbers_[n]));
    }
    // The header's length is subtracted, so a text "3" stored with its CR ^Z gives 3 here.
    const size_t stored = m.bytes.size() - msghdr::kSize;
    if (h.TextLength != stored) {
      Problem(n, r, isam::Cat("TextLength ", h.TextLength, " but ", stored, " text bytes stored"));
    }
    std::span<const uint8_t> text = m.Text();
    // A text shorter than two bytes cannot hold the CR ^Z ending and is reported too.
    if (text.size() < 2 || text[text.size() - 2] != kTextCR || text.back() != kTextEnd) {
      Problem(n, r, "text does not end with CR ^Z");
    }
    // CheckStatus compares this count with the active count the indexes give.
    if ((h.MsgFlags & MsgDeleted) == 0) ++not_deleted_;
    const MessageKeySet keys = MessageKeysOf(h, result_->board_is_35);
    for (int k = 1; k <= kMessageIndexCount; ++k) {
      // expected_ keeps the first record for a repeated (index, key), so another message's entry
      // with that key is later reported as extra.
      if (keys.Has(k)) expected_.emplace(IndexKey{k, keys.key[k]}, r);
    }
    message_number_.emplace(r, n);
  }

  // Walks every index and collects each key it sees in found. Each entry must point at a message's
  // first section and carry a key that message's header requires. Afterwards, every required key
  // that no walk met is reported as missing. found ignores the record, so a key moved onto another
  // message is reported as extra only, not also as missing.
  void CompareIndexes() {
    std::set<IndexKey> found;
    for (int k = 1; k <= kMessageIndexCount; ++k) {
      bool whole = isam::WalkIndexEntries(table_, k, [&](const isam::RawItem& item, int32_t) {
        IndexKey ik{k, item.key};
        found.insert(ik);
        // The walk gives keys in key order, which CheckStatus uses to take the first and last as
        // the lowest and highest number.
        if (k == msgindex::kNumber) number_keys_.push_back(KeyToWord(item.key));
        if (k == msgindex::kDeleted) ++deleted_keys_;
        auto message = message_number_.find(item.record);
        if (message == message_number_.end()) {
          // Keys of the number and deleted indexes are the message number itself, so the problem
          // can name it; other indexes give 0.
          const bool numbered = k == msgindex::kNumber || k == msgindex::kDeleted;
          Problem(numbered ? KeyToWord(item.key) : 0, item.record,
                  isam::Cat("index ", k, " key ", isam::HexOfKey(item.key), " points at record ",
                            item.record, ", not a message's first section"));
          // An entry on a record that is not a message cannot be matched against expected keys, so
          // nothing further is checked for it.
          return;
        }
        auto want = expected_.find(ik);
        // Reported as extra both when no header asks for the key and when the key belongs to
        // another message's record.
        if (want == expected_.end() || want->second != item.record) {
          Problem(message->second, item.record,
                  isam::Cat("extra key in index ", k, ": ", isam::HexOfKey(item.key)));
        }
      });
      // The walk stopped early, so keys after that point were not seen and may show up below as
      // missing.
      if (!whole) Problem(0, 0, isam::Cat("index ", k, " cannot be walked whole"));
    }
    for (const auto& [ik, record] : expected_) {
      if (found.count(ik) == 0) {
        Problem(message_number_[record], record,
                isam::Cat("key missing from index ", ik.first, ": ", isam::HexOfKey(ik.second)));
      }
    }
  }

  void CheckStatus() {
    std::vector<uint8_t> bytes;
    // The status record must be live and readable; without it no count can be compared.
    if (!reader_.IsLive(kStatusRecordNumber) || !reader_.ReadRecord(kStatusRecordNumber, &bytes)) {
      Problem(0, kStatusRecordNumber, "no status record");
      return;
    }
    MessageStatusRecord status;
    std::copy(bytes.begin(), bytes.end(), status.bytes.begin());
    if (!status.IsOneSection()) {
      Problem(0, kStatusRecordNumber, "status record is not one section of 12 bytes");
    }
    // Number keys less deleted keys: three numbered messages, none in the deleted index, give 3.
    const int32_t active = static_cast<int32_t>(number_keys_.size()) - deleted_keys_;
    if (status.ActiveCount() != active) {
      Problem(
          0, kStatusRecordNumber,
          isam::Cat("status ActiveCount ", status.ActiveCount(), " but the indexes give ", active));
    }
    // The headers' own count of messages without the deleted flag must agree with the indexes as
    // well.
    if (static_cast<int32_t>(not_deleted_) != active) {
      Problem(
          0, 0,
          isam::Cat(not_deleted_, " messages not marked deleted, but the indexes give ", active));
    }
    if (!number_keys_.empty()) {
      const uint16_t lowest = number_keys_.front();
      const uint16_t highest = number_keys_.back();
      // HighestNumber may lie above every key, but not below the highest one.
      if (status.HighestNumber() < highest) {
        Problem(highest, 0,
                isam::Cat("status HighestNumber ", status.HighestNumber(),
                          " below the highest number key"));
      }
      // LowestNumber must match the lowest number key exactly.
      if (status.LowestNumber() != lowest) {
        Problem(lowest, 0,
                isam::Cat("status LowestNumber ", status.LowestNumber(),
                          " but the lowest number key is ", lowest));
      }
    }
  }

  isam::RawTable& table_;
  RawMessageReader reader_;
  MessageCheckResult* result_;
  // Number to the first record found carrying it; ordered, so Run reads the extremes from its
  // ends.
  std::map<uint16_t, int32_t> numbers_;         // number -> record
  // Only records whose message read succeeded appear here; CompareIndexes uses this to tell a
  // first section from any other record.
  std::map<int32_t, uint16_t> message_number_;  // first section -> number
  // (index, key) to the record whose header requires that key.
  std::map<IndexKey, int32_t> expected_;        // keys the messages must have
  std::vector<uint16_t> number_keys_;           // index 1 in key order
  // Entries in the deleted index; subtracted from the number keys to get the active count.
  int32_t deleted_keys_ = 0;
  uint32_t not_deleted_ = 0;
};

}  // namespace

// Returns with opened false and engine_error set when either the structural check or the raw open
// cannot open the table; otherwise every problem found is collected in problems.
MessageCheckResult CheckMessageBase(std::string_view base_name) {
  MessageCheckResult result;
  isam::CheckOptions options;
  options.variable_records = true;
  isam::CheckResult structure = isam::IsamCheckTable(base_name, options);
  if (structure.open_code != 0) {
    result.engine_error = structure.open_code;
    result.open_detail = structure.open_detail;
    return result;
  }
  // Structural findings become problems that name no message or record.
  for (const std::string& line : structure.problems) result.problems.push_back({0, 0, line});

  isam::RawTable table;
  int code = table.Open(base_name);
  if (code != 0) {
    result.engine_error = code;
    result.open_detail = table.detail();
    return result;
  }
  // From here the result counts as opened, even if later problems end the check early.
  result.opened = true;
  const isam::DataHeader& data = table.data();
  const auto& indexes = table.indexes();
  // A table of the wrong record length or index count is reported once, and nothing more is
  // checked.
  if (data.record_length != static_cast<int32_t>(kMessageRecordLength) ||
      static_cast<int>(indexes.size()) != kMessageIndexCount) {
    result.problems.push_back({0, 0,
                               isam::Cat("not a message base: records of ", data.record_length,
                                         " bytes, ", indexes.size(), " indexes")});
    return result;
  }
  // The board form is decided by whether the subject index's key length equals the name key
  // length; every key length below is judged by that form.
  result.board_is_35 = indexes[msgindex::kSubject - 1].key_length == msgindex::kNameKeyLength;
  for (int k = 1; k <= kMessageIndexCount; ++k) {
    const isam::IndexHeader& ix = indexes[k - 1];
    // A wrong key length or an index allowing duplicates is reported, but the message check still
    // runs.
    if (ix.key_length != MessageKeyLength(k, result.board_is_35) || ix.duplicates != 0) {
      result.problems.push_back({0, 0,
                                 isam::Cat("index ", k, " has key length ", ix.key_length,
                                           ix.duplicates != 0 ? " with duplicates" : "")});
    }
  }
  Checker(table, &result).Run();
  return result;
}

}  // namespace corvale
