// Damaged files: bytes flipped in the pages and headers of a valid table, then
// finds, steps, additions, deletions and value reads.  Whatever the engine
// reports, it must not crash, hang or touch memory it does not own (run under
// the sanitizers).
#include <random>
#include <string>

#include "isam/test_support.h"

namespace isam::testing {
namespace {

using namespace layout;

class DamageTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A small ring, so damaged pages are read again and again.
    IsamShutdown();
    ASSERT_EQ(IsamStartup(0, 0x40000000 + 3072), 8);
    ASSERT_TRUE(IsamAllocSectionBuffer(64));
    IsamCreateTable(Name("D"), 64, 2, Keys({{4, 0}, {6, 1}}));
    IsamFile* t = nullptr;
    IsamOpenTable(&t, Name("D"), false, false, false, false);
    std::mt19937 rng(1);
    for (int i = 0; i < 600; ++i) {
      int32_t r = 0;
      std::vector<uint8_t> value(rng() % 300, static_cast<uint8_t>(i));
      IsamAddVarRecord(t, &r, value);
      IsamAddKey(t, 1, r, Key(i, 4));
      IsamAddKey(t, 2, r, Key(static_cast<int>(rng() % 50), 6));
      ASSERT_ISAM_OK();
      records_.push_back(r);
    }
    IsamCloseTable(&t);
    ASSERT_ISAM_OK();
    dat_ = ReadFileBytes(Name("D.DAT"));
    ix_ = ReadFileBytes(Name("D.IX"));
  }
  static std::string Key(int n, int length) {
    std::string k(static_cast<size_t>(length), 'a');
    for (int i = length - 1; i >= 0 && n > 0; --i, n /= 26)
      k[static_cast<size_t>(i)] = static_cast<char>('a' + n % 26);
    return k;
  }

  std::vector<uint8_t> dat_;
  std::vector<uint8_t> ix_;
  std::vector<int32_t> records_;
};

TEST_F(DamageTest, FlippedBytesNeverCrashOrHang) {
  std::mt19937 rng(77);
  const int32_t slot = PageSize(4) + PageSize(6);
  int opened = 0;
  for (int round = 0; round < 150; ++round) {
    std::vector<uint8_t> dat = dat_;
    std::vector<uint8_t> ix = ix_;
    int flips = 1 + static_cast<int>(rng() % 12);
    for (int f = 0; f < flips; ++f) {
      switch (rng() % 5) {
        case 0:  // an index header
          ix[rng() % (2 * kIndexHeaderSize) % slot] ^= static_cast<uint8_t>(1 << (rng() % 8));
          break;
        case 1:  // the data header
          dat[rng() % kDataHeaderSize] ^= static_cast<uint8_t>(1 << (rng() % 8));
          break;
        case 2:  // a page's count or leftmost child
          ix[slot * (1 + rng() % (ix.size() / slot - 1)) + rng() % 6] = static_cast<uint8_t>(rng());
          break;
        case 3:  // anywhere in the index file
          ix[rng() % ix.size()] = static_cast<uint8_t>(rng());
          break;
        default:  // a section's length or link
          dat[64 * (1 + rng() % (dat.size() / 64 - 1)) + 58 + rng() % 6] =
              static_cast<uint8_t>(rng());
          break;
      }
    }
    dat[kDataUpdateFlag] = 0;  // keep the table openable
    WriteFileBytes(Name("D.DAT"), dat);
    WriteFileBytes(Name("D.IX"), ix);

    IsamFile* t = nullptr;
    IsamOpenTable(&t, Name("D"), false, false, false, false);
    if (!IsamStatus.IsamOK) continue;
    ++opened;
    for (int op = 0; op < 40; ++op) {
      int32_t r = records_[rng() % records_.size()];
      std::string k = Key(static_cast<int>(rng() % 700), 4);
      int32_t rec = 0;
      switch (rng() % 7) {
        case 0:
          IsamFindKey(t, 1, &rec, k);
          break;
        case 1: {
          IsamSearchKey(t, 2, &rec, &k);
          for (int i = 0; i < 50 && IsamStatus.IsamOK; ++i) IsamNextKey(t, 2, &rec, &k);
          break;
        }
        case 2:
          IsamNearKey(t, 1, &rec, &k, rng() % 2 ? 1 : -1);
          break;
        case 3:
          IsamAddKey(t, 1 + static_cast<int>(rng() % 2), r, k);
          break;
        case 4:
          IsamDeleteKey(t, 1 + static_cast<int>(rng() % 2), r,
                        Key(static_cast<int>(rng() % 600), 4));
          break;
        case 5: {
          std::vector<uint8_t> v;
          IsamReadVarRecordAll(t, r, &v);
          break;
        }
        default: {
          std::vector<uint8_t> v(rng() % 500, 1);
          if (rng() % 2) {
            IsamUpdateVarRecord(t, r, v);
          } else {
            IsamDeleteVarRecord(t, r);
          }
          break;
        }
      }
    }
    IsamCloseTable(&t);
    EXPECT_EQ(t, nullptr);
  }
  EXPECT_GT(opened, 20);
}

}  // namespace
}  // namespace isam::testing
