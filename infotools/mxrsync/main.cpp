// MXRSYNC: rebuilds the network marker file from the message bases as they
// are now: both marks of a defined conference become its highest message
// number + 1 (1 when it has no base); every other entry is "not set".
#include <cstdint>
#include <string>

#include "common/board.h"
#include "common/conference_dir.h"
#include "common/frame.h"
#include "common/program_arguments.h"
#include "msgbase/marker_file.h"
#include "msgbase/message_base_files.h"

namespace {

// The marks of the conference a directory record defines.
corvale::MarkEntry MarksOf(const corvale::ConferenceRecord& record) {
  // A number beyond three digits names no base the suite can reach: leave the
  // entry "not set" rather than claim the conference is empty.
  if (record.number > corvale::kHighestConference) return {};
  // The directory is resolved as every other program resolves it, so the base
  // read here is the one the import and export programs use.
  const std::string dir = corvale::Require(corvale::ResolveBoardDir(record.message_dir));
  const std::string data_file =
      corvale::MessageDataFileName(corvale::MessageBaseName(dir, record.number));
  corvale::MessageStatusRecord status;
  const uint16_t highest = corvale::Require(corvale::ReadStatusRecordDirect(data_file, &status))
                               ? status.HighestNumber()
                               : 0;
  const uint16_t mark = corvale::MarkAfter(highest);
  return {mark, mark};
}

int ResetMarks() {
  corvale::NetworkMarkerFile marker;
  corvale::Require(marker.OpenOrCreate(corvale::Require(corvale::NetworkCharacter())));

  corvale::Require(corvale::LocateBoard());

  corvale::MarkTable table;  // every entry "not set"
  corvale::ConferenceDirectoryReader directory;
  corvale::Require(directory.Open());
  corvale::ConferenceRecord record;
  // Records past position 999 have no entry in the marker file.
  while (directory.next_position() < corvale::marks::kEntryCount) {
    const uint32_t position = directory.next_position();
    if (!corvale::Require(directory.Next(&record))) break;
    if (!record.name.empty()) table[position] = MarksOf(record);
  }

  corvale::Require(marker.WriteAllEntries(table));
  corvale::Require(marker.Close());
  corvale::Require(directory.Close());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  corvale::RunProgram(corvale::ProgramId::kMxrSync, argc, argv, ResetMarks);
}
