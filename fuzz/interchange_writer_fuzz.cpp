// The export's writing of stored messages, whatever their headers and texts
// hold: the output reads back as one block per message.  (A block may be
// invalid to the reader: a day number 0 is written as year 00, which the
// import refuses; a text whose lines the reader wraps may grow past 12001
// bytes; a long text may run past the bytes the reader has read in.  The
// next block is read all the same.)
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "msgbase/interchange_io.h"
#include "msgbase/interchange_reader.h"
#include "msgbase/interchange_writer.h"
#include "msgbase/message_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvale;
  fuzz::FuzzInput input(data, size);
  MemoryByteSink sink;
  InterchangeWriter writer(sink);
  int written = 0;
  // Each message: a whole stored header, then a text of at most a message's
  // length (TextLength as the header says, cut to what is there).
  while (input.left() >= msghdr::kSize && written < 64) {
    MessageHeader header = DecodeMessageHeader(input.Bytes(msghdr::kSize));
    const auto text = input.Bytes(std::min<size_t>(header.TextLength, kMaxTextLength));
    if (writer.WriteMessage(header, text) != 0) fuzz::Broken("a write to memory failed");
    ++written;
  }
  if (writer.Flush() != 0) fuzz::Broken("a write to memory failed");

  MemoryByteSource source(sink.bytes());
  InterchangeReader reader(source);
  if (reader.Start() != 0) fuzz::Broken("cannot read the output back");
  int read = 0;
  for (size_t blocks = 0; !reader.Finished(); ++blocks) {
    if (blocks > sink.bytes().size() + 1) fuzz::Broken("the reader makes no progress");
    InterchangeBlock block;
    BlockStatus status = BlockStatus::kNone;
    if (reader.ReadBlock(&block, &status) != 0) fuzz::Broken("cannot read the output back");
    if (status != BlockStatus::kNone) ++read;
  }
  if (read != written) fuzz::Broken("the export's blocks do not read back one for one");
  return 0;
}
