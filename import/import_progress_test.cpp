/*
 * Tests the progress record: its encoding has a fixed length and decodes back, and anything but a
 * whole record decodes to nothing. The resume offset follows whether the batch was keyed. The
 * input identity changes with any single byte or word order and is the same however the source
 * splits its reads.
 */
#include "import/import_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace corvale {
namespace {

// Each field is filled to its width: batch_last is the largest 16-bit number and the hash uses all
// sixteen hex digits.
ImportProgressRecord Sample() {
  ImportProgressRecord r;
  r.conference = 5;
  r.input = {123456, 0x0123456789abcdefull};
  r.done = 40000;
  r.batch_end = 81234;
  r.batch_last = 65535;
  return r;
}

TEST(ImportProgressTest, RecordsKeepTheirLengthAndReadBack) {
  const std::string bytes = EncodeProgress(Sample());
  ImportProgressRecord other;
  other.conference = 999;
  // Conference 999 is the widest three-digit value; equal lengths mean an overwrite in place
  // leaves no tail of an older record.
  EXPECT_EQ(EncodeProgress(other).size(), bytes.size());  // written over in place
  const auto back = DecodeProgress(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->conference, 5);
  EXPECT_EQ(back->input, Sample().input);
  EXPECT_EQ(back->done, 40000u);
  EXPECT_EQ(back->batch_end, 81234u);
  EXPECT_EQ(back->batch_last, 65535);
}

// Anything but a whole record of ours means a normal run: a rerun must never
// skip input on the strength of a damaged record.
TEST(ImportProgressTest, DamagedRecordsAreNoRecord) {
  const std::string good = EncodeProgress(Sample());
  std::string beyond_input = good;
  // done becomes 999999, past the input size of 123456, so the record must be refused even though
  // every field parses.
  beyond_input.replace(beyond_input.find("done ") + 5, 10, "0000999999");
  std::string bad_digit = good;
  // The second digit of batch_end becomes a letter, so from_chars stops short of the field's
  // width.
  bad_digit[bad_digit.find("batch ") + 7] = 'x';
  for (const std::string& bytes : {std::string(), good.substr(0, good.size() - 1), good + "x",
                                   std::string(good.size(), '\0'), beyond_input, bad_digit}) {
    EXPECT_FALSE(DecodeProgress(bytes).has_value()) << bytes;
  }
}

TEST(ImportProgressTest, ARerunResumesAfterACommittedBatchOnly) {
  const ImportProgressRecord r = Sample();
  // Keyed resumes at batch_end 81234, unkeyed at done 40000; with batch_end 0 there is no batch,
  // so even keyed resumes at done.
  EXPECT_EQ(ResumeOffset(r, true), 81234u);
  EXPECT_EQ(ResumeOffset(r, false), 40000u);
  ImportProgressRecord none = r;
  none.batch_end = 0;
  EXPECT_EQ(ResumeOffset(none, true), 40000u);
}

// A source that hands out at most `step` bytes a read, as a pipe-like or
// interrupted read may.
class TrickleSource : public ByteSource {
 public:
  TrickleSource(std::string_view bytes, uint32_t step) : inner_(bytes), step_(step) {}
  // The span is cut to step bytes while the offset passes through unchanged, so each call reads on
  // from where the last stopped.
  int ReadAt(uint32_t offset, std::span<uint8_t> into, uint32_t* done, bool* at_end) override {
    return inner_.ReadAt(offset, into.first(std::min<size_t>(into.size(), step_)), done, at_end);
  }

 private:
  MemoryByteSource inner_;
  uint32_t step_;
};

InputIdentity Identify(ByteSource& source) {
  InputIdentity identity;
  EXPECT_EQ(IdentifyInput(source, &identity), 0);
  return identity;
}

TEST(ImportProgressTest, IdentityCoversEveryByte) {
  // 100003 bytes are 12500 whole words plus a three-byte tail, and span the 65536-byte chunk edge.
  const std::string a(100003, 'a');
  MemoryByteSource whole(a);
  const InputIdentity base = Identify(whole);
  EXPECT_EQ(base.size, 100003u);
  // Word starts and ends, chunk edges, the tail after the last whole word.
  for (size_t at : {size_t{0}, size_t{7}, size_t{8}, size_t{65535}, size_t{65536}, size_t{99999},
                    size_t{100002}}) {
    // 7 and 8 are either side of a word edge, 65535 and 65536 either side of the chunk edge, 99999
    // ends the last whole word and 100002 ends the tail.
    std::string b = a;
    b[at] = 'b';
    MemoryByteSource changed(b);
    EXPECT_NE(Identify(changed).hash, base.hash) << "byte " << at;
  }
  // Two words swapped.
  std::string swapped = a;
  // Offsets 16 and 24 are both word-aligned, so the two inputs differ only in which word holds the
  // same eight bytes.
  swapped.replace(16, 8, "12345678");
  std::string other = a;
  other.replace(24, 8, "12345678");
  MemoryByteSource s1(swapped), s2(other);
  EXPECT_NE(Identify(s1).hash, Identify(s2).hash);
}

TEST(ImportProgressTest, IdentityDoesNotDependOnHowTheInputIsRead) {
  std::string bytes;
  // 70001 bytes are 8750 words plus one tail byte and need a second chunk.
  for (int i = 0; i < 70001; ++i) bytes.push_back(static_cast<char>(i * 31 + i / 7));
  MemoryByteSource whole(bytes);
  const InputIdentity expected = Identify(whole);
  // Steps of 1 and 13 split words across reads, which exercises the bytes carried to the chunk's
  // start.
  for (uint32_t step : {1u, 13u, 4096u}) {
    TrickleSource trickle(bytes, step);
    EXPECT_EQ(Identify(trickle), expected) << "reads of " << step;
  }
}

}  // namespace
}  // namespace corvale
