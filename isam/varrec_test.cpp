// Variable-length records: section counts, the chain layout on disk, partial
// reads, reuse order, update, and a random model against an in-memory copy.
#include <map>
#include <random>

#include "isam/engine.h"
#include "isam/maintenance.h"
#include "isam/test_support.h"

namespace isam::testing {
namespace {

using namespace layout;

// Make creates a keyless table V with the given record length and a section buffer exactly one
// record long, the smallest the engine accepts. The helpers expect an OK status after each call.
class VarRecTest : public TableFixture {
 protected:
  void Make(int32_t length) {
    length_ = length;
    IsamCreateTable(Name("V"), length, 0, Keys({}));
    ASSERT_ISAM_OK();
    Open();
    ASSERT_TRUE(IsamAllocSectionBuffer(static_cast<uint16_t>(length)));
  }
  void Open() { OpenTable("V"); }
  // Deterministic bytes from the seed, so equal seeds give equal values in the tables a test
  // compares.
  static std::vector<uint8_t> Value(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    return v;
  }
  int32_t AddValue(const std::vector<uint8_t>& v) {
    int32_t r = 0;
    IsamAddVarRecord(t_, &r, v);
    EXPECT_ISAM_OK();
    return r;
  }
  std::vector<uint8_t> ReadAll(int32_t r) {
    std::vector<uint8_t> v;
    IsamReadVarRecordAll(t_, r, &v);
    EXPECT_ISAM_OK();
    return v;
  }
  // The raw record with its section layout, for checks of the on-disk form.
  std::vector<uint8_t> Record(int32_t r) {
    std::vector<uint8_t> rec(static_cast<size_t>(length_));
    IsamReadRecord(t_, r, rec);
    EXPECT_ISAM_OK();
    return rec;
  }
  int32_t Used() const { return t_->desc[0].used; }

