// MXRDROP's reading of DOOR.SYS: any bytes, any line ends, any lengths.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/text_file.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/scratch.h"
#include "infotools/mxrdrop/door_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvale;
  // Built once and reused by every run, since the scratch path does not change.
  static const std::string path = fuzz::ScratchPath("DOOR.SYS");
  fuzz::WriteScratchFile("DOOR.SYS", std::span<const uint8_t>(data, size));
  TextReader door;
  if (door.Open(path) != 0) fuzz::Broken("cannot open the scratch DOOR.SYS");
  mxrdrop::DoorFacts facts;
  // The reader must get through any bytes without a failing result.
  if (mxrdrop::ReadDoorFacts(door, &facts) != 0) fuzz::Broken("a read of a whole file failed");
  const auto lines = mxrdrop::AnswerLines(facts);
  // The longest length allowed for each answer line, in order.
  const size_t limits[] = {25, 6, 1, 6, 6};
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].size() > limits[i]) fuzz::Broken("an answer line longer than its field");
  }
  door.Close();
  return 0;
}
