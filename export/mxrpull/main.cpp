// MXRPULL: exports the messages of one conference, from a start number on,
// into an interchange file for the mail-network program.
//
// The base is only read, under the read lock, which is given up whenever the
// output buffer goes to disk.  In network mode the marks say where the last
// export ended and what this network delivered itself; the new export mark
// is written only when the whole number index was walked, so a run that
// fails never lets the next export start past unsent messages, and it lies
// past every message the walk sent, also those stored after the status
// record was read at the start.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/board.h"
#include "common/conference_dir.h"
#include "common/frame.h"
#include "common/node_identity.h"
#include "common/program_arguments.h"
#include "common/table_retry.h"
#include "common/text_utils.h"
#include "export/imp_inclusion.h"
#include "export/message_walk.h"
#include "isam/read_ahead.h"
#include "msgbase/interchange_io.h"
#include "msgbase/interchange_writer.h"
#include "msgbase/marker_file.h"
#include "msgbase/message_base.h"

namespace {

using namespace corvale;

// Messages lie in the data file in about the order of their numbers: the walk
// reads it onward, a window at a time.
constexpr uint32_t kReadAheadBytes = 128 * 1024;
// The read lock is given up at every write of the output buffer: a station
// waiting to write waits at most while one buffer's worth of messages is read
// and converted (about 0.2 ms for this size on a current machine, against
// 0.05 ms for the smallest buffer, which would take eight times as many
// lock changes).
constexpr size_t kOutputBytes = 256 * 1024;

// Gives up the read lock while the output goes to disk.
class ReadLockGate : public WriteGate {
 public:
  explicit ReadLockGate(MessageBase& base) : base_(base) {}
  void BeforeWrite() override { base_.Unlock(); }
  void AfterWrite() override { Require(base_.LockForReading()); }

 private:
  MessageBase& base_;
};

// What the exit work needs, alive until the process ends.
struct ExportRun {
  std::string output_name;
  EnvByteFile output;
  std::optional<InterchangeWriter> writer;
  bool output_failed = false;
  std::optional<MessageBase> base;
};
ExportRun g_run;

void CheckOutput(int result) {
  if (result == 0) return;
  g_run.output_failed = true;
  CheckDosResult(result, g_run.output_name);
}

// Whatever way the run ends, what stands in the buffer reaches the file.
void WriteBufferedOutput() {
  if (!g_run.writer || g_run.output_failed) return;
  g_run.writer->set_gate(nullptr);
  CheckOutput(g_run.writer->Flush());
}

uint16_t ParseStartNumber() {
  int64_t value = 0;
  if (!ParseWholeNumber(Argument(2), &value)) {
    FatalError("Command line parameter #2 is invalid", 255);
  }
  return static_cast<uint16_t>(value);  // its low 16 bits
}

int ExportMessages() {
  SetCompletionWork(WriteBufferedOutput);

  const uint16_t n = Require(ConferenceArgument());
  uint16_t start = ParseStartNumber();

  const bool network = ArgumentCount() >= 4 && Argument(4) == kNetworkSwitch;
  NetworkMarkerFile marker_file;
  MarkEntry marks;
  std::array<char, 4> own_tag{};
  if (network) {
    const char network_char = Require(NetworkCharacter());
    Require(marker_file.OpenOrCreate(network_char));
    marks = Require(marker_file.ReadEntry(n));
    own_tag = OriginTagOf(network_char);
    // An ImportMark not set yet (no network import so far) holds nothing back:
    // taken as 65535 it would send nothing while the mark moved past every
    // message, which would then never reach the network.
    if (marks.export_mark < start) {
      start = marks.import_mark == marks::kNotSet ? marks.export_mark
                                                  : std::max(marks.export_mark, marks.import_mark);
    }
  }

  CheckForBreak();

  // From here on the caller always finds an output file.
  g_run.output_name = std::string(Argument(3));
  CheckDosResult(g_run.output.Create(g_run.output_name), g_run.output_name);
  g_run.output.SetOpenFlag(g_run.output_name);
  InterchangeWriter& writer = g_run.writer.emplace(g_run.output, kOutputBytes);

  Require(LocateBoard());
  const ConferenceSettings settings = Require(LookupConference(n));

  MessageStatusRecord status;
  const std::string data_file = MessageDataFileName(MessageBaseName(settings.message_dir, n));
  if (!Require(ReadStatusRecordDirect(data_file, &status))) return 0;  // no base: nothing to export
  const uint16_t highest = status.HighestNumber();
  if ((start == 0 && highest == 0) || (start != 0 && start - 1 == highest)) return 0;

  Require(SelectNodeId());
  MessageBase& base = g_run.base.emplace(settings.message_dir, n, Board().is_35);
  Require(base.Open());
  IsamReadAhead(base.table(), kReadAheadBytes);
  Require(base.LockForReading());
  ReadLockGate gate(base);
  writer.set_gate(&gate);
  ImpInclusion inclusion(settings.message_dir);
  writer.set_inclusion(&inclusion);

  MessageWalk walk(base, writer, n, network ? std::optional(own_tag) : std::nullopt);
  CheckOutput(Require(walk.Run(start)));

  // The output is on disk before the marks say it was sent.
  writer.set_gate(nullptr);
  CheckOutput(writer.Flush());
  if (network) {
    // Messages stored after the status was read and sent all the same are
    // not sent again by the next export.
    marks.export_mark = ExportMarkAfter(highest, walk.highest_written());
    Require(marker_file.WriteEntry(n, marks));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { RunProgram(ProgramId::kMxrPull, argc, argv, ExportMessages); }
