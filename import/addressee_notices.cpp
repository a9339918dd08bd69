#include "import/addressee_notices.h"

#include <set>

#include "common/frame.h"
#include "common/table_retry.h"
#include "common/user_base.h"
#include "isam/isam.h"

namespace corvale {

namespace {
// Registered with the engine stop, so it must outlive every call.
IsamFile* g_users = nullptr;
}  // namespace

int NotifyAddressees(const std::vector<std::string>& keys, int index, uint32_t position) {
  std::set<std::string> seen;
  std::vector<const std::string*> todo;
  for (const std::string& key : keys) {
    if (!key.empty() && seen.insert(key).second) todo.push_back(&key);
  }
  if (todo.empty() || position >= userrec::kConferenceCount) return 0;
  if (!OpenUserBase(&g_users, UserBaseFailure::kLog)) return 0;

  int written = 0;
  LockTableForUpdate(kUserBaseLabel, g_users);
  for (const std::string* key : todo) {
    int32_t number = 0;
    if (FindUserByKey(g_users, index, *key, &number) != FindUserResult::kFound) continue;
    UserRecord user;
    // A record that could not be read is never written back.
    if (!ReadUserRecord(g_users, number, &user)) continue;
    const uint16_t flags = user.FlagWord(position);
    if ((flags & userrec::kMailWaiting) != 0) continue;
    user.SetFlagWord(position, static_cast<uint16_t>(flags | userrec::kMailWaiting));
    if (!WriteUserRecord(g_users, number, user)) {
      const int code = IsamStatus.IsamError;
      IsamUnlock(g_users);
      FatalError("ALLUSERS: BTree Isam Error", code);
    }
    ++written;
  }
  IsamUnlock(g_users);
  IsamCloseTable(&g_users);
  return written;
}

}  // namespace corvale
