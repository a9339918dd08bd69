// Fixed-length records: numbering, the chain of deleted records, reads and
// writes at the edges, and the write lock of shared tables.
#include <array>

#include "isam/engine.h"
#include "isam/test_support.h"

namespace isam::testing {
namespace {

using namespace layout;

class RecordsTest : public TableFixture {
 protected:
  void SetUp() override {
    TableFixture::SetUp();
    IsamCreateTable(Name("R"), 24, 0, Keys({}));
    ASSERT_ISAM_OK();
    OpenTable("R");
  }
  int32_t Add(uint8_t fill) {
    std::array<uint8_t, 24> rec;
    rec.fill(fill);
    int32_t n = 0;
    IsamAddRecord(t_, &n, rec);
    EXPECT_ISAM_OK();
    return n;
  }
  const FileDesc& Data() const { return t_->desc[0]; }
};

TEST_F(RecordsTest, RecordsAreNumberedFromOne) {
  EXPECT_EQ(Add(1), 1);
  EXPECT_EQ(Add(2), 2);
}

TEST_F(RecordsTest, DeletedRecordsAreReusedLastInFirstOut) {
  for (int i = 1; i <= 6; ++i) Add(static_cast<uint8_t>(i));
  IsamDeleteRecord(t_, 5);
  EXPECT_EQ(Data().free_count, 1);
  EXPECT_EQ(Data().free_head, 5);
  IsamDeleteRecord(t_, 3);
  EXPECT_EQ(Data().free_count, 2);
  EXPECT_EQ(Data().free_head, 3);
  // A deleted record holds the next deleted one, then its old contents.
  std::array<uint8_t, 24> rec{};
  IsamReadRecord(t_, 3, rec);
  EXPECT_ISAM_OK();
  EXPECT_EQ(GetI32(rec.data()), 5);
  EXPECT_EQ(rec[4], 3);
  IsamReadRecord(t_, 5, rec);
  EXPECT_EQ(GetI32(rec.data()), -1);

  EXPECT_EQ(Add(30), 3);
  EXPECT_EQ(Data().free_count, 1);
  EXPECT_EQ(Data().free_head, 5);
  EXPECT_EQ(Add(50), 5);
  EXPECT_EQ(Data().free_count, 0);
  EXPECT_EQ(Data().free_head, -1);
  EXPECT_EQ(Add(70), 7);
  // The header on disk after the close.
  IsamCloseTable(&t_);
  std::vector<uint8_t> dat = ReadFileBytes(Name("R.DAT"));
  EXPECT_EQ(GetI32(&dat[kDataUsed]), 7);
  EXPECT_EQ(GetI32(&dat[kDataFirstFree]), -1);
  EXPECT_EQ(dat.size(), 8u * 24);
}

TEST_F(RecordsTest, RecordZeroIsTheHeader) {
  Add(1);
  std::array<uint8_t, 24> rec{};
  IsamWriteRecord(t_, 0, rec);
  EXPECT_ISAM_ERROR(10130);
  IsamDeleteRecord(t_, 0);
  EXPECT_ISAM_ERROR(10135);
  IsamReadRecord(t_, 0, rec);
  EXPECT_ISAM_OK();
  EXPECT_EQ(GetI32(rec.data() + kDataRecordLength), 24);
  EXPECT_EQ(rec[kDataUpdateFlag], 1);  // set by the first update
}

TEST_F(RecordsTest, ReadingPastTheEndIsAShortRead) {
  Add(1);
  std::array<uint8_t, 24> rec{};
  IsamReadRecord(t_, 2, rec);
  EXPECT_ISAM_ERROR(10070);
  EXPECT_EQ(IsamStatus.IsamDosError, 0);
}

TEST_F(RecordsTest, WriteOverwritesInPlace) {
  Add(1);
  std::array<uint8_t, 24> rec;
  rec.fill(9);
  IsamWriteRecord(t_, 1, rec);
  EXPECT_ISAM_OK();
  rec.fill(0);
  IsamReadRecord(t_, 1, rec);
  EXPECT_EQ(rec[23], 9);
}

TEST_F(RecordsTest, MisusedArgumentsAreRefused) {
  Add(1);
  std::array<uint8_t, 10> small{};
  int32_t n = 0;
  IsamAddRecord(t_, &n, small);
  EXPECT_ISAM_ERROR(kIsamBufferTooSmall);
  IsamReadRecord(t_, 1, small);
  EXPECT_ISAM_ERROR(kIsamBufferTooSmall);
  std::array<uint8_t, 24> rec{};
  IsamReadRecord(t_, -1, rec);
  EXPECT_ISAM_ERROR(kIsamBadRecordNumber);
  // Deleting a record the file does not have would put a link outside the
  // file on the chain.
  IsamDeleteRecord(t_, 2);
  EXPECT_ISAM_ERROR(kIsamBadRecordNumber);
  EXPECT_EQ(Data().free_count, 0);
  // Deleting the chain's head again would link it to itself.
  IsamDeleteRecord(t_, 1);
  EXPECT_ISAM_OK();
  IsamDeleteRecord(t_, 1);
  EXPECT_ISAM_ERROR(kIsamBadRecordNumber);
  EXPECT_EQ(Data().free_count, 1);
  int32_t again = 0;
  IsamAddRecord(t_, &again, rec);
  EXPECT_ISAM_OK();
  EXPECT_EQ(again, 1);
  IsamAddRecord(t_, &again, rec);
  EXPECT_ISAM_OK();
  EXPECT_EQ(again, 2);
}

TEST_F(RecordsTest, SharedTableUpdatesNeedTheWriteLock) {
  IsamCloseTable(&t_);
  IsamOpenTable(&t_, Name("R"), false, false, false, true);
  ASSERT_ISAM_OK();
  EXPECT_TRUE(IsamIsShared(t_));
  std::array<uint8_t, 24> rec{};
  int32_t n = 0;
  IsamAddRecord(t_, &n, rec);
  EXPECT_ISAM_ERROR(10398);
  IsamDeleteRecord(t_, 1);
  EXPECT_ISAM_ERROR(10398);
  IsamWriteRecord(t_, 1, rec);
  EXPECT_ISAM_ERROR(10398);
  IsamLockWrite(t_);
  ASSERT_ISAM_OK();
  EXPECT_TRUE(IsamHasWriteLock(t_));
  IsamAddRecord(t_, &n, rec);
  EXPECT_ISAM_OK();
  IsamUnlock(t_);
  EXPECT_ISAM_OK();
  EXPECT_FALSE(IsamHasWriteLock(t_));
  IsamWriteRecord(t_, 1, rec, /*no_lock=*/true);
  EXPECT_ISAM_OK();
  // The release wrote the header and cleared the update flag.
  std::vector<uint8_t> dat = ReadFileBytes(Name("R.DAT"));
  EXPECT_EQ(GetI32(&dat[kDataUsed]), 1);
  EXPECT_EQ(dat[kDataUpdateFlag], 0);
  // The side file holds the network layout: mark 2000, this station's slot zero.
  std::vector<uint8_t> dia = ReadFileBytes(Name("R.DIA"));
  ASSERT_EQ(dia.size(), 4u);
  EXPECT_EQ(GetU16(&dia[kSideMark]), kNetworkMark);
  EXPECT_EQ(dia[3], 0);
  // The next update sets the flag again.
  IsamLockWrite(t_);
  IsamAddRecord(t_, &n, rec);
  EXPECT_EQ(ReadFileBytes(Name("R.DAT"))[kDataUpdateFlag], 1);
  IsamLockRead(t_);
  EXPECT_TRUE(IsamHasReadLock(t_));
  EXPECT_EQ(ReadFileBytes(Name("R.DAT"))[kDataUpdateFlag], 0);
}

}  // namespace
}  // namespace isam::testing
