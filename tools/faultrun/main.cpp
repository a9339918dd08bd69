// faultrun: runs a program of the suite in this process with every file call
// going through a FaultEnv, so that the program tests can inject an I/O error
// or a full disk at any point of a real run.
//
//   faultpost ARGUMENT...        (mxrpost's own arguments)
//   faultpull ARGUMENT...        (mxrpull's)
//   faultmark ARGUMENT...        (mxrmark's)
//   faultisamtool ARGUMENT...    (isamtool's: the repair under faults)
//
// Environment:
//   FAULTRUN_CALL=N  FAULTRUN_RESULT=R   the Nth file call fails with DOS result R
//   FAULTRUN_FULL=N                      the disk is full from the Nth write on
//   FAULTRUN_POWER_CUT=N[:SEED]          the power goes at the Nth write or
//                                        commit: the files keep what was
//                                        committed and, with SEED, a random
//                                        choice of the later writes (some torn)
//   FAULTRUN_REFUSE_LOCKS=TEXT           every region lock on a path holding
//                                        TEXT is refused (waits do not sleep)
//   FAULTRUN_PAUSE_OPEN=TEXT             the process stops itself (SIGSTOP)
//                                        before it first opens a file whose
//                                        path holds TEXT; a test lets another
//                                        station work, then sends SIGCONT
//   FAULTRUN_PAUSE_WRITE=TEXT            the same before its first write to
//                                        such a file (instead of the above)
// When the fault strikes, "faultrun: struck operation OP on PATH" goes to
// standard error (OP: platform::EnvOp's number); a
// run without that line never reached the Nth call.  A run that takes more
// than a minute is ended by SIGALRM.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/env.h"
#include "platform/fault_env.h"

int ProgramMain(int argc, char** argv);

namespace {

uint32_t Number(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? 0 : static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
  alarm(60);
  static platform::FaultEnv env;
  if (const uint32_t call = Number("FAULTRUN_CALL"); call > 0) {
    env.FailFileCall(call, static_cast<int>(Number("FAULTRUN_RESULT")));
  }
  if (const uint32_t write = Number("FAULTRUN_FULL"); write > 0) env.FillDiskAtWrite(write);
  if (const uint32_t cut = Number("FAULTRUN_POWER_CUT"); cut > 0) {
    const char* text = std::getenv("FAULTRUN_POWER_CUT");
    const char* seed = std::strchr(text, ':');
    env.TrackCommits();
    env.CutPowerAt(cut, seed == nullptr ? platform::FaultEnv::KeepNone()
                                        : platform::FaultEnv::KeepRandomly(static_cast<uint32_t>(
                                              std::strtoul(seed + 1, nullptr, 10))));
  }
  if (const char* text = std::getenv("FAULTRUN_REFUSE_LOCKS"); text != nullptr && *text != '\0') {
    env.RefuseLocks(text);
  }
  const std::pair<const char*, platform::EnvOp> pauses[] = {
      {"FAULTRUN_PAUSE_OPEN", platform::EnvOp::kOpen},
      {"FAULTRUN_PAUSE_WRITE", platform::EnvOp::kWrite}};
  for (const auto& [variable, op] : pauses) {
    if (const char* text = std::getenv(variable); text != nullptr && *text != '\0') {
      env.PauseAt(op, text, [] { raise(SIGSTOP); });
    }
  }
  env.OnStrike([](platform::EnvOp op, std::string_view path) {
    std::fprintf(stderr, "faultrun: struck operation %d on %.*s\n", static_cast<int>(op),
                 static_cast<int>(path.size()), path.data());
    std::fflush(stderr);
  });
  platform::SetEnv(&env);
  return ProgramMain(argc, argv);
}
