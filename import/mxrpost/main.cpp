// MXRPOST: imports an interchange file into a conference's message base.
//
// Messages are read fifty at a time and each such batch is numbered, stored,
// keyed and counted under one hold of the base's write lock, as one unit of
// work: other stations and a crash see the base before a batch or after it.
// A record beside the input tells a rerun after a crash where the committed
// batches end, so running the same command again stores nothing twice.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/board.h"
#include "common/conference_dir.h"
#include "common/engine_error.h"
#include "common/frame.h"
#include "common/node_identity.h"
#include "common/program_arguments.h"
#include "common/table_retry.h"
#include "common/text_file.h"
#include "import/import_progress.h"
#include "import/message_import.h"
#include "import/message_split.h"
#include "isam/isam.h"
#include "msgbase/interchange_io.h"
#include "msgbase/interchange_reader.h"
#include "msgbase/marker_file.h"
#include "msgbase/message_base.h"

namespace {

using corvale::kNetworkSwitch;

// What the exit work needs, alive until the process ends.
struct ImportRun {
  std::optional<corvale::MessageBase> base;
  std::optional<corvale::MessageImport> import;
  std::optional<corvale::ImportProgress> progress;
  bool input_done = false;  // the import loop came to the end of the input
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
  const bool engine = corvale::EngineStarted();
  if (engine) g_run.import->Complete();
  // Closed here, before the record goes: a close that fails makes the run
  // fail, and a rerun must then still know what was committed.
  if (g_run.base && g_run.base->is_open()) {
    g_run.base->Close();
    if (!IsamStatus.IsamOK) corvale::FatalError(corvale::kEngineErrorText, IsamStatus.IsamError);
  }
  // Only a run that read its input to the end and whose exit work went
  // through lets the record go, as its very last step: a run killed or
  // failing before that is run again, and the record tells the rerun that
  // everything was committed.
  if (g_run.progress && g_run.input_done) {
    corvale::SetFinalWork([] { return g_run.progress->Remove(); }, g_run.progress->name());
  }
  WriteRenumberFile(g_run.import->number_shift());
  // Last: a failure here is reported but ends the run with its code as it is.
  if (engine) g_run.import->UpdateCounters();
}

// The input seen from offset start on: a rerun resumes there.
class ResumedSource : public corvale::ByteSource {
 public:
  ResumedSource(corvale::ByteSource& input, uint32_t start) : input_(input), start_(start) {}
  int ReadAt(uint32_t offset, std::span<uint8_t> into, uint32_t* done, bool* at_end) override {
    return input_.ReadAt(start_ + offset, into, done, at_end);
  }

