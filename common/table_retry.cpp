/*
 * Runs engine operations in a retry loop whose waits are safe points, and builds the table opens
 * and lock takes on it, turning a final failure into a soft failure with fixed report lines. Each
 * wrapper passes a lambda that leaves its outcome in IsamStatus and reads IsamStatus right after
 * the loop, so nothing in between may change it.
 */
#include "common/table_retry.h"

#include "common/board.h"
#include "common/stop_request.h"
#include "common/text_utils.h"
#include "isam/isam.h"
#include "isam/maintenance.h"
#include "platform/env.h"

namespace corvale {

namespace {

constexpr int kBusy = 2;
constexpr size_t kMaxLabel = 12;

Status Wait(const RetryRule& rule) {
  return SafePointWait(rule.wait_ms + platform::CurrentEnv().Random(rule.wait_random_ms));
}

}  // namespace

// Worked through kOpenRetry on a missing table: attempts 1 to 3 each fail and wait 200..399 ms,
// and the third stops the loop, returning 3. Under kLockRetry a non-busy failure ends after one
// attempt with no wait, while a busy one waits 500..999 ms and retries up to 1000 times.
Result<int> RetryTableOperation(const std::function<void()>& attempt, const RetryRule& rule) {
  int attempts = 0;
  for (;;) {
    attempt();
    ++attempts;
    const bool ok = IsamStatus.IsamOK;
    const int failure_class = ok ? 0 : IsamFailureClass();
    // The outcome must survive the wait: it is what the caller reports.
    const IsamStatusRecord outcome = IsamStatus;
    if (!ok && (rule.wait_after_any_failure || failure_class == kBusy)) {
      CORVALE_RETURN_IF_FAILED(Wait(rule));
    }
    IsamStatus = outcome;
    if (ok) break;
    if (failure_class != kBusy && attempts >= rule.hard_failure_attempts) break;
    if (attempts >= kTableAttempts) break;
  }
  return attempts;
}

// ---- opens -------------------------------------------------------------------------

std::string OpenFailureLine(int code, std::string_view name) {
  std::string line = "  Error " + NumberText(code, 6) + " opening ";
  line += name;
  return line;
}

// A file whose attributes cannot be read, a missing one included, is skipped and left for the open
// to report.
Status RefuseTableFilesThatAreNoFiles(std::string_view table_name) {
  const isam::TableFileNames names = isam::TableFileNamesOf(table_name);
  for (const std::string& file : {names.data, names.index}) {
    uint16_t attributes = 0;
    if (platform::CurrentEnv().GetAttributes(file, &attributes) != platform::kDosOk) continue;
    if ((attributes & platform::kAttrDirectory) != 0) {
      return Failure::Fatal(file + " is a directory, not a table file.",
                            platform::kDosAccessDenied);
    }
    if ((attributes & platform::kAttrDevice) != 0) {
      return Failure::Fatal(file + " is a device or pipe, not a table file.",
                            platform::kDosAccessDenied);
    }
  }
  return {};
}

Status OpenTableWithRetry(IsamFile** table, std::string_view name, bool save_mode) {
  CORVALE_RETURN_IF_FAILED(RefuseTableFilesThatAreNoFiles(name));
  // Shared access is asked for on any networked board, where other nodes open the same table.
  const bool shared = Board().network_kind != 0;
  CORVALE_RETURN_IF_FAILED(RetryTableOperation(
      [&] {
        IsamOpenTable(table, name, /*read_only=*/false, /*no_locking=*/false, save_mode, shared);
      },
      kOpenRetry));
  if (IsamStatus.IsamOK) return {};
  const int code = IsamStatus.IsamError;
  const std::string first = OpenFailureLine(code, name);
  const std::string second(kOpenFailureSecondLine);
  return Failure::Soft(code, {first, second}, {first, second});
}

// ---- locks -------------------------------------------------------------------------

std::string LockFailureLine(std::string_view label, int code) {
  // The label is cut to 12 characters before the code: label "ALLUSERS: " with code 9 gives
  // "ALLUSERS: 9:  BTree Isam Error".
  std::string line(label.substr(0, kMaxLabel));
  line += std::to_string(code);
  line += ":  BTree Isam Error";
  return line;
}

namespace {

Failure LockFailure(std::string_view label) {
  const int code = IsamStatus.IsamError;
  const std::string line = LockFailureLine(label, code);
  return Failure::Soft(code, {line}, {"  " + line});
}

}  // namespace

Result<LockContinuity> LockTableForUpdate(std::string_view label, IsamFile* table) {
  LockContinuity continuity = LockContinuity::kKept;
  CORVALE_RETURN_IF_FAILED(RetryTableOperation(
      [&] {
        IsamLockWrite(table);
        if (IsamStatus.IsamOK || IsamFailureClass() != kBusy) return;
        // A refused conversion keeps this station's read lock, and with it the
        // area every other converter waits for: two stations converting at once
        // would wait for each other without end.  The read lock is given up
        // before the wait; the next attempt starts from unlocked.
        const IsamStatusRecord refused = IsamStatus;
        // The busy refusal is put back after the read-lock query and after the unlock, so the loop
        // waits and retries on it rather than on their outcomes.
        if (!IsamHasReadLock(table)) {
          IsamStatus = refused;
          return;
        }
        IsamUnlock(table);
        if (!IsamStatus.IsamOK) return;  // reported as the outcome
        // Once set, kReadLockGivenUp stays even when a later attempt succeeds, so the caller knows
        // to read again.
        continuity = LockContinuity::kReadLockGivenUp;
        IsamStatus = refused;
      },
      kLockRetry));
  if (!IsamStatus.IsamOK) return LockFailure(label);
  return continuity;
}

Status LockTableForReading(std::string_view label, IsamFile* table) {
  CORVALE_RETURN_IF_FAILED(RetryTableOperation([&] { IsamLockRead(table); }, kLockRetry));
  if (!IsamStatus.IsamOK) return LockFailure(label);
  return {};
}

}  // namespace corvale
