// MXRDROP: picks the caller's data out of the door drop file DOOR.SYS and
// writes it, in a fixed order, into MXRDROP.TXT.
#include <string>
#include <string_view>

#include "common/frame.h"
#include "common/text_file.h"
#include "common/text_utils.h"

namespace {

constexpr std::string_view kDoorName = "DOOR.SYS";
constexpr std::string_view kAnswerName = "MXRDROP.TXT";

// Lines of DOOR.SYS that are used, and how many characters of each are kept.
constexpr int kPortLine = 1;
constexpr int kRateLine = 2;
constexpr int kLockedRateLine = 5;
constexpr int kNameLine = 10;
constexpr int kSecondsLine = 18;
constexpr int kLastLine = kSecondsLine;

size_t CharactersKept(int line) {
  switch (line) {
    case kPortLine: return 5;
    case kRateLine: return 6;
    case kLockedRateLine: return 6;
    case kNameLine: return 25;
    case kSecondsLine: return 6;
    default: return 0;
  }
}

int ConvertDoorFile() {
  corvale::TextReader door;
  corvale::CheckDosResult(door.Open(kDoorName), kDoorName);
  door.SetOpenFlag(kDoorName);

  corvale::TextWriter answer;
  corvale::CheckDosResult(answer.Create(kAnswerName), kAnswerName);
  answer.SetOpenFlag(kAnswerName);

  std::string values[kLastLine + 1];
  for (int line = 1; line <= kLastLine; ++line) {
    if (const size_t kept = CharactersKept(line); kept > 0) {
      corvale::CheckDosResult(door.ReadLineStart(kept, &values[line]), kDoorName);
    }
    corvale::CheckDosResult(door.SkipLine(), kDoorName);
  }

  // The port digit of "COMn:"; a shorter first line gives the character 0.
  const std::string port =
      values[kPortLine].size() >= 4 ? values[kPortLine].substr(3, 1) : std::string(1, '\0');

  const std::string lines[] = {
      corvale::UpperCaseText(values[kNameLine]),
      values[kRateLine],
      port,
      values[kLockedRateLine],
      values[kSecondsLine],
  };
  for (const std::string& text : lines) {
    corvale::CheckDosResult(answer.WriteLine(text), kAnswerName);
  }
  // Written out and closed before the run reports success.
  corvale::CheckDosResult(answer.Close(), kAnswerName);
  door.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  corvale::RunProgram(corvale::ProgramId::kMxrDrop, argc, argv, ConvertDoorFile);
}
