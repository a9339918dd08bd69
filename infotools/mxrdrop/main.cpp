// MXRDROP: picks the caller's data out of the door drop file DOOR.SYS and
// writes it, in a fixed order, into MXRDROP.TXT.
#include <string>
#include <string_view>

#include "common/frame.h"
#include "common/text_file.h"
#include "infotools/mxrdrop/door_file.h"

namespace {

constexpr std::string_view kDoorName = "DOOR.SYS";
constexpr std::string_view kAnswerName = "MXRDROP.TXT";

int ConvertDoorFile() {
  corvale::TextReader door;
  corvale::CheckDosResult(door.Open(kDoorName), kDoorName);
  door.SetOpenFlag(kDoorName);

  corvale::TextWriter answer;
  corvale::CheckDosResult(answer.Create(kAnswerName), kAnswerName);
  answer.SetOpenFlag(kAnswerName);

  mxrdrop::DoorFacts facts;
  corvale::CheckDosResult(mxrdrop::ReadDoorFacts(door, &facts), kDoorName);
  for (const std::string& text : mxrdrop::AnswerLines(facts)) {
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
