// The board's user database, the ISAM table ALLUSERS: opening it, finding a
// user by name, reading and writing whole user records, and marking waiting
// mail for an addressee.
//
// The suite never adds or deletes users and never changes a key.  Records are
// read and written whole (UserRecord, common/user_record.h); only the fields a
// program changes differ from what was read.  Every write is made under the
// table's write lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/failure.h"
#include "common/user_record.h"

struct IsamFile;

namespace corvale {

inline constexpr std::string_view kUserBaseName = "ALLUSERS";
inline constexpr std::string_view kUserBaseLabel = "ALLUSERS: ";
inline constexpr int kUserNameIndex = 1;        // name, last word first
inline constexpr int kSecondUserNameIndex = 4;  // same key form

// The table's base name: the board's user directory + "ALLUSERS".
std::string UserBasePath();

// The key of a user name in index 1 or 4: PackNameKey(ReverseName(name), 19).
// "John Smith", "john smith" and "SMITH JOHN" reversed give one key.
std::string UserNameKey(std::string_view name);

inline constexpr std::string_view kUserRecordSizeText =
    "ALLUSERS: records are not 4870 bytes long.";

// Why ALLUSERS could not be opened for use.  Whether the run goes on without
// it is the program's choice: MXRPOST logs it, MXRPTRS ends the run with it.
struct UserBaseRefusal {
  int code = 0;                    // the engine's code of the failed open
  bool wrong_record_size = false;  // opened, but its records are not 4870 bytes
  // "ALLUSERS: BTree Isam Error" with the engine's code, or
  // kUserRecordSizeText with 255.
  Failure AsFailure() const;
  // "  ALLUSERS: BTree Isam Error" + the code right-aligned in 5, or "  " +
  // kUserRecordSizeText.
  std::string LogLine() const;
};

// Opens ALLUSERS read/write (shared on a networked board) with the retries of
// the user database: a busy table is tried up to 1000 times, 200 + 0..199 ms
// apart; any other failure ends the retries from the third attempt on.  The
// handle is registered with StopEngine, so it must live until the run ends
// (a global, say).  Nothing when open; otherwise the refusal.  A table whose
// records are not 4870 bytes is not a user database the suite can read or
// write: it is closed again and refused.  Failures: a directory where a
// table file belongs, a data file whose header cannot be read, a
// termination request during a wait.
Result<std::optional<UserBaseRefusal>> OpenUserBase(IsamFile** table);

// "  ALLUSERS: BTree Isam Error" + code right-aligned in 5.
std::string UserBaseLogLine(int code);

// Record length of the table whose base name is given, from its data file's
// header.  Returns 0, or the DOS result (and *length 0) when the header
// cannot be read.
int TableRecordLength(std::string_view base_name, int32_t* length);

// ---- finding, reading, writing ------------------------------------------------------

enum class FindUserResult {
  kFound,
  kNotFound,  // the engine's "not found" (class 1)
  kFailed,    // any other engine failure; IsamStatus tells which
};

// Exact lookup of name (reversed and packed) in index 1 or 4.
FindUserResult FindUser(IsamFile* table, int index, std::string_view name, int32_t* record);
// The same with a key already built.
FindUserResult FindUserByKey(IsamFile* table, int index, std::string_view key, int32_t* record);

// The engine's record read and write, whole; IsamStatus holds the outcome.
// The write needs the table's write lock on a shared table.
bool ReadUserRecord(IsamFile* table, int32_t number, UserRecord* user);
bool WriteUserRecord(IsamFile* table, int32_t number, const UserRecord& user);

// ---- waiting mail (MXRPOST) ----------------------------------------------------------

enum class MarkMailResult {
  kMarked,      // bit set and the record written
  kAlreadySet,  // nothing written
  kNotFound,    // no such user (or the position has no entry): left alone
  kReadFailed,  // the lookup or the read failed (IsamStatus tells why): left alone
};

// Tells the user of key (the key of index 1 or 4, UserNameKey) that mail
// waits in the conference at position: finds the user, reads the record and,
// when bit 0x200 of the conference's flag word is clear, sets it and writes
// the record.  The caller holds the table's write lock for the whole step,
// so a lock of another node cannot make the lookup fail and a change another
// node makes between the read and the write cannot be lost.  A failed write
// unlocks the table and is the failure "ALLUSERS: BTree Isam Error" with the
// engine's code.
Result<MarkMailResult> MarkMailWaitingByKey(IsamFile* table, int index, std::string_view key,
                                            uint32_t position);
// The same for a user name.
Result<MarkMailResult> MarkMailWaiting(IsamFile* table, int index, std::string_view name,
                                       uint32_t position);

}  // namespace corvale