  int32_t length_ = 0;
};

struct SectionCase {
  size_t bytes;
  int sections;
  // With record length 512, a first section holds 506 bytes and a continuation 505, after its mark
  // byte.
  int last_length;  // length field of the last section
};
void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.bytes << " bytes"; }

class VarRecSectionTest : public VarRecTest, public ::testing::WithParamInterface<SectionCase> {};

// Example 1012 bytes: the first section takes 506, leaving 506. One continuation takes 505,
// leaving 1, so there are three sections and the last has length 1.
TEST_P(VarRecSectionTest, SectionCountsAtRecordLength512) {
  Make(512);
  std::vector<uint8_t> v = Value(GetParam().bytes, 7);
  int32_t first = AddValue(v);
  EXPECT_EQ(Used(), GetParam().sections);
  // Sections are added last first, so the first section has the highest number.
  EXPECT_EQ(first, GetParam().sections);
  std::vector<uint8_t> rec = Record(first);
  // At length 512 the section length is a u16 at byte 506 and the next link an i32 at byte 508.
  int32_t next = GetI32(&rec[508]);
  int32_t r = first;
  int count = 1;
  while (next != 0) {
    r = next;
    rec = Record(r);
    EXPECT_EQ(rec[0], 1);  // continuation mark
    next = GetI32(&rec[508]);
    ++count;
  }
  EXPECT_EQ(count, GetParam().sections);
  int last_length = GetU16(&rec[506]);
  EXPECT_EQ(last_length, GetParam().last_length);
  // The last continuation holds zeros after the value's last bytes.
  if (count > 1) {
    // The bytes between the mark, the payload and the length field must be zero.
    for (int i = 1 + last_length; i < 506; ++i) ASSERT_EQ(rec[static_cast<size_t>(i)], 0) << i;
  }
  EXPECT_EQ(ReadAll(first), v);
}

INSTANTIATE_TEST_SUITE_P(Lengths, VarRecSectionTest,
                         ::testing::Values(SectionCase{0, 1, 0}, SectionCase{506, 1, 506},
                                           SectionCase{507, 2, 1}, SectionCase{1011, 2, 505},
                                           SectionCase{1012, 3, 1}));

// Appended in one write, a value's records are those that adding its
// sections one by one (as save mode still does) leaves in the file.
TEST_F(VarRecTest, ValuesAppendedWholeMatchSectionBySectionAdds) {
  // At length 64 a first section holds 58 bytes and a continuation 57. So 58 fits one section and
  // 59 needs two, while 115 fits two and 116 needs three. 3000 and 9000 give long chains.
  const std::vector<size_t> sizes = {0, 1, 58, 59, 115, 116, 3000, 9000};
  std::vector<std::vector<uint8_t>> files;
  // Without save mode and with no free records, each value goes out in one block write. Save mode
  // outside a unit adds section by section, and the records after the 64-byte header must come out
  // byte for byte alike.
  for (bool save_mode : {false, true}) {
    const std::string base = save_mode ? "S" : "W";
    IsamCreateTable(Name(base), 64, 0, Keys({}));
    ASSERT_ISAM_OK();
    OpenTable(base, save_mode);
    ASSERT_TRUE(IsamAllocSectionBuffer(64));
    for (size_t i = 0; i < sizes.size(); ++i) {
      int32_t r = 0;
      IsamAddVarRecord(t_, &r, Value(sizes[i], static_cast<uint32_t>(i)));
      ASSERT_ISAM_OK();
      // The returned number is the first section, which is stored last and so is the highest used
      // record.
      EXPECT_EQ(r, t_->desc[0].used);
    }
    IsamCloseTable(&t_);
    ASSERT_ISAM_OK();
    std::vector<uint8_t> bytes = ReadFileBytes(Name(base + ".DAT"));
    ASSERT_GT(bytes.size(), 64u);
    files.emplace_back(bytes.begin() + 64, bytes.end());  // the records after the header
  }
  EXPECT_TRUE(files[0] == files[1]);
}

TEST_F(VarRecTest, ReadingIsLimitedByTheCapacity) {
  Make(512);
  std::vector<uint8_t> v = Value(1000, 3);
  int32_t r = AddValue(v);
  std::vector<uint8_t> out(1000);
  // length carries the capacity in and the delivered count out.
  uint16_t length = 100;
  IsamReadVarRecord(t_, r, out, &length);
  EXPECT_ISAM_OK();
  EXPECT_EQ(length, 100);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 100, v.begin()));
  // 700 bytes are the first section's 506 plus 194 from the continuation, whose payload starts
  // after its mark byte.
  length = 700;  // across the mark byte of the continuation
  IsamReadVarRecord(t_, r, out, &length);
  EXPECT_EQ(length, 700);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 700, v.begin()));
}

TEST_F(VarRecTest, DeletedSectionsAreReusedInReverseOrder) {
  Make(64);
  std::vector<uint8_t> v = Value(150, 1);  // 58 + 57 + 35: three sections
  int32_t r = AddValue(v);
  ASSERT_EQ(r, 3);
  IsamDeleteVarRecord(t_, r);
  EXPECT_ISAM_OK();
  // Released 3, then 2, then 1: the chain starts at 1.
  EXPECT_EQ(t_->desc[0].free_head, 1);
  EXPECT_EQ(t_->desc[0].free_count, 3);
  // The delete walked 3, 2, 1 and freed them in that order, leaving the free chain at 1, 2, 3. The
  // re-add stores the last continuation first, so records 1, 2 and 3 are reused in their old roles
  // and nothing is appended.
  int32_t again = AddValue(v);
  EXPECT_EQ(again, 3);
  EXPECT_EQ(Used(), 3);
  EXPECT_EQ(ReadAll(again), v);
}

TEST_F(VarRecTest, UpdateKeepsTheFirstRecordNumber) {
  Make(64);
  int32_t r = AddValue(Value(150, 1));
  std::vector<uint8_t> small = Value(20, 2);
  IsamUpdateVarRecord(t_, r, small);
  EXPECT_ISAM_OK();
  EXPECT_EQ(ReadAll(r), small);
  // 20 bytes fit the 58-byte first section alone, so both old continuations are released.
  EXPECT_EQ(t_->desc[0].free_count, 2);
  // 400 bytes need six continuations (58 + 6 × 57 = 400), more than are free, yet the value still
  // starts at r.
  std::vector<uint8_t> big = Value(400, 3);
  IsamUpdateVarRecord(t_, r, big);
  EXPECT_ISAM_OK();
  EXPECT_EQ(ReadAll(r), big);
}

