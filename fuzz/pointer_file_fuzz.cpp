// MXRPTRS's reading of a pointer file: every number in range or refused,
// and the reader always reaches the end.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_input.h"
#include "fuzz/scratch.h"
#include "usertools/mxrptrs/pointer_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = corvale::fuzz::ScratchPath("POINTERS.TXT");
  corvale::fuzz::WriteScratchFile("POINTERS.TXT", std::span<const uint8_t>(data, size));
  mxrptrs::PointerFileReader reader;
  if (reader.Open(path) != 0) corvale::fuzz::Broken("cannot open the scratch pointer file");
  // The programs read one number per conference: at most 1000.  Beyond the
  // numbers of the file the reader gives 0 for ever.
  for (int i = 0; i < 1000; ++i) {
    int64_t value = -2;
    const int result = reader.NextNumber(&value);
    if (result != 0) break;
    if (value < mxrptrs::kLowestValue || value > mxrptrs::kHighestValue) {
      corvale::fuzz::Broken("a number out of range was accepted");
    }
  }
  reader.Close();
  return 0;
}
