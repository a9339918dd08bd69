/*
 * Checks that a command-line argument is a whole number within 0..highest before narrowing it:
 * with highest 999, "1000" or "12a" fails.
 */
#include "common/program_arguments.h"

#include <string>

#include "common/frame.h"
#include "common/text_utils.h"

namespace corvale {

Result<uint16_t> NumberArgument(int index, int64_t highest) {
  int64_t value = 0;
  if (!ParseWholeNumber(Argument(index), &value) || value < 0 || value > highest) {
    return Failure::Fatal("Command line parameter #" + std::to_string(index) + " is invalid", 255);
  }
  return static_cast<uint16_t>(value);
}

}  // namespace corvale
