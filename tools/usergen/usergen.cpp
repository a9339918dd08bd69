/*
 * Builds user tables for tests and reads them back, running each operation through WithEngine so
 * that the engine is started. RecordOf turns a SampleUser into a UserRecord. WriteUserBaseRecords
 * adds each record and then four keys for it. ReadUserRecordByName finds a record again with the
 * same name key that index 1 was given.
 */
#include "tools/usergen/usergen.h"

#include <algorithm>
#include <functional>

#include "common/keys.h"
#include "common/text_utils.h"

namespace usergen {

namespace {

constexpr int32_t kReserve = 3072;

// Returns the engine's error code, or kIsamFindNotFound when a call failed without setting one.
int Failure() {
  return IsamStatus.IsamError != 0 ? int{IsamStatus.IsamError} : int{kIsamFindNotFound};
}

}  // namespace

int WithEngine(const std::function<int()>& work) {
  IsamStartup(0, kReserve);
  // IsamOK after the start call tells whether this call started the engine. A kIsamAlreadyStarted
  // error means an engine is already running: it is used and not shut down here. Any other error
  // is returned before work runs.
  const bool started_here = IsamStatus.IsamOK;
  if (!started_here && IsamStatus.IsamError != kIsamAlreadyStarted) return IsamStatus.IsamError;
  const int result = work();
  if (started_here) IsamShutdown();
  return result;
}

std::vector<SampleUser> SampleUsers() {
  SampleUser sysop;
  sysop.name = "Sysop";
  sysop.level = "SYSOP";
  sysop.last_read = {{0, 42}, {1, 7}, {4, 1250}, {5, 3}};
  SampleUser john;
  john.name = "John Smith";
  john.level = "NORMAL";
  john.access = {5};
  john.last_read = {{0, 40}, {1, 5}, {4, 1200}};
  john.flags = {{0, corvale::userrec::kMailWaiting}};
  SampleUser quincy;
  quincy.name = "John Q Smith";
  quincy.level = "NORMAL";
  quincy.last_read = {{0, 12}};
  SampleUser mary;
  mary.name = "Mary Ann Jones";
  mary.second_name = "Annie";
  mary.level = "NEW USER";
  return {sysop, john, quincy, mary};
}

corvale::UserRecord RecordOf(const SampleUser& user) {
  corvale::UserRecord record;
  // Every byte starts as the filler. The access bytes and each conference's flag word and
  // last-read pointer are then zeroed, so the filler remains only in bytes none of these fields
  // cover.
  record.bytes.fill(user.filler);
  for (size_t i = corvale::userrec::kAccessBits;
       i < corvale::userrec::kAccessBits + corvale::userrec::kAccessBytes; ++i) {
    record.bytes[i] = 0;
  }
  for (uint32_t p = 0; p < corvale::userrec::kConferenceCount; ++p) {
    record.SetFlagWord(p, 0);
    record.SetLastRead(p, 0);
  }
  // The user's own settings come after the zeroing and override it. John Smith, for example, gets
  // kMailWaiting at position 0 and pointer 1200 at position 4, while unlisted positions stay 0.
  record.SetLevelName(user.level);
  for (uint32_t position : user.access) record.SetAccess(position, true);
  for (const auto& [position, flags] : user.flags) record.SetFlagWord(position, flags);
  for (const auto& [position, pointer] : user.last_read) record.SetLastRead(position, pointer);
  return record;
}

IsamKeyDescs UserBaseKeys() {
  IsamKeyDescs keys{};
  // Entries sit at the index number minus one. Each pair is a key length and a second field, which
  // is 0 for the two indexes without duplicates and 1 for the two that allow them.
  keys[kNameIndex - 1] = {corvale::kNameKeyLength, 0};
  keys[kNumberIndex - 1] = {2, 0};
  keys[kLevelIndex - 1] = {corvale::kNameKeyLength, 1};
  keys[kSecondNameIndex - 1] = {corvale::kNameKeyLength, 1};
  return keys;
}

int WriteUserBaseRecords(std::string_view base_name,
                         const std::vector<std::pair<SampleUser, corvale::UserRecord>>& users) {
  return WithEngine([&]() -> int {
    IsamCreateTable(base_name, static_cast<int32_t>(corvale::userrec::kRecordSize), kIndexCount,
                    UserBaseKeys());
    if (!IsamStatus.IsamOK) return IsamStatus.IsamError;
    IsamFile* table = nullptr;
    IsamOpenTable(&table, base_name, false, false, false, false);
    if (!IsamStatus.IsamOK) return IsamStatus.IsamError;
    int result = 0;
    for (const auto& [user, record] : users) {
      int32_t number = 0;
      // The engine assigns the record number; all four keys point at it, and the number key is
      // built from it.
      IsamAddRecord(table, &number, record.bytes);
      if (!IsamStatus.IsamOK) break;
      const std::string second = user.second_name.empty() ? user.name : user.second_name;
      const std::pair<int, std::string> keys[] = {
          {kNameIndex, corvale::PackNameKey(corvale::ReverseName(user.name))},
          {kNumberIndex, corvale::WordToKey(static_cast<uint16_t>(number))},
          {kLevelIndex, corvale::PackNameKey(user.level)},
          {kSecondNameIndex, corvale::PackNameKey(corvale::ReverseName(second))},
      };
      for (const auto& [index, key] : keys) {
        IsamAddKey(table, index, number, key);
        if (!IsamStatus.IsamOK) break;
      }
      // A failure in a record or a key stops the loop, but the table is still closed; a close
      // error is reported only when nothing failed before it.
      if (!IsamStatus.IsamOK) break;
    }
    if (!IsamStatus.IsamOK) result = IsamStatus.IsamError;
    IsamCloseTable(&table);
    if (result == 0 && !IsamStatus.IsamOK) result = IsamStatus.IsamError;
    return result;
  });
}

int WriteUserBase(std::string_view base_name, const std::vector<SampleUser>& users) {
  std::vector<std::pair<SampleUser, corvale::UserRecord>> records;
  records.reserve(users.size());
  for (const SampleUser& user : users) records.emplace_back(user, RecordOf(user));
  return WriteUserBaseRecords(base_name, records);
}

int WriteTableOfLength(std::string_view base_name, int32_t record_length,
                       const std::vector<std::string>& names, uint8_t filler) {
  return WithEngine([&]() -> int {
    IsamCreateTable(base_name, record_length, kIndexCount, UserBaseKeys());
    if (!IsamStatus.IsamOK) return IsamStatus.IsamError;
    IsamFile* table = nullptr;
    IsamOpenTable(&table, base_name, false, false, false, false);
    if (!IsamStatus.IsamOK) return IsamStatus.IsamError;
    // Every name shares this one record. A negative record_length gives an empty record.
    const std::vector<uint8_t> record(static_cast<size_t>(std::max(record_length, 0)), filler);
    int result = 0;
    for (const std::string& name : names) {
      int32_t number = 0;
      IsamAddRecord(table, &number, record);
      if (IsamStatus.IsamOK) {
        // Only index 1 gets keys here; indexes 2 to 4 stay empty.
        IsamAddKey(table, kNameIndex, number, corvale::PackNameKey(corvale::ReverseName(name)));
      }
      if (!IsamStatus.IsamOK) {
        result = IsamStatus.IsamError;
        break;
      }
    }
    IsamCloseTable(&table);
    return result;
  });
}

int ReadUserRecordByName(std::string_view base_name, std::string_view name,
                         corvale::UserRecord* record) {
  return WithEngine([&]() -> int {
    IsamFile* table = nullptr;
    IsamOpenTable(&table, base_name, false, false, false, false);
    if (!IsamStatus.IsamOK) return IsamStatus.IsamError;
    int32_t number = 0;
    // The key is built the way index 1's keys were written: ReverseName, then PackNameKey.
    IsamFindKey(table, kNameIndex, &number, corvale::PackNameKey(corvale::ReverseName(name)));
    int result = 0;
    if (!IsamStatus.IsamOK) {
      // A failed find or read that set no engine error still yields a nonzero result through
      // Failure.
      result = Failure();
    } else {
      IsamReadRecord(table, number, record->bytes);
      if (!IsamStatus.IsamOK) result = Failure();
    }
    IsamCloseTable(&table);
    return result;
  });
}

}  // namespace usergen
