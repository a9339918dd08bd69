// Opening tables and taking their locks with retries.
//
// On a networked board every node uses the message bases and the user
// database at once, so an open or a lock may be refused for a while.  These
// wrappers retry with a fixed wait plus a pseudo-random part (both from the
// platform Env, so tests run them on a clock that does not sleep) and, when
// the retries are used up, return a soft failure reporting it in one fixed
// way: a board that stays busy is not an error of the run.
//
// All of them need the engine started (SelectNodeId).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/failure.h"

struct IsamFile;

namespace corvale {

inline constexpr int kTableAttempts = 1000;  // most attempts of any retry loop
// A failure that is not "busy" (a missing table, say) is still tried this
// often before an open gives up.
inline constexpr int kOpenHardFailureAttempts = 3;

// When and how long a retry loop waits.
struct RetryRule {
  uint32_t wait_ms;             // fixed part of a wait
  uint32_t wait_random_ms;      // plus a pseudo-random 0..wait_random_ms-1
  bool wait_after_any_failure;  // false: only after a busy failure (class 2)
  int hard_failure_attempts;    // a non-busy failure stops the loop from this attempt on
};

// OpenTableWithRetry: 200 + 0..199 ms after every failed attempt.
inline constexpr RetryRule kOpenRetry{200, 200, true, kOpenHardFailureAttempts};
// OpenUserBase: 200 + 0..199 ms after a busy failure only.
inline constexpr RetryRule kUserBaseOpenRetry{200, 200, false, kOpenHardFailureAttempts};
// LockTableForUpdate and LockTableForReading: 500 + 0..499 ms after a busy
// failure; any other outcome ends the loop at once.
inline constexpr RetryRule kLockRetry{500, 500, false, 1};

// Runs attempt (one engine operation that leaves its outcome in IsamStatus)
// until it succeeds, fails for good under rule, or kTableAttempts attempts
// were made.  Its waits are safe points (SafePointWait): a termination
// request ends the loop with its failure.  Returns the number of attempts;
// IsamStatus holds the outcome of the last one.
Result<int> RetryTableOperation(const std::function<void()>& attempt, const RetryRule& rule);

// ---- opens -----------------------------------------------------------------------

// Opens table name (a base name, used whole) read/write, shared
// exactly when the board's network kind is not 0.  When it cannot be opened:
// the soft failure with the engine's code that shows and logs the two
// OpenFailureLines.
Status OpenTableWithRetry(IsamFile** table, std::string_view name, bool save_mode = false);

// The two report lines of a failed open:
//   "  Error " + code right-aligned in 6 + " opening " + name
//   "  BTree Isam Error."
std::string OpenFailureLine(int code, std::string_view name);
inline constexpr std::string_view kOpenFailureSecondLine = "  BTree Isam Error.";

// A directory (or a device, pipe or socket) where a data or index file of
// table_name belongs is a fatal failure ("<file> is a directory, not a table
// file." or "<file> is a device or pipe, not a table file.", 5): it is no
// busy file, and waiting for it would not help.  The open wrappers call it.
Status RefuseTableFilesThatAreNoFiles(std::string_view table_name);

// ---- locks ------------------------------------------------------------------------
//
// Never wait for a write lock while holding a read lock on the same table:
// LockTableForUpdate gives the read lock up when the conversion is refused.

enum class LockContinuity {
  kKept,             // no read lock was given up on the way
  kReadLockGivenUp,  // the read lock held at the call was released while
                     // waiting: what was read under it must be read again
};

// Takes the table's write lock with retries.  When it cannot be had: the
// soft failure with the engine's code that shows LockFailureLine and logs it
// indented by two.  label names the table: "MSG007: ", "ALLUSERS: " (at most
// 12 characters are used).  A read lock held at the call is converted; when
// the conversion is refused, the read lock is released before the wait and
// the next attempts take the write lock from unlocked (another station may
// change the table in between).
Result<LockContinuity> LockTableForUpdate(std::string_view label, IsamFile* table);
// The read-lock form, with the same retries and failure.
Status LockTableForReading(std::string_view label, IsamFile* table);

// label + code in decimal + ":  BTree Isam Error"
std::string LockFailureLine(std::string_view label, int code);

}  // namespace corvale