 private:
  corvale::ByteSource& input_;
  uint32_t start_;
};

// Units of work are the default; MXRPOST_UNITS=0 turns them off (the plain
// way, without the engine's journal).
bool UnitsWanted() {
  std::string units;
  return !platform::CurrentEnv().GetEnv("MXRPOST_UNITS", &units) || units != "0";
}

// Where this run starts reading: after the batches an interrupted run on the
// same input committed, else at 0.
uint32_t ResumePoint(corvale::ImportProgress& progress, const corvale::ImportProgressRecord& id,
                     corvale::MessageBase& base) {
  const std::optional<corvale::ImportProgressRecord> record = progress.Read();
  if (!record || record->conference != id.conference || !(record->input == id.input)) return 0;
  bool keyed = false;
  if (record->batch_end != 0) {
    const corvale::NumberLookup found = base.FindNumber(record->batch_last);
    if (found == corvale::NumberLookup::kEngineError) {
      corvale::FatalError(corvale::kEngineErrorText, IsamStatus.IsamError);
    }
    keyed = found == corvale::NumberLookup::kKeyed;
  }
  return corvale::ResumeOffset(*record, keyed);
}

// Stores the blocks of the input from resume on; an invalid block is logged
// with its place in the whole file.
void StoreBlocks(corvale::InterchangeReader& reader, corvale::MessageImport& import, uint16_t n,
                 uint32_t resume, uint32_t input_size, const std::string& input_name) {
  while (!reader.Finished()) {
    corvale::CheckForBreak();
    corvale::InterchangeBlock block;
    corvale::BlockStatus status = corvale::BlockStatus::kNone;
    const int result = reader.ReadBlock(&block, &status);
    if (status == corvale::BlockStatus::kMessage && !import.StoreBlock(block)) {
      status = corvale::BlockStatus::kInvalid;
    }
    if (status == corvale::BlockStatus::kInvalid) {
      // Which block, so that a sysop can find it (the offset in the whole file).
      corvale::BlockPlace place = reader.last_block();
      place.offset += resume;
      corvale::WriteCheckedLogEntry(
          {corvale::InvalidMessageLogText(n), corvale::InvalidBlockLogText(place)});
      corvale::CloseLog();
    }
    corvale::CheckDosResult(result, input_name);
    const uint64_t next = resume + reader.position();
    import.BlockDone(static_cast<uint32_t>(std::min<uint64_t>(next, input_size)));
  }
}

int ImportMessages() {
  corvale::SetCompletionWork(CompleteImport);
  // The caller throws its input away on 0: a run that could not store the
  // file's mail must not end with it.
  corvale::SetSoftFailuresFail(true);

  const uint16_t n = corvale::Require(corvale::ConferenceArgument());

  const std::string input_name(corvale::Argument(2));
  corvale::EnvByteFile input;
  corvale::CheckDosResult(input.OpenReadOnly(input_name), input_name);
  input.SetOpenFlag(input_name);
  corvale::ImportProgressRecord identity;
  identity.conference = n;
  corvale::CheckDosResult(corvale::IdentifyInput(input, &identity.input), input_name);

  corvale::Require(corvale::LocateBoard());

  const bool network =
      corvale::Argument(3) == kNetworkSwitch || corvale::Argument(4) == kNetworkSwitch;
  corvale::NetworkMarkerFile marker_file;
  corvale::NetworkImport network_state;
  if (network) {
    network_state.network = corvale::Require(corvale::NetworkCharacter());
    corvale::Require(marker_file.OpenOrCreate(network_state.network));
    network_state.marks = corvale::Require(marker_file.ReadEntry(n));
  }

  const corvale::ConferenceSettings settings = corvale::Require(corvale::LookupConference(n));
  corvale::Require(corvale::SelectNodeId());

  corvale::MessageBase& base = g_run.base.emplace(settings.message_dir, n, corvale::Board().is_35);
  corvale::Require(base.CreateIfMissing(corvale::NodeNumber()));
  if (UnitsWanted()) base.UseUnitsOfWork();
  corvale::Require(base.Open());
  corvale::MessageImport& import =
      g_run.import.emplace(base, n, settings, network ? &network_state : nullptr);

  // On a single-user board a unit's commit puts the tables on the disk; the
  // record that names a batch must be there before it.  The plain way
  // commits no table, so a synced record would order nothing.
  corvale::ImportProgress& progress =
      g_run.progress.emplace(input_name, corvale::Board().network_kind == 0 && UnitsWanted());
  const uint32_t resume = ResumePoint(progress, identity, base);
  if (resume != 0) {
    corvale::WriteCheckedLogEntry({corvale::ResumeLogText(input_name, resume)});
    corvale::CloseLog();
  }
  import.KeepProgress(&progress, identity);
  import.SetInputOffset(resume);

  // The import loop.
  import.Begin();
  corvale::MessageSplitter splitter(settings.line_limit, import);
  ResumedSource source(input, resume);
  corvale::InterchangeReader reader(source, &splitter);
  corvale::CheckDosResult(reader.Start(), input_name);
  if (reader.Finished()) {
    // Nothing (more) to read: the marks stay as they are.
    g_run.input_done = true;
    return 0;
  }
  if (network) import.CheckNewMessages();
  StoreBlocks(reader, import, n, resume, identity.input.size, input_name);
  import.CommitPending();
  if (network) {
    import.FinishMarks();
    corvale::Require(marker_file.WriteEntry(n, network_state.marks));
  }
  g_run.input_done = true;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  corvale::RunProgram(corvale::ProgramId::kMxrPost, argc, argv, ImportMessages);
}
