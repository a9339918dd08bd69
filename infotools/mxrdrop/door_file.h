// The lines of DOOR.SYS that MXRDROP passes on, and MXRDROP.TXT's lines made
// of them.
#pragma once

#include <array>
#include <string>

#include "common/text_file.h"

namespace mxrdrop {

struct DoorFacts {
  std::string port_line;     // line 1, at most 5 characters ("COM1:")
  std::string rate;          // line 2, at most 6
  std::string locked_rate;   // line 5, at most 6
  std::string caller;        // line 10, at most 25
  std::string seconds_left;  // line 18, at most 6
};

// Reads the first 18 lines of an open DOOR.SYS (lines may be missing or of
// any length).  A DOS result of the first failed read.
int ReadDoorFacts(corvale::TextReader& door, DoorFacts* facts);

// MXRDROP.TXT: the caller in capitals, the rate, the port digit, the locked
// rate and the seconds left.
std::array<std::string, 5> AnswerLines(const DoorFacts& facts);

}  // namespace mxrdrop
