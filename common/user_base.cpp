/*
 * Opens the board's user table and finds, reads and writes its records through the ISAM engine,
 * reading each call's outcome back from the global IsamStatus. OpenUserBase registers the handle,
 * retries the engine open, and then compares the record length in the data file header with the
 * 4870-byte user record before handing the table out. Lookups build a key by reversing and packing
 * the name. MarkMailWaitingByKey chains lookup, read, bit test and write, so the caller holds the
 * write lock across the whole step.
 */
#include "common/user_base.h"

#include <array>
#include <optional>

#include "common/board.h"
#include "common/keys.h"
#include "common/node_identity.h"
#include "common/table_retry.h"
#include "common/text_utils.h"
#include "isam/isam.h"
#include "isam/maintenance.h"
#include "platform/env.h"

namespace corvale {

namespace {

// This is the IsamFailureClass value that FindUserByKey reports as kNotFound; every other class is
// kFailed.
constexpr int kNotFoundClass = 1;

}  // namespace

std::string UserBasePath() { return JoinBoardPath(Board().user_dir, kUserBaseName); }

std::string UserNameKey(std::string_view name) {
  return PackNameKey(ReverseName(name), kNameKeyLength);
}

std::string UserBaseLogLine(int code) {
  return "  ALLUSERS: BTree Isam Error" + NumberText(code, 5);
}

Failure UserBaseRefusal::AsFailure() const {
  if (wrong_record_size) return Failure::Fatal(std::string(kUserRecordSizeText), 255);
  return Failure::Fatal("ALLUSERS: BTree Isam Error", code);
}

std::string UserBaseRefusal::LogLine() const {
  if (wrong_record_size) return "  " + std::string(kUserRecordSizeText);
  return UserBaseLogLine(code);
}

// *length is cleared first, so every failing path leaves it 0. The file is closed even after a
// failed read, and the close result is used only when the read succeeded, so the first failure is
// the one returned.
int TableRecordLength(std::string_view base_name, int32_t* length) {
  *length = 0;
  platform::Env& env = platform::CurrentEnv();
  const std::string data = isam::TableFileNamesOf(base_name).data;
  int handle = -1;
  int result = env.Open(data, platform::Access::kReadOnly, &handle);
  if (result != 0) return result;
  std::array<uint8_t, isam::kDataHeaderBytes> header{};
  result = ReadExact(handle, header.data(), static_cast<uint32_t>(header.size()));
  const int closed = env.Close(handle);
  if (result == 0) result = closed;
  if (result == 0) *length = isam::DecodeDataHeader(header.data()).record_length;
  return result;
}

Result<std::optional<UserBaseRefusal>> OpenUserBase(IsamFile** table) {
  const std::string name = UserBasePath();
  // Any nonzero network kind opens the table shared.
  const bool shared = Board().network_kind != 0;
  RegisterEngineTable(table);
  // This check runs before the retries, so a directory standing where a table file belongs fails
  // at once instead of being retried.
  CORVALE_RETURN_IF_FAILED(RefuseTableFilesThatAreNoFiles(name));
  CORVALE_RETURN_IF_FAILED(RetryTableOperation(
      [&] {
        // Save mode: a record write is a whole record and never sets the
        // update flag, so a run killed in the middle of one leaves a table
        // every node can open.
        IsamOpenTable(table, name, /*read_only=*/false, /*no_locking=*/false,
                      /*save_mode=*/true, shared);
      },
      kUserBaseOpenRetry));

  // An open the engine refused comes back as a value, not a failure, so the caller chooses whether
  // the run goes on.
  if (!IsamStatus.IsamOK) return std::optional(UserBaseRefusal{IsamStatus.IsamError, false});
  // The record buffers hold 4870 bytes: a table of another record length
  // would be read cut short or written over its neighbours.
  int32_t length = 0;
  // Only result 0 together with a length of exactly 4870 hands the table out.
  const int result = TableRecordLength(name, &length);
  if (result == 0 && length == static_cast<int32_t>(userrec::kRecordSize)) {
    return std::optional<UserBaseRefusal>();
  }
  // The table is closed on both remaining paths before either returns, so no open handle is left
  // registered behind a refusal or failure.
  IsamCloseTable(table);
  // A DosStatus of 0 passes. A readable header of the wrong length therefore falls through to the
  // size refusal with code 255.
  CORVALE_RETURN_IF_FAILED(DosStatus(result, name));
  return std::optional(UserBaseRefusal{255, true});
}

// ---- finding, reading, writing ----------------------------------------------------------

FindUserResult FindUserByKey(IsamFile* table, int index, std::string_view key, int32_t* record) {
  // The engine writes into a local, so *record is changed only when the key is found.
  int32_t found = 0;
  IsamFindKey(table, index, &found, key);
  if (IsamStatus.IsamOK) {
    *record = found;
    return FindUserResult::kFound;
  }
  return IsamFailureClass() == kNotFoundClass ? FindUserResult::kNotFound : FindUserResult::kFailed;
}

FindUserResult FindUser(IsamFile* table, int index, std::string_view name, int32_t* record) {
  return FindUserByKey(table, index, UserNameKey(name), record);
}

bool ReadUserRecord(IsamFile* table, int32_t number, UserRecord* user) {
  // The engine reads straight into the record's byte array, and success is taken from IsamStatus
  // afterwards.
  IsamReadRecord(table, number, user->bytes);
  return IsamStatus.IsamOK;
}

bool WriteUserRecord(IsamFile* table, int32_t number, const UserRecord& user) {
  IsamWriteRecord(table, number, user.bytes);
  return IsamStatus.IsamOK;
}

// ---- waiting mail ---------------------------------------------------------------------

Result<MarkMailResult> MarkMailWaitingByKey(IsamFile* table, int index, std::string_view key,
                                            uint32_t position) {
  // Positions from 1000 up have no entry in the record, so they are reported as kNotFound before
  // the table is touched.
  if (position >= userrec::kConferenceCount) return MarkMailResult::kNotFound;
  int32_t number = 0;
  switch (FindUserByKey(table, index, key, &number)) {
    case FindUserResult::kFound:
      break;
    case FindUserResult::kNotFound:
      return MarkMailResult::kNotFound;
    case FindUserResult::kFailed:
      return MarkMailResult::kReadFailed;
  }
  UserRecord user;
  // A record that could not be read is never written back.
  if (!ReadUserRecord(table, number, &user)) return MarkMailResult::kReadFailed;
  // When bit 0x200 is already set, nothing is written, so marking the same user twice costs one
  // write.
  const uint16_t flags = user.FlagWord(position);
  if ((flags & userrec::kMailWaiting) != 0) return MarkMailResult::kAlreadySet;
  user.SetFlagWord(position, static_cast<uint16_t>(flags | userrec::kMailWaiting));
  // The engine's code is saved before IsamUnlock runs, since the engine reports through the global
  // IsamStatus. The unlock releases the caller's lock on this failing path.
  if (!WriteUserRecord(table, number, user)) {
    const int code = IsamStatus.IsamError;
    IsamUnlock(table);
    return Failure::Fatal("ALLUSERS: BTree Isam Error", code);
  }
  return MarkMailResult::kMarked;
}

Result<MarkMailResult> MarkMailWaiting(IsamFile* table, int index, std::string_view name,
                                       uint32_t position) {
  return MarkMailWaitingByKey(table, index, UserNameKey(name), position);
}

}  // namespace corvale
