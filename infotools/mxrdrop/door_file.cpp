#include "infotools/mxrdrop/door_file.h"

#include "common/text_utils.h"

namespace mxrdrop {
namespace {

constexpr int kLastLine = 18;

// Where line n's kept characters go (nothing for lines not used).
std::string* FieldOf(DoorFacts* facts, int line, size_t* kept) {
  switch (line) {
    case 1:
      *kept = 5;
      return &facts->port_line;
    case 2:
      *kept = 6;
      return &facts->rate;
    case 5:
      *kept = 6;
      return &facts->locked_rate;
    case 10:
      *kept = 25;
      return &facts->caller;
    case 18:
      *kept = 6;
      return &facts->seconds_left;
    default:
      return nullptr;
  }
}

}  // namespace

int ReadDoorFacts(corvale::TextReader& door, DoorFacts* facts) {
  for (int line = 1; line <= kLastLine; ++line) {
    size_t kept = 0;
    if (std::string* field = FieldOf(facts, line, &kept)) {
      if (int result = door.ReadLineStart(kept, field); result != 0) return result;
    }
    if (int result = door.SkipLine(); result != 0) return result;
  }
  return 0;
}

std::array<std::string, 5> AnswerLines(const DoorFacts& facts) {
  // The port digit of "COMn:"; a shorter first line gives the character 0.
  const std::string port =
      facts.port_line.size() >= 4 ? facts.port_line.substr(3, 1) : std::string(1, '\0');
  return {corvale::UpperCaseText(facts.caller), facts.rate, port, facts.locked_rate,
          facts.seconds_left};
}

}  // namespace mxrdrop
