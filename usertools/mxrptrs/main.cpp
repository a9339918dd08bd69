// MXRPTRS: reads or writes one user's last-read pointers.
//
//   MXRPTRS READ|WRITE FileName User Name
//
// READ writes one line per defined conference of CONFDESC.DAT: the user's
// pointer there, or -1 where the user may not enter the conference (neither
// the user's security level nor the user's own access bits open it).  WRITE
// reads a file of the same form and stores the numbers in the user's record;
// -1 (or 65535) leaves a pointer as it is.  Exit code 1: the user, or the
// user's security level, does not exist.
#include <array>
#include <optional>
#include <string>

#include "common/board.h"
#include "common/board_layout.h"
#include "common/conference_dir.h"
#include "common/frame.h"
#include "common/node_identity.h"
#include "common/table_retry.h"
#include "common/text_file.h"
#include "common/text_utils.h"
#include "common/user_base.h"
#include "common/user_record.h"
#include "isam/isam.h"
#include "platform/env.h"
#include "usertools/mxrptrs/pointer_file.h"

namespace {

using namespace corvale;

constexpr int kUserMissing = 1;
constexpr size_t kMaxUserName = 25;

enum class Mode { kRead, kWrite };

IsamFile* g_users = nullptr;  // the exit handler's StopEngine closes it

[[noreturn]] void EngineFailure() {
  FatalError("ALLUSERS: BTree Isam Error", IsamStatus.IsamError);
}

// The words from argument 3 on, joined by single blanks, cut to 25 characters.
std::string UserNameArgument() {
  std::string name;
  for (int i = 3; i <= ArgumentCount(); ++i) {
    if (i > 3) name += ' ';
    name += Argument(i);
  }
  if (name.size() > kMaxUserName) name.resize(kMaxUserName);
  return name;
}

// SECLEVEL.DAT beside MAKEWILD.DAT.  A board whose MAKEWILD.DAT lies in a
// root directory gets two backslashes in a row, as DOS accepts.
std::string SecurityLevelPath() {
  return DirectoryOf(Board().config_path) + "\\" + std::string(kSecurityLevelName);
}

// Searches the levels from record 1 on for name (exactly, case counting).
// False when no level has that name.
bool FindSecurityLevel(const std::string& path, const std::string& name,
                       SecurityLevelRecord* level) {
  using namespace seclevel;
  platform::Env& env = platform::CurrentEnv();
  int handle = -1;
  CheckDosResult(env.Open(path, platform::Access::kReadOnly, &handle), path);
  OpenFileFlag flag;
  flag.Set(path, [&env, &handle] { return env.Close(handle); });
  uint32_t size = 0;
  CheckDosResult(env.SeekEnd(handle, &size), path);
  // The levels start at record 1: a file without it cannot be positioned there.
  const uint32_t first = kFirstLevelRecord * static_cast<uint32_t>(kRecordSize);
  if (size < first + kRecordSize) CheckDosResult(kDosReadPastEnd, path);
  CheckDosResult(env.Seek(handle, first), path);
  bool found = false;
  std::array<uint8_t, kRecordSize> bytes{};
  for (uint32_t at = first; at < size && !found; at += kRecordSize) {
    CheckDosResult(ReadExact(handle, bytes.data(), kRecordSize), path);
    *level = DecodeSecurityLevel(bytes.data());
    found = level->name == name;
  }
  flag.Clear();
  CheckDosResult(env.Close(handle), path);
  return found;
}

bool MayEnter(const SecurityLevelRecord& level, const UserRecord& user, uint32_t position) {
  if (user.HasAccess(position)) return true;
  if (position >= seclevel::kAccessBytes * 8) return false;
  return (level.access[AccessByteOf(position)] & AccessMaskOf(position)) != 0;
}

Mode ModeArgument() {
  // Capitals only.
  const std::string_view mode_text = Argument(1);
  if (mode_text == "READ") return Mode::kRead;
  if (mode_text == "WRITE") return Mode::kWrite;
  FatalError("Command line parameter #1 is invalid", 255);
}

// The user's record number under the lock the mode needs; nothing when no
// user has that name.  The lock is taken before the lookup, so that a table
// another node holds for writing is waited for instead of passing for an
// unknown user.  WRITE takes the write lock at once: converting a read lock
// later would wait for other stations' read locks while holding its own.
std::optional<int32_t> LockAndFindUser(Mode mode, const std::string& key) {
  if (mode == Mode::kWrite) {
    // Nothing has been read yet that could be stale.
    static_cast<void>(Require(LockTableForUpdate(kUserBaseLabel, g_users)));
  } else {
    Require(LockTableForReading(kUserBaseLabel, g_users));
  }
  int32_t number = 0;
  switch (FindUserByKey(g_users, kUserNameIndex, key, &number)) {
    case FindUserResult::kFound:
      return number;
    case FindUserResult::kNotFound:
      return std::nullopt;
    case FindUserResult::kFailed:
      break;
  }
  EngineFailure();
}

// One line per defined conference.  Positions beyond the record's entries
// (1000 and up) have no pointer: READ writes -1 for them, WRITE takes their
// number and leaves it unused.
void TransferPointers(Mode mode, const SecurityLevelRecord& level, const std::string& file_name,
                      TextWriter& out, mxrptrs::PointerFileReader& in, UserRecord* user) {
  ConferenceDirectoryReader conferences;
  Require(conferences.Open());
  ConferenceRecord conference;
  for (;;) {
    const uint32_t position = conferences.next_position();
    if (!Require(conferences.Next(&conference))) break;
    if (conference.name.empty()) continue;
    const bool has_entry = position < userrec::kConferenceCount;
    if (mode == Mode::kRead) {
      std::string line = "-1";
      if (has_entry && MayEnter(level, *user, position)) {
        line = std::to_string(user->LastRead(position));
      }
      CheckDosResult(out.WriteLine(line), file_name);
    } else {
      int64_t value = 0;
      CheckDosResult(in.NextNumber(&value), file_name);
      if (has_entry && value != -1 && value != 0xFFFF) {
        user->SetLastRead(position, static_cast<uint16_t>(value));
      }
    }
  }
  Require(conferences.Close());
}

int Run() {
  const Mode mode = ModeArgument();

  // The pointer file.
  const std::string file_name(Argument(2));
  TextWriter out(mxrptrs::kPointerBufferSize);
  mxrptrs::PointerFileReader in;
  if (mode == Mode::kRead) {
    CheckDosResult(out.Create(file_name), file_name);
    out.SetOpenFlag(file_name);
  } else {
    CheckDosResult(in.Open(file_name), file_name);
  }

  // The board, the node, the engine, the user database.
  Require(LocateBoard());
  const std::string level_path = SecurityLevelPath();
  Require(SelectNodeId());
  const std::string key = UserNameKey(UserNameArgument());
  if (const auto refusal = Require(OpenUserBase(&g_users))) EndRun(refusal->AsFailure());

  const std::optional<int32_t> number = LockAndFindUser(mode, key);
  if (!number) return kUserMissing;

  // The record, whole.  A record that could not be read is never
  // written back.
  UserRecord user;
  if (!ReadUserRecord(g_users, *number, &user)) EngineFailure();

  // The user's security level.
  SecurityLevelRecord level;
  if (!FindSecurityLevel(level_path, user.LevelName(), &level)) return kUserMissing;

  TransferPointers(mode, level, file_name, out, in, &user);
  CheckDosResult(mode == Mode::kRead ? out.Close() : in.Close(), file_name);

  // The record is written in one piece under the write lock held since
  // before the lookup.
  if (mode == Mode::kWrite && !WriteUserRecord(g_users, *number, user)) EngineFailure();

  IsamUnlock(g_users);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  corvale::RunProgram(corvale::ProgramId::kMxrPtrs, argc, argv, [] { return Run(); });
}
