/*
 * Finds one user by name and prints the level and every conference position in use, reading the
 * table through isam::RawTable. The name words become the name index key, which is matched against
 * the index entries; the matching record number then gives the offset for a raw read into a
 * UserRecord.
 */
#include "tools/isamtool/user.h"

#include <string>

#include "common/keys.h"
#include "common/text_utils.h"
#include "common/user_base.h"
#include "common/user_record.h"
#include "isam/maintenance.h"
#include "platform/process.h"

namespace isamtool {

namespace {
constexpr int kExitNotFound = 1;
constexpr int kExitUnreadable = 2;
constexpr int kExitUsage = 3;
}  // namespace

int User(const std::vector<std::string_view>& args) {
  if (args.size() < 2 || args[0].empty() || args[0][0] == '-') {
    platform::ConsoleLine("usage: isamtool user NAME USER NAME...");
    return kExitUsage;
  }
  std::string user_name;
  // Every word after the table name is joined to the others with one space.
  for (size_t i = 1; i < args.size(); ++i) user_name += (i > 1 ? " " : "") + std::string(args[i]);

  const std::string table(args[0]);
  isam::RawTable t;
  int code = t.Open(table);
  if (code == 0 &&
      (t.indexes().empty() ||
       t.data().record_length != static_cast<int32_t>(corvale::userrec::kRecordSize))) {
    // A table without indexes, or with records of another length than a user record, is reported
    // like a table that will not open.
    code = 10010;
  }
  if (code != 0) {
    platform::ConsoleLine("cannot open user database " + table + ": engine code " +
                          std::to_string(code) + ": " + t.detail());
    return kExitUnreadable;
  }
  const std::string key = corvale::UserNameKey(user_name);
  int32_t record = 0;
  isam::WalkIndexEntries(t, corvale::kUserNameIndex, [&](const isam::RawItem& item, int32_t) {
    // The walk visits every entry; the record == 0 test keeps the first match, and a record left
    // at 0 means not found below.
    if (record == 0 && item.key == key) record = item.record;
  });
  corvale::UserRecord user;
  // Data is read from the record number times the record length, e.g. record 3 from offset 3 *
  // record_length.
  if (record <= 0 || !t.ReadData(static_cast<int64_t>(record) * t.data().record_length,
                                 user.bytes.data(), static_cast<uint32_t>(user.bytes.size()))) {
    platform::ConsoleLine("no user " + user_name + " in " + table);
    return kExitNotFound;
  }
  platform::ConsoleLine("user " + user_name + " (record " + std::to_string(record) + "), level " +
                        user.LevelName());
  for (uint32_t position = 0; position < corvale::userrec::kConferenceCount; ++position) {
    const uint16_t flags = user.FlagWord(position);
    const uint16_t last_read = user.LastRead(position);
    // Positions with neither a flag nor a last-read pointer are left out.
    if (flags == 0 && last_read == 0) continue;
    std::string line = "  conference position " + std::to_string(position) + ": last read " +
                       std::to_string(last_read) + ", flags " + std::to_string(flags);
    if ((flags & corvale::userrec::kMailWaiting) != 0) line += " (mail waiting)";
    platform::ConsoleLine(line);
  }
  return 0;
}

}  // namespace isamtool
