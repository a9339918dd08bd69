// Writes a board's user database, the ALLUSERS table, through the engine:
// one 4870-byte user record per user, with the board's four indexes.
//
// Index set (all keys ascending, as the engine compares them):
//   1  the user's name, last word first, packed: PackNameKey(ReverseName(name), 19);
//      no duplicates.  The suite's lookups by name.
//   2  the record number as a number key (WordToKey); no duplicates.
//   3  the security level name, packed like a name (PackNameKey(level, 19));
//      duplicates allowed.
//   4  the second name (the name itself when none is given), packed like index 1;
//      duplicates allowed.  Lookups of conferences that use the second name index.
// The suite reads only indexes 1 and 4; 2 and 3 are there so that the table
// has the shape of the board's own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/user_record.h"
#include "isam/isam.h"

namespace usergen {

// Runs work with the engine started: a running engine is used as it is,
// otherwise a single-user engine is started and shut down afterwards.  The
// engine's code when it cannot be started, else work's result.
int WithEngine(const std::function<int()>& work);

inline constexpr uint16_t kIndexCount = 4;
inline constexpr int kNameIndex = 1;
inline constexpr int kNumberIndex = 2;
inline constexpr int kLevelIndex = 3;
inline constexpr int kSecondNameIndex = 4;

struct SampleUser {
  std::string name;                        // "John Smith": index 1 key of SMITH JOHN
  std::string second_name;                 // index 4; empty: name
  std::string level;                       // security level name (SECLEVEL.DAT)
  std::vector<uint32_t> access;            // the user's own conference positions
  std::map<uint32_t, uint16_t> flags;      // flag word per conference position
  std::map<uint32_t, uint16_t> last_read;  // last-read pointer per position
  // Filler for every byte the suite does not use, so that tests can see that
  // those bytes come back as they were.
  uint8_t filler = 0;
};

// The users of the sample board (levels NEW USER, NORMAL and SYSOP of the
// builder's SampleBoard): the sysop, John Smith (NORMAL, with his own access
// to conference 5, pointers in several conferences and mail waiting in 0),
// John Q Smith (a second user whose name differs only by the initial) and
// Mary Ann Jones (NEW USER, known as "Annie" in the second name index).
std::vector<SampleUser> SampleUsers();

// The record the user's fields give.
corvale::UserRecord RecordOf(const SampleUser& user);

// Key descriptions of the four indexes.
IsamKeyDescs UserBaseKeys();

// Creates the table base_name (a DOS path or a host path; the engine forms the
// .DAT, .IX and .DIA names from it) holding the users as records 1, 2, ...
// in order.  Starts the engine (single user) for the work when it is not
// running, and shuts it down again.  Returns 0 or the engine's error code.
int WriteUserBase(std::string_view base_name, const std::vector<SampleUser>& users);
// The same with records given whole (the record's level, access, flags and
// pointers as they stand); names give the keys.
int WriteUserBaseRecords(std::string_view base_name,
                         const std::vector<std::pair<SampleUser, corvale::UserRecord>>& users);

// A table of the same index set whose records are record_length bytes (not
// a user database the suite accepts unless record_length is 4870), holding
// one record per name filled with filler bytes.  For tests of damaged boards.
int WriteTableOfLength(std::string_view base_name, int32_t record_length,
                       const std::vector<std::string>& names, uint8_t filler = 0);

// Reads the record of name (index 1) back.  The table is opened read/write:
// after networked stations used it, its side file must be turned back for a
// single-user engine, which a read-only open cannot do.  Returns 0 or the engine's error
// code (10200 when the name is not there).
int ReadUserRecordByName(std::string_view base_name, std::string_view name,
                         corvale::UserRecord* record);

}  // namespace usergen
