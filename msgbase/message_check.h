// Consistency of a message base beyond the engine's structural check: every
// live message keyed exactly as its header requires, the status record in
// agreement with the indexes, every text whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {

struct MessageProblem {
  uint16_t number = 0;  // message number (0 when the problem names none)
  int32_t record = 0;   // first section concerned (0 when none)
  std::string text;
};

struct MessageCheckResult {
  bool opened = false;  // false: the table could not be read (code below)
  int engine_error = 0;
  std::string open_detail;
  bool board_is_35 = true;  // index 4's form as found in the index file
  uint32_t messages = 0;    // live messages found
  uint16_t lowest = 0;      // lowest and highest message number found (0: none)
  uint16_t highest = 0;
  std::vector<MessageProblem> problems;
  bool Clean() const { return opened && problems.empty(); }
};

// Checks the message base of base_name (no extension) read-only, without the
// engine's locks: run it on a base nobody is changing.  The engine's
// structural check (IsamCheckTable) comes first and its lines are listed as
// problems without a number; then every message is checked.  Index 4's form
// is taken from its key length (21: subject, 4: reference).  Damaged files
// give problems, never a read outside them.
MessageCheckResult CheckMessageBase(std::string_view base_name);

}  // namespace corvale
