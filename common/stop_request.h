// A request to end the run (SIGTERM or SIGHUP) as code below the tool frame
// meets it at its safe points: a safe point gives the request's failure, and
// the program ends the run with it (the frame's CheckForTermination does both
// at once).  Once the exit handler runs, requests are left to it.
#pragma once

#include <cstdint>

#include "common/failure.h"

namespace corvale {

// The exit handler is running (or no longer): safe points then let the run go on.
void SetRunEnding(bool ending);
bool RunEnding();

// A safe point: the failure of a pending termination request ("Terminated
// by SIGTERM." or SIGHUP, 255), or nothing.
Status SafePoint();

// A wait of milliseconds with a safe point before and after it.
Status SafePointWait(uint32_t milliseconds);

}  // namespace corvale
