// The import's reading of an interchange file, long texts split into parts:
// every block read or skipped, every stored part within a message's limits,
// every block's place in the file after the one before, and the same blocks
// whether the input arrives whole or a few bytes a read (the buffer refilled
// at every step: within lines, end lines, look-aheads and the search for an
// invalid block's end).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "import/message_split.h"
#include "msgbase/interchange_io.h"
#include "msgbase/interchange_reader.h"
#include "msgbase/testing/chunked_source.h"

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

// What a block or a part came to, as one comparable string.
std::string Outcome(const InterchangeBlock& block, std::string_view what) {
  const MessageHeader& h = block.header;
  return std::string(what) + "|" + h.ToName + "|" + h.FromName + "|" + h.Subject + "|" +
         std::to_string(h.DateWritten) + "|" + std::to_string(h.TimeWritten) + "|" +
         std::to_string(h.MsgFlags) + "|" + std::to_string(h.CarriedNumber) + "|" +
         block.source_number_text + "|" + block.text;
}

class CheckingStore : public PartStore {
 public:
  explicit CheckingStore(std::vector<std::string>* outcomes) : outcomes_(outcomes) {}
  void NoteSplit() override {}
  bool StorePart(const InterchangeBlock& block) override {
    CheckStoredText(block);
    outcomes_->push_back(Outcome(block, "part"));
    return true;
  }

 private:
  std::vector<std::string>* outcomes_;
};

std::vector<std::string> ReadAll(ByteSource& source, int line_limit, size_t size) {
  std::vector<std::string> outcomes;
  CheckingStore store(&outcomes);
  MessageSplitter splitter(line_limit, store);
  InterchangeReader reader(source, &splitter);
  if (reader.Start() != 0) Broken("a read of memory failed");
  uint32_t ordinal = 0;
  uint64_t offset = 0;
  // Every block takes at least one byte of the input.
  for (size_t blocks = 0; !reader.Finished(); ++blocks) {
    if (blocks > size + 1) Broken("the reader makes no progress");
    InterchangeBlock block;
    BlockStatus status = BlockStatus::kNone;
    if (reader.ReadBlock(&block, &status) != 0) Broken("a read of memory failed");
    const BlockPlace& place = reader.last_block();
    if (status == BlockStatus::kNone) {
      if (!reader.Finished()) Broken("no block, yet the reader goes on");
      break;
    }
    if (place.ordinal != ordinal + 1) Broken("blocks are not counted one by one");
    if ((ordinal > 0 && place.offset <= offset) || place.offset >= size) {
      Broken("a block does not start after the one before, within the input");
    }
    ordinal = place.ordinal;
    offset = place.offset;
    if (status == BlockStatus::kMessage) {
      CheckStoredText(block);
      if (!place.reason.empty()) Broken("a complete block has a reason to be invalid");
      outcomes.push_back(Outcome(block, "message"));
    } else {
      if (place.reason.empty()) Broken("an invalid block without a reason");
      outcomes.push_back("invalid|" + std::to_string(place.offset) + "|" + place.reason);
    }
  }
  return outcomes;
}

}  // namespace
}  // namespace corvale::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvale;
  fuzz::FuzzInput input(data, size);
  // Line limits as the conference directory and MAXLINES can give them.
  const int line_limit = 10 + input.U8() % 141;
  const std::string_view text = fuzz::AsText(input.Rest());
  MemoryByteSource whole(text);
  const std::vector<std::string> expected = fuzz::ReadAll(whole, line_limit, text.size());
  for (const size_t chunk : {size_t{1}, 2 + text.size() % 997}) {
    testing::ChunkedSource pieces(text, chunk);
    if (fuzz::ReadAll(pieces, line_limit, text.size()) != expected) {
      fuzz::Broken("the input read a few bytes at a time gives other blocks");
    }
  }
  return 0;
}
