// The current Env and what is derived from it.
#include "platform/env.h"

namespace platform {
namespace {
Env* current_env = nullptr;
}  // namespace

Env& CurrentEnv() { return current_env != nullptr ? *current_env : HostEnv(); }

void SetEnv(Env* env) { current_env = env; }

uint32_t MillisecondsSinceMidnight() {
  LocalTime t = CurrentEnv().Now();
  return static_cast<uint32_t>((t.hour * 3600 + t.minute * 60 + t.second) * 1000 +
                               t.hundredths * 10);
}

}  // namespace platform
