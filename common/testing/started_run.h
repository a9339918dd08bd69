// For unit tests of code that may end the run: the tool frame started as
// MXRSYNC's (no arguments, no memory check, so that a started engine may hold
// most of the heap), after which ending the run takes the whole exit handler
// and a FatalError reaches the screen and the log.
#pragma once

#include "common/frame.h"

namespace corvale::testing {

inline void StartRun() {
  static char name[] = "mxrsync";
  static char* argv[] = {name, nullptr};
  StartProgram(ProgramId::kMxrSync, 1, argv);
}

}  // namespace corvale::testing
