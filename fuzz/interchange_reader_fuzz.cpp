// The import's reading of an interchange file, long texts split into parts:
// every block read or skipped, every stored part within a message's limits.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "import/message_split.h"
#include "msgbase/interchange_io.h"
#include "msgbase/interchange_reader.h"

namespace corvale::fuzz {
namespace {

void CheckStoredText(const InterchangeBlock& block) {
  if (block.text.size() > kMaxTextLength) Broken("text longer than a message may hold");
  if (block.header.TextLength != block.text.size()) Broken("TextLength differs from the text");
  if (block.text.size() < 2 || block.text[block.text.size() - 2] != '\r' ||
      block.text.back() != '\x1a') {
    Broken("stored text does not end CR ^Z");
  }
}

class CheckingStore : public PartStore {
 public:
  void NoteSplit() override {}
  bool StorePart(const InterchangeBlock& block) override {
    CheckStoredText(block);
    return true;
  }
};

}  // namespace
}  // namespace corvale::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvale;
  fuzz::FuzzInput input(data, size);
  // Line limits as the conference directory and MAXLINES can give them.
  const int line_limit = 10 + input.U8() % 141;
  MemoryByteSource source(fuzz::AsText(input.Rest()));
  fuzz::CheckingStore store;
  MessageSplitter splitter(line_limit, store);
  InterchangeReader reader(source, &splitter);
  if (reader.Start() != 0) return 0;
  // Every block takes at least one byte of the input.
  for (size_t blocks = 0; !reader.Finished(); ++blocks) {
    if (blocks > size + 1) fuzz::Broken("the reader makes no progress");
    InterchangeBlock block;
    BlockStatus status = BlockStatus::kNone;
    const int result = reader.ReadBlock(&block, &status);
    if (status == BlockStatus::kMessage) fuzz::CheckStoredText(block);
    if (result != 0) break;
  }
  return 0;
}
