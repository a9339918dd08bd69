#include "import/import_progress.h"

#include <gtest/gtest.h>

#include <string>

namespace corvale {
namespace {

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
  beyond_input.replace(beyond_input.find("done ") + 5, 10, "0000999999");
  std::string bad_digit = good;
  bad_digit[bad_digit.find("batch ") + 7] = 'x';
  for (const std::string& bytes : {std::string(), good.substr(0, good.size() - 1), good + "x",
                                   std::string(good.size(), '\0'), beyond_input, bad_digit}) {
    EXPECT_FALSE(DecodeProgress(bytes).has_value()) << bytes;
  }
}

TEST(ImportProgressTest, ARerunResumesAfterACommittedBatchOnly) {
  const ImportProgressRecord r = Sample();
  EXPECT_EQ(ResumeOffset(r, true), 81234u);
  EXPECT_EQ(ResumeOffset(r, false), 40000u);
  ImportProgressRecord none = r;
  none.batch_end = 0;
  EXPECT_EQ(ResumeOffset(none, true), 40000u);
}

TEST(ImportProgressTest, IdentityCoversEveryByte) {
  std::string a(100000, 'a');
  std::string b = a;
  b[77777] = 'b';
  InputIdentity ia, ib;
  MemoryByteSource sa(a), sb(b);
  ASSERT_EQ(IdentifyInput(sa, &ia), 0);
  ASSERT_EQ(IdentifyInput(sb, &ib), 0);
  EXPECT_EQ(ia.size, 100000u);
  EXPECT_NE(ia.hash, ib.hash);
}

}  // namespace
}  // namespace corvale
