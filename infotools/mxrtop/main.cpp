// MXRTOP: writes the highest message number of one conference into a
// one-line answer file.  The status record is read straight from the base's
// data file: no engine, no lock, so the answer never waits for other nodes.
#include <cstdint>
#include <string>

#include "common/board.h"
#include "common/conference_dir.h"
#include "common/frame.h"
#include "common/program_arguments.h"
#include "common/text_file.h"
#include "msgbase/message_base_files.h"

namespace {

int AnswerHighestNumber() {
  const uint16_t n = corvale::Require(corvale::ConferenceArgument());

  const std::string answer_name(corvale::Argument(2));
  corvale::TextWriter answer;
  corvale::CheckDosResult(answer.Create(answer_name), answer_name);
  answer.SetOpenFlag(answer_name);

  corvale::Require(corvale::LocateBoard());
  const corvale::ConferenceSettings settings =
      corvale::Require(corvale::LookupConference(n, corvale::LineLimitSource::kConferenceOnly));

  const std::string data_file =
      corvale::MessageDataFileName(corvale::MessageBaseName(settings.message_dir, n));
  corvale::MessageStatusRecord status;
  const uint16_t highest = corvale::Require(corvale::ReadStatusRecordDirect(data_file, &status))
                               ? status.HighestNumber()
                               : 0;

  corvale::CheckDosResult(answer.WriteLine(std::to_string(highest)), answer_name);
  // A full disk shows only when the buffer goes out: close before reporting success.
  corvale::CheckDosResult(answer.Close(), answer_name);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  corvale::RunProgram(corvale::ProgramId::kMxrTop, argc, argv, AnswerHighestNumber);
}