TEST_F(VarRecTest, ValuesAboveTheLimitsAreRefused) {
  Make(64);
  // The value is refused before anything is written, since PrepareStore checks the length first.
  std::vector<uint8_t> huge(65536);
  int32_t r = 0;
  IsamAddVarRecord(t_, &r, huge);
  EXPECT_ISAM_ERROR(kIsamValueTooLong);
  IsamFreeSectionBuffer();
  IsamAddVarRecord(t_, &r, Value(10, 1));
  EXPECT_ISAM_ERROR(kIsamBufferTooSmall);
  ASSERT_TRUE(IsamAllocSectionBuffer(32));  // shorter than a record
  IsamAddVarRecord(t_, &r, Value(10, 1));
  EXPECT_ISAM_ERROR(kIsamBufferTooSmall);
}

TEST_F(VarRecTest, LoopingChainIsReportedNotFollowed) {
  Make(64);
  int32_t r = AddValue(Value(150, 1));  // 3 -> 2 -> 1
  // Point section 1 back at section 2.
  std::vector<uint8_t> rec = Record(1);
  // At length 64 the next link is bytes 60..63. Section 1 now leads back to 2, so the chain runs
  // 3, 2, 1, 2, 1 and so on.
  PutI32(&rec[60], 2);
  IsamWriteRecord(t_, 1, rec);
  ASSERT_ISAM_OK();
  std::vector<uint8_t> out;
  IsamReadVarRecordAll(t_, r, &out);
  // The read follows the loop until the section limit, since the capacity of a full read is never
  // used up.
  EXPECT_FALSE(IsamStatus.IsamOK);
  IsamDeleteVarRecord(t_, r);
  EXPECT_ISAM_ERROR(kIsamDamagedVarRecord);
  // The chain is collected and checked before any deletion, so the loop leaves every record in
  // place.
  EXPECT_EQ(t_->desc[0].free_count, 0);  // nothing released twice
}

class VarRecModelTest : public VarRecTest, public ::testing::WithParamInterface<int32_t> {};

// Over 400 steps, 40% add, 30% update and 30% delete a random live value. A quarter of the sizes
// reach up to 20000 bytes and the rest stay under 700. Every 50 steps all values are compared, the
// table is closed for the checker and then reopened.
TEST_P(VarRecModelTest, RandomValuesMatchAnInMemoryCopy) {
  Make(GetParam());
  std::mt19937 rng(99);
  std::map<int32_t, std::vector<uint8_t>> model;
  for (int step = 0; step < 400; ++step) {
    int op = static_cast<int>(rng() % 10);
    size_t size = rng() % 4 == 0 ? rng() % 20001 : rng() % 700;
    if (model.empty() || op < 4) {
      std::vector<uint8_t> v = Value(size, rng());
      int32_t r = AddValue(v);
      // A record number handed out by an add must not belong to a live value.
      ASSERT_EQ(model.count(r), 0u);
      model[r] = v;
    } else {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      if (op < 7) {
        std::vector<uint8_t> v = Value(size, rng());
        IsamUpdateVarRecord(t_, it->first, v);
        ASSERT_ISAM_OK();
        it->second = v;
      } else {
        IsamDeleteVarRecord(t_, it->first);
        ASSERT_ISAM_OK();
        model.erase(it);
      }
    }
    if (step % 50 == 0) {
      for (const auto& [r, v] : model) ASSERT_EQ(ReadAll(r), v) << r;
      IsamCloseTable(&t_);
      ASSERT_ISAM_OK();
      CheckOptions options;
      options.variable_records = true;
      CheckResult check = IsamCheckTable(Name("V"), options);
      EXPECT_TRUE(check.Clean()) << check.open_detail
                                 << (check.problems.empty() ? "" : check.problems.front());
      Open();
    }
  }
  for (const auto& [r, v] : model) ASSERT_EQ(ReadAll(r), v) << r;
}

// Record length 21 leaves little room per section, so large values make very long chains.
INSTANTIATE_TEST_SUITE_P(RecordLengths, VarRecModelTest, ::testing::Values(512, 64, 21));

}  // namespace
}  // namespace isam::testing
