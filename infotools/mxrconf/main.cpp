// MXRCONF: lists the board's conferences, three lines each (number, first 15
// characters of the name, characters 16 to 25), in the order of CONFDESC.DAT.
#include <cstdint>
#include <string>

#include "common/board.h"
#include "common/conference_dir.h"
#include "common/frame.h"
#include "common/text_file.h"

namespace {

constexpr size_t kFirstLinePart = 15;
constexpr size_t kSecondLinePart = 10;
constexpr size_t kAnswerBufferSize = 32000;

int ListConferences() {
  const std::string answer_name(corvale::Argument(1));
  // A long list still goes out in a few large writes.
  corvale::TextWriter answer(kAnswerBufferSize);
  corvale::CheckDosResult(answer.Create(answer_name), answer_name);
  answer.SetOpenFlag(answer_name);

  corvale::Require(corvale::LocateBoard());

  corvale::ConferenceDirectoryReader directory;
  corvale::Require(directory.Open());
  corvale::ConferenceRecord record;
  while (corvale::Require(directory.Next(&record))) {
    if (record.name.empty()) continue;
    const std::string& name = record.name;
    const std::string first = name.substr(0, kFirstLinePart);
    const std::string second =
        name.size() > kFirstLinePart ? name.substr(kFirstLinePart, kSecondLinePart) : "";
    corvale::CheckDosResult(answer.WriteLine(std::to_string(record.number)), answer_name);
    corvale::CheckDosResult(answer.WriteLine(first), answer_name);
    corvale::CheckDosResult(answer.WriteLine(second), answer_name);
  }
  // A full disk shows only when the buffer goes out: close before reporting success.
  corvale::CheckDosResult(answer.Close(), answer_name);
  corvale::Require(directory.Close());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  corvale::RunProgram(corvale::ProgramId::kMxrConf, argc, argv, ListConferences);
}
