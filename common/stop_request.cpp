/*
 * Holds the run-ending flag and turns a pending termination signal into its failure at each safe
 * point; while the flag is set, safe points never fail.
 */
#include "common/stop_request.h"

#include "platform/env.h"
#include "platform/process.h"

namespace corvale {

namespace {
bool g_run_ending = false;
}  // namespace

void SetRunEnding(bool ending) { g_run_ending = ending; }
bool RunEnding() { return g_run_ending; }

Status SafePoint() {
  if (g_run_ending) return {};
  const int signal = platform::TerminationSignal();
  if (signal == 0) return {};
  return TerminationFailure(signal);
}

Status SafePointWait(uint32_t milliseconds) {
  CORVALE_RETURN_IF_FAILED(SafePoint());
  platform::CurrentEnv().SleepMs(milliseconds);
  return SafePoint();
}

}  // namespace corvale
