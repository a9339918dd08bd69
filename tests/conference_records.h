// Conference records of the sample boards the program tests build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "tools/boardgen/boardgen.h"

namespace boardtest {

// A conference record of a board spec: highest set gives it a message base.
inline boardgen::Conference Conf(uint32_t position, std::string name, std::string dir = "MSGS\\",
                                 std::optional<uint16_t> highest = std::nullopt) {
  boardgen::Conference c;
  c.position = position;
  c.name = std::move(name);
  c.message_dir = std::move(dir);
  c.highest = highest;
  return c;
}

}  // namespace boardtest
