// A byte source that hands out at most a given number of bytes a read, as a
// pipe or a slow network share may: the interchange reader must take the
// same blocks from it as from the whole input.  For tests and fuzzing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "msgbase/interchange_io.h"

namespace corvale::testing {

class ChunkedSource : public ByteSource {
 public:
  ChunkedSource(std::string_view bytes, size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  int ReadAt(uint32_t offset, std::span<uint8_t> into, uint32_t* done, bool* at_end) override {
    MemoryByteSource whole(bytes_);
    return whole.ReadAt(offset, into.first(std::min(into.size(), chunk_)), done, at_end);
  }

 private:
  std::string_view bytes_;
  size_t chunk_;
};

}  // namespace corvale::testing
