// MXRPOST: imports an interchange file into a conference's message base.
//
// Every message is numbered and stored under the base's write lock; keys are
// added fifty messages at a time, and whatever way the run ends the exit work
// keys what is still waiting and makes the status record true again, so no
// stored message stays invisible.
#include <cstdint>
#include <optional>
#include <string>

#include "common/board.h"
#include "common/conference_dir.h"
#include "common/frame.h"
#include "common/node_identity.h"
#include "common/table_retry.h"
#include "common/text_file.h"
#include "common/text_utils.h"
#include "import/message_import.h"
#include "import/message_split.h"
#include "isam/isam.h"
#include "msgbase/interchange_io.h"
#include "msgbase/interchange_reader.h"
#include "msgbase/marker_file.h"
#include "msgbase/message_base.h"

namespace {

constexpr int64_t kHighestConference = 999;
constexpr std::string_view kNetworkSwitch = "/NETWORK";

// What the exit work needs, alive until the process ends.
struct ImportRun {
  std::optional<corvale::MessageBase> base;
  std::optional<corvale::MessageImport> import;
};
ImportRun g_run;

// The renumbering file gets the shift only when one arose (network mode) and
// the third argument names a file.  Its failures are not reported: the import
// itself is done.
void WriteRenumberFile(uint16_t shift) {
  if (shift == 0 || corvale::ArgumentCount() < 3 || corvale::Argument(3) == kNetworkSwitch) return;
  corvale::TextWriter file;
  if (file.Create(corvale::Argument(3)) != 0) return;
  file.WriteLine(std::to_string(shift));
  file.Close();
}

void CompleteImport() {
  if (!g_run.import) return;
  if (corvale::EngineStarted()) g_run.import->Complete();
  WriteRenumberFile(g_run.import->number_shift());
}

int ImportMessages() {
  corvale::SetCompletionWork(CompleteImport);

  int64_t conference = 0;
  if (!corvale::ParseWholeNumber(corvale::Argument(1), &conference) || conference < 0 ||
      conference > kHighestConference) {
    corvale::FatalError("Command line parameter #1 is invalid", 255);
  }
  const uint16_t n = static_cast<uint16_t>(conference);

  const std::string input_name(corvale::Argument(2));
  corvale::EnvByteFile input;
  corvale::CheckDosResult(input.OpenReadOnly(input_name), input_name);
  input.SetOpenFlag(input_name);

  corvale::LocateBoard();

  const bool network =
      corvale::Argument(3) == kNetworkSwitch || corvale::Argument(4) == kNetworkSwitch;
  corvale::NetworkMarkerFile marker_file;
  corvale::NetworkImport network_state;
  if (network) {
    network_state.network = corvale::NetworkCharacter();
    marker_file.OpenOrCreate(network_state.network);
    network_state.marks = marker_file.ReadEntry(n);
  }

  const corvale::ConferenceSettings settings = corvale::LookupConference(n);
  corvale::SelectNodeId();

  corvale::MessageBase& base =
      g_run.base.emplace(settings.message_dir, n, corvale::Board().is_35);
  base.CreateIfMissing(corvale::NodeNumber());
  std::string units;
  if (platform::CurrentEnv().GetEnv("MXRPOST_UNITS", &units) && units == "1") base.UseUnitsOfWork();
  base.Open();
  corvale::MessageImport& import =
      g_run.import.emplace(base, n, settings, network ? &network_state : nullptr);

  // The import loop.
  import.Begin();
  corvale::MessageSplitter splitter(settings.line_limit, import);
  corvale::InterchangeReader reader(input, &splitter);
  corvale::CheckDosResult(reader.Start(), input_name);
  if (reader.Finished()) {
    base.Unlock();
    return 0;  // nothing to read: the marks stay as they are
  }
  while (!reader.Finished()) {
    corvale::CheckForBreak();
    corvale::InterchangeBlock block;
    corvale::BlockStatus status = corvale::BlockStatus::kNone;
    const int result = reader.ReadBlock(&block, &status);
    if (status == corvale::BlockStatus::kMessage && !import.StoreBlock(block)) {
      status = corvale::BlockStatus::kInvalid;
    }
    if (status == corvale::BlockStatus::kInvalid) {
      corvale::WriteCheckedLogEntry({corvale::InvalidMessageLogText(n)});
      corvale::CloseLog();
    }
    corvale::CheckDosResult(result, input_name);
  }
  if (network) {
    import.FinishMarks();
    marker_file.WriteEntry(n, network_state.marks);
  }
  base.Unlock();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  corvale::RunProgram(corvale::ProgramId::kMxrPost, argc, argv, ImportMessages);
}
