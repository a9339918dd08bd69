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
#include <string>
#include <string_view>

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

enum class UserBaseFailure {
  kLog,    // MXRPOST: log "  ALLUSERS: BTree Isam Error" + code (5 wide), go on
  kFatal,  // MXRPTRS: FatalError("ALLUSERS: BTree Isam Error", code)
};

// Opens ALLUSERS read/write (shared on a networked board) with the retries of
// the user database: a busy table is tried up to 1000 times, 200 + 0..199 ms
// apart; any other failure ends the retries from the third attempt on.  The
// handle is registered with StopEngine, so it must live until the run ends
// (a global, say).  Returns true when open.  On failure,
// kLog writes its log entry and returns false; kFatal ends the run.
//
// A table whose records are not 4870 bytes is not a user database the suite
// can read or write: it is closed again and reported as a failed open with
// the text kUserRecordSizeText (kLog: in the log after "  "; kFatal: through
// FatalError with code 255).
bool OpenUserBase(IsamFile** table, UserBaseFailure form);

inline constexpr std::string_view kUserRecordSizeText =
    "ALLUSERS: records are not 4870 bytes long.";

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
// ends the run with "ALLUSERS: BTree Isam Error" and the engine's code.
MarkMailResult MarkMailWaitingByKey(IsamFile* table, int index, std::string_view key,
                                    uint32_t position);
// The same for a user name.
MarkMailResult MarkMailWaiting(IsamFile* table, int index, std::string_view name,
                               uint32_t position);

}  // namespace corvale
