// Failures injected below the engine: what a failed call leaves behind.
#include <algorithm>
#include <array>
#include <random>
#include <string>

#include "isam/engine.h"
#include "isam/test_support.h"
#include "platform/fault_env.h"

namespace isam::testing {
namespace {

using platform::EnvOp;
using platform::Fault;
using namespace layout;

class FaultTest : public FaultTableFixture {};

TEST_F(FaultTest, FailedRecordWriteLeavesChainAndUsedCount) {
  IsamCreateTable(Name("F"), 24, 0, Keys({}));
  OpenTable("F");
  std::array<uint8_t, 24> rec{};
  int32_t n = 0;
  for (int i = 0; i < 4; ++i) IsamAddRecord(t_, &n, rec);
  IsamDeleteRecord(t_, 2);
  IsamDeleteRecord(t_, 4);
  ASSERT_ISAM_OK();
  const FileDesc before = t_->desc[0];
  for (int reuse = 0; reuse < 2; ++reuse) {
    env_.Inject(Fault::Fail(EnvOp::kWrite, platform::kDosGeneralFailure).OnPath("F.DAT"));
    IsamAddRecord(t_, &n, rec);
    EXPECT_ISAM_ERROR(10140);
    EXPECT_EQ(IsamStatus.IsamDosError, platform::kDosGeneralFailure);
    EXPECT_EQ(t_->desc[0].free_head, before.free_head);
    EXPECT_EQ(t_->desc[0].free_count, before.free_count);
    EXPECT_EQ(t_->desc[0].used, before.used);
    // Same with an appended record: empty the chain first.
    if (reuse == 0) {
      IsamAddRecord(t_, &n, rec);
      IsamAddRecord(t_, &n, rec);
      ASSERT_EQ(t_->desc[0].free_head, -1);
      env_.Inject(Fault::Fail(EnvOp::kWrite, platform::kDosGeneralFailure).OnPath("F.DAT"));
      IsamAddRecord(t_, &n, rec);
      EXPECT_ISAM_ERROR(10140);
      EXPECT_EQ(t_->desc[0].used, 4);
      IsamAddRecord(t_, &n, rec);
      EXPECT_ISAM_OK();
      EXPECT_EQ(n, 5);
      break;
    }
  }
}

TEST_F(FaultTest, FailedPageReadLeavesNoHalfReadBuffer) {
  IsamCreateTable(Name("P"), 24, 1, Keys({{2, 0}}));
  OpenTable("P");
  for (int i = 1; i <= 500; ++i) IsamAddKey(t_, 1, i, NumberKey(i));
  ASSERT_ISAM_OK();
  for (Fault fault : {Fault::Short(EnvOp::kRead, 100).OnPath("P.IX"),
                      Fault::Fail(EnvOp::kRead, platform::kDosGeneralFailure).OnPath("P.IX")}) {
    IsamCloseTable(&t_);  // no page in the buffers
    OpenTable("P");
    env_.Inject(fault);
    int32_t record = 0;
    IsamFindKey(t_, 1, &record, NumberKey(77));
    EXPECT_FALSE(IsamStatus.IsamOK);
    EXPECT_TRUE(IsamStatus.IsamError == 10070 || IsamStatus.IsamError == 10140) << StatusText();
    // The next fetch reads the page again and finds the right entry.
    env_.ResetCounts();
    IsamFindKey(t_, 1, &record, NumberKey(77));
    EXPECT_ISAM_OK();
    EXPECT_EQ(record, 77);
    EXPECT_GE(env_.Calls(EnvOp::kRead), 1);
  }
}

TEST_F(FaultTest, FailedVictimWriteBackKeepsThePageDirty) {
  // The minimum ring: most fetches push out a dirty page.
  IsamShutdown();
  ASSERT_EQ(IsamStartup(0, 0x40000000 + 3072), 8);
  IsamCreateTable(Name("W"), 24, 1, Keys({{2, 0}}));
  OpenTable("W");
  std::vector<int> order(1500);
  for (int i = 0; i < 1500; ++i) order[static_cast<size_t>(i)] = i + 1;
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  int failed = 0;
  for (int i : order) {
    if (i % 7 == 0) {
      env_.Inject(Fault::Fail(EnvOp::kWrite, platform::kDosGeneralFailure).OnPath("W.IX"));
    }
    IsamAddKey(t_, 1, i, NumberKey(i));
    env_.ClearFaults();
    if (IsamStatus.IsamOK) continue;
    EXPECT_ISAM_ERROR(10140);
    if (t_->damaged) break;  // seen below
    // The failure came before anything changed: the victim kept its page and
    // its changes, and the same key goes in on the next try.
    ++failed;
    IsamAddKey(t_, 1, i, NumberKey(i));
    ASSERT_ISAM_OK() << i;
  }
  EXPECT_GT(failed, 5);
  bool damaged = t_->damaged;
  IsamCloseTable(&t_);
  ASSERT_ISAM_OK();
  if (damaged) {
    // A failure after the tree had changed: the table asks for a rebuild.
    IsamOpenTable(&t_, Name("W"), false, false, false, false);
    EXPECT_ISAM_ERROR(10010);
    return;
  }
  OpenTable("W");
  EXPECT_EQ(IsamKeyCount(t_, 1), 1500);
  std::string key;
  int32_t record = 0;
  int n = 0;
  for (IsamSearchKey(t_, 1, &record, &key); IsamStatus.IsamOK; IsamNextKey(t_, 1, &record, &key))
    ASSERT_EQ(record, ++n);
  EXPECT_EQ(n, 1500);
}

TEST_F(FaultTest, KeyUpdateFailingPartWayLeavesTheUpdateFlagSet) {
  IsamCreateTable(Name("H"), 24, 1, Keys({{2, 0}}));
  OpenTable("H");
  for (int i = 1; i <= 62; ++i) IsamAddKey(t_, 1, i, NumberKey(i));
  ASSERT_ISAM_OK();
  // The root split changes the full page, then the new root's page cannot be
  // made: the index file cannot grow.
  env_.Inject(Fault::Fail(EnvOp::kWrite, platform::kDosGeneralFailure).OnPath("H.IX").After(1));
  IsamAddKey(t_, 1, 63, NumberKey(63));
  EXPECT_ISAM_ERROR(10140);
  env_.ClearFaults();
  EXPECT_TRUE(t_->damaged);
  IsamCloseTable(&t_);
  EXPECT_ISAM_OK();
  EXPECT_EQ(ReadFileBytes(Name("H.DAT"))[kDataUpdateFlag], 1);
  IsamOpenTable(&t_, Name("H"), false, false, false, false);
  EXPECT_ISAM_ERROR(10010);
}

TEST_F(FaultTest, ReadPastTheEndIsShortWithoutDosError) {
  IsamCreateTable(Name("E"), 24, 0, Keys({}));
  OpenTable("E");
  std::array<uint8_t, 24> rec{};
  IsamReadRecord(t_, 1, rec);
  EXPECT_ISAM_ERROR(10070);
  EXPECT_EQ(IsamStatus.IsamDosError, 0);
  EXPECT_EQ(IsamStatus.IsamDosFunction, 0x3F00);
}

TEST_F(FaultTest, LargeTransfersGoInPiecesOf65520) {
  IsamCreateTable(Name("B"), 65521, 0, Keys({}));
  OpenTable("B");
  std::vector<uint8_t> rec(65521, 7);
  int32_t n = 0;
  IsamAddRecord(t_, &n, rec);
  ASSERT_ISAM_OK();
  env_.ResetCounts();
  IsamWriteRecord(t_, 1, rec);
  EXPECT_EQ(env_.WriteSizes(), (std::vector<uint32_t>{65520, 1}));
  IsamReadRecord(t_, 1, rec);
  EXPECT_EQ(env_.ReadSizes(), (std::vector<uint32_t>{65520, 1}));
  IsamCloseTable(&t_);

  IsamCreateTable(Name("C"), 65520, 0, Keys({}));
  OpenTable("C");
  rec.resize(65520);
  IsamAddRecord(t_, &n, rec);
  env_.ResetCounts();
  IsamReadRecord(t_, 1, rec);
  EXPECT_EQ(env_.ReadSizes(), (std::vector<uint32_t>{65520}));
}

TEST_F(FaultTest, CreateWritesZerosInPiecesOfTheLargestTransfer) {
  IsamCreateTable(Name("Z"), 70000, 0, Keys({}));
  ASSERT_ISAM_OK();
  // 65520 + 4480 zero bytes, then the 21-byte header.
  EXPECT_EQ(env_.WriteSizes(), (std::vector<uint32_t>{65520, 4480, 21}));
}

TEST_F(FaultTest, TwoFailuresKeepTheFirstDosError) {
  IsamCreateTable(Name("D"), 24, 0, Keys({}));
  // The open of the side file fails first (file missing, tolerated), then the
  // data file's open fails with another result.
  env_.Inject(Fault::Fail(EnvOp::kOpen, platform::kDosAccessDenied).OnPath("D.DAT"));
  IsamOpenTable(&t_, Name("D"), false, false, false, false);
  EXPECT_ISAM_ERROR(10140);
  EXPECT_EQ(IsamStatus.IsamDosError, platform::kDosAccessDenied);
  env_.ClearFaults();
  OpenTable("D");
  env_.Inject(Fault::Fail(EnvOp::kWrite, platform::kDosAccessDenied).OnPath("D.DAT"));
  env_.Inject(Fault::Fail(EnvOp::kClose, platform::kDosInvalidHandle).OnPath("D.DAT"));
  IsamCloseTable(&t_);
  // The header write failed (5), then the close (6): the first DOS error stays.
  EXPECT_FALSE(IsamStatus.IsamOK);
  EXPECT_EQ(IsamStatus.IsamDosError, platform::kDosAccessDenied);
  EXPECT_EQ(t_, nullptr);
}

// An update failing at any of its writes never leaves a value that reads back
// as other bytes with success, not even after the released sections have been
// reused: the first section is rewritten before the old chain is released.
TEST_F(FaultTest, UpdateFailingAtAnyWriteKeepsTheOldOrTheNewValue) {
  constexpr int32_t kLength = 64;
  ASSERT_TRUE(IsamAllocSectionBuffer(kLength));
  auto value = [](size_t n, uint8_t fill) { return std::vector<uint8_t>(n, fill); };
  const std::vector<uint8_t> old_value = value(300, 0xA1);  // 6 sections
  for (size_t new_size : {size_t{20}, size_t{150}, size_t{500}}) {
    const std::vector<uint8_t> new_value = value(new_size, 0xB2);
    bool completed = false;
    for (uint32_t skip = 0; !completed; ++skip) {
      ASSERT_LT(skip, 200u) << "the update never completes";
      const std::string base = "U" + std::to_string(new_size) + "_" + std::to_string(skip);
      IsamCreateTable(Name(base), kLength, 0, Keys({}));
      OpenTable(base);
      int32_t r = 0;
      IsamAddVarRecord(t_, &r, old_value);
      ASSERT_ISAM_OK();
      env_.Inject(Fault::Fail(EnvOp::kWrite, platform::kDosGeneralFailure)
                      .OnPath(base + ".DAT")
                      .After(skip));
      IsamUpdateVarRecord(t_, r, new_value);
      completed = IsamStatus.IsamOK;
      env_.ClearFaults();
      // Whatever sections were released are taken by a value of other bytes.
      int32_t other = 0;
      IsamAddVarRecord(t_, &other, value(600, 0xC3));
      std::vector<uint8_t> read;
      IsamReadVarRecordAll(t_, r, &read);
      if (IsamStatus.IsamOK) {
        EXPECT_TRUE(read == old_value || read == new_value)
            << "write " << skip << " of an update to " << new_size << " bytes";
      }
      if (completed) {
        EXPECT_EQ(read, new_value);
      }
      IsamCloseTable(&t_);
    }
  }
  IsamFreeSectionBuffer();
}

// A long value comes in windows of several sections a read: a failed or
// short read at any of them fails the whole read, and the reads that went
// through deliver the value exactly.
TEST_F(FaultTest, AFailedReadOfAnySectionWindowFailsTheValueRead) {
  constexpr int32_t kLength = 64;
  ASSERT_TRUE(IsamAllocSectionBuffer(kLength));
  std::vector<uint8_t> value(20000);
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 7 + 1);
  IsamCreateTable(Name("W"), kLength, 0, Keys({}));
  OpenTable("W");
  int32_t small = 0;
  IsamAddVarRecord(t_, &small, std::vector<uint8_t>(100, 9));  // below the long value
  int32_t r = 0;
  IsamAddVarRecord(t_, &r, value);
  ASSERT_ISAM_OK();
  for (Fault kind :
       {Fault::Fail(EnvOp::kRead, platform::kDosGeneralFailure), Fault::Short(EnvOp::kRead, 10)}) {
    bool completed = false;
    for (uint32_t skip = 0; !completed; ++skip) {
      ASSERT_LT(skip, 400u) << "the read never completes";
      env_.Inject(kind.OnPath("W.DAT").After(skip));
      std::vector<uint8_t> read;
      IsamReadVarRecordAll(t_, r, &read);
      completed = IsamStatus.IsamOK;
      env_.ClearFaults();
      if (completed) {
        EXPECT_EQ(read, value);
        EXPECT_GT(skip, 10u);  // windows, yet more than a handful of reads
      } else {
        EXPECT_TRUE(read.empty()) << "read " << skip;
      }
    }
  }
  std::vector<uint8_t> read;
  IsamReadVarRecordAll(t_, small, &read);
  EXPECT_EQ(read, std::vector<uint8_t>(100, 9));
  IsamCloseTable(&t_);
  IsamFreeSectionBuffer();
}

}  // namespace
}  // namespace isam::testing
