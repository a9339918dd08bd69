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
  // On a networked board it is opened at the first notices and kept to the
  // end of the run (the engine's stop closes it): opening it for every batch
  // cost more than the notices, and the engine's change notices bring in
  // what other nodes write meanwhile.  In save mode no update is pending
  // between two batches.  A single-user table has no change notices: it is
  // opened for each batch, so that what the board wrote in between is read.
  // Without the user database the messages are stored all the same: the
  // refusal is logged and the import goes on.
  // A close sets the handle to nullptr, the engine's stop included.
  if (g_users == nullptr) {
    if (const auto refusal = Require(OpenUserBase(&g_users))) {
      WriteCheckedLogEntry({refusal->LogLine()});
      CloseLog();
      return 0;
    }
  }

  int written = 0;
  // Nothing was read before: no read lock to give up.
  static_cast<void>(Require(LockTableForUpdate(kUserBaseLabel, g_users)));
  for (const std::string* key : todo) {
    if (Require(MarkMailWaitingByKey(g_users, index, *key, position)) == MarkMailResult::kMarked) {
      ++written;
    }
  }
  IsamUnlock(g_users);
  if (!IsamIsShared(g_users)) IsamCloseTable(&g_users);
  return written;
}

}  // namespace corvale
