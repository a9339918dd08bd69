// `isamtool apply`: runs engine operations read one a line and answers each.
#pragma once

#include <istream>
#include <string>

namespace isamtool {

struct ApplyOptions {
  int net_kind = 0;  // network kind for the engine's start-up
  int station = 0;   // station number (kind 2), 0: leave the engine's default
};

// Starts the engine, runs every line of `in` against table `name`, prints one
// result line per operation, closes what is still open and shuts the engine
// down.  Returns the exit code: 0, or 2 when the engine cannot be started.
int RunApply(const std::string& name, const ApplyOptions& options, std::istream& in);

}  // namespace isamtool
