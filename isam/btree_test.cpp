// Randomised model tests of the indexes: long sequences of additions and
// deletions checked against std::set after every step, with the table closed,
// checked structurally and reopened in between.
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "isam/engine.h"
#include "isam/maintenance.h"
#include "isam/test_support.h"

namespace isam::testing {
namespace {

using Entry = std::pair<std::string, int32_t>;

// One parameter set: the key length and duplicates flag of the single index, whether to run with
// the minimum buffer ring, and the number of random steps.
struct ModelCase {
  int key_length;
  bool duplicates;
  bool few_buffers;  // the minimum ring of 8 buffers: constant eviction
  int steps;
};
// Lets gtest print a case readably in failure messages.
void PrintTo(const ModelCase& c, std::ostream* os) {
  *os << "K " << c.key_length << (c.duplicates ? ", duplicates" : "")
      << (c.few_buffers ? ", 8 buffers" : "");
}

// Example: ModelCase{21, false, true, 20000} gives "K21UniqRing8".
std::string CaseName(const ::testing::TestParamInfo<ModelCase>& info) {
  return "K" + std::to_string(info.param.key_length) + (info.param.duplicates ? "Dup" : "Uniq") +
         (info.param.few_buffers ? "Ring8" : "");
}

class BtreeModelTest : public TableFixture, public ::testing::WithParamInterface<ModelCase> {
 protected:
  // In the few-buffers case the engine is restarted, and the assertion requires the restart to
  // report exactly 8 buffers. The table is then created with one index of key length k_, with
  // duplicates set to match.
  void SetUp() override {
    TableFixture::SetUp();
    if (GetParam().few_buffers) {
      IsamShutdown();
      ASSERT_EQ(IsamStartup(0, 0x40000000 + 3072), 8);
    }
    k_ = GetParam().key_length;
    dups_ = GetParam().duplicates;
    IsamCreateTable(Name("M"), 30, 1,
                    Keys({{static_cast<uint8_t>(k_), dups_ ? uint8_t{1} : uint8_t{0}}}));
    ASSERT_ISAM_OK();
    Open();
  }
  void Open() { OpenTable("M"); }
  // Closing, checking and reopening proves that the index on disk holds the structure, and not
  // just the engine's buffers.
  void Reopen() {
    IsamCloseTable(&t_);
    ASSERT_ISAM_OK();
    CheckOptions options;
    options.entries_name_records = false;  // the keys name no data records
    CheckResult check = IsamCheckTable(Name("M"), options);
    ASSERT_TRUE(check.Clean()) << check.open_detail << " "
                               << (check.problems.empty() ? "" : check.problems.front());
    Open();
  }

  // Keys of 1..k_ bytes, drawn so that searches often land next to existing keys.
  std::string RandomKey() {
    // Shared first bytes make prefixes and long common runs likely.
    int length = std::uniform_int_distribution<int>(1, k_)(rng_);
    std::string key;
    // Short keys are full length apart from one in 20 single-byte keys, with any byte values.
    if (k_ <= 2) {
      length = rng_() % 20 == 0 ? 1 : k_;
      for (int i = 0; i < length; ++i) key.push_back(static_cast<char>(rng_() % 256));
      return key;
    }
    // First bytes with the high bit set test that the index orders keys as unsigned bytes. The
    // rest are mostly 'a' to 'c' so keys share long runs.
    static const char kFirst[] = {'A', 'B', 'z', '\x80', '\xff'};
    key.push_back(kFirst[rng_() % 5]);
    for (int i = 1; i < length; ++i) {
      key.push_back(rng_() % 4 == 0 ? static_cast<char>(rng_() % 256)
                                    : static_cast<char>('a' + rng_() % 3));
    }
    return key;
  }
  int32_t RandomRecord() {
    // With duplicates, records 1..50 make the same key and record pair recur. Without them, a
    // range of a million makes record clashes irrelevant.
    return std::uniform_int_distribution<int32_t>(1, dups_ ? 50 : 1000000)(rng_);
  }

  // Entry order of the index: without duplicates the record is no part of it.
  std::set<Entry>::iterator LowerBound(const std::string& key, int32_t record) {
    // INT32_MIN sorts before any record, so without duplicates lower_bound lands on the first pair
    // with that key.
    return model_.lower_bound({key, dups_ ? record : INT32_MIN});
  }
  // Finds the first model entry with the key, whatever its record.
  std::set<Entry>::iterator FindKey(const std::string& key) {
    auto it = model_.lower_bound({key, INT32_MIN});
    return it != model_.end() && it->first == key ? it : model_.end();
  }

  // A repeat means the same key and record with duplicates, or the same key without them; it must
  // fail with 10230 and leave the model unchanged.
  void Add(const std::string& key, int32_t record) {
    bool exists = dups_ ? model_.count({key, record}) > 0 : FindKey(key) != model_.end();
    IsamAddKey(t_, 1, record, key);
    if (exists) {
      EXPECT_ISAM_ERROR(10230);
    } else {
      ASSERT_ISAM_OK();
      model_.insert({key, record});
    }
  }
  // A missing entry must fail with 10220. With duplicates the record has to match as well.
  void Delete(const std::string& key, int32_t record) {
    auto it = dups_ ? model_.find({key, record}) : FindKey(key);
    IsamDeleteKey(t_, 1, record, key);
    if (it == model_.end()) {
      EXPECT_ISAM_ERROR(10220);
    } else {
      ASSERT_ISAM_OK();
      model_.erase(it);
    }
  }

  // The -7 sentinel shows whether a record was written. With duplicates the expected record is the
  // one from the first model pair with this key, which has the smallest record.
  void CheckFind(const std::string& key) {
    int32_t record = -7;
    IsamFindKey(t_, 1, &record, key);
    auto it = FindKey(key);
    if (it == model_.end()) {
      EXPECT_ISAM_ERROR(10200);
    } else {
      EXPECT_ISAM_OK();
      EXPECT_EQ(record, it->second);
    }
  }
  // Record 0 is below every generated record, so the model's lower bound is the first entry with
  // this key or the next larger key. IsamSearchKey must return that entry.
  void CheckSearch(const std::string& key) {
    std::string k = key;
    int32_t record = -7;
    IsamSearchKey(t_, 1, &record, &k);
    auto it = LowerBound(key, 0);
    if (it == model_.end()) {
      EXPECT_ISAM_ERROR(10210);
      return;
    }
    ASSERT_ISAM_OK();
    EXPECT_EQ(k, it->first);
    EXPECT_EQ(record, it->second);
    // A few steps on from there.
    for (int i = 0; i < 3; ++i) {
      ++it;
      IsamNextKey(t_, 1, &record, &k);
      if (it == model_.end()) {
        EXPECT_ISAM_ERROR(10250);
        return;
      }
      ASSERT_ISAM_OK();
      EXPECT_EQ(k, it->first);
      EXPECT_EQ(record, it->second);
    }
  }
  // An exact hit is expected for any direction. A backward miss expects the previous model entry,
  // or 10260 when none is smaller. A forward miss past the end expects 10250.
  void CheckNear(const std::string& key, int32_t rec, int16_t direction) {
    std::string k = key;
    int32_t record = rec;
    IsamNearKey(t_, 1, &record, &k, direction);
    auto it = LowerBound(key, rec);
    bool exact = it != model_.end() && it->first == key && (!dups_ || it->second == rec);
    if (!exact && direction < 0) {
      if (it == model_.begin()) {
        EXPECT_ISAM_ERROR(10260);
        return;
      }
      --it;
    } else if (!exact && it == model_.end()) {
      EXPECT_ISAM_ERROR(10250);
      return;
    }
    ASSERT_ISAM_OK();
    EXPECT_EQ(k, it->first);
    EXPECT_EQ(record, it->second);
  }
  // An empty key gives the first entry, and 10250 follows the last one. An empty index fails the
  // first search with 10210 instead.
  void CheckAll() {
    EXPECT_EQ(IsamKeyCount(t_, 1), static_cast<int32_t>(model_.size()));
    std::string k;
    int32_t record = 0;
    IsamSearchKey(t_, 1, &record, &k);
    for (const Entry& e : model_) {
      ASSERT_ISAM_OK();
      ASSERT_EQ(k, e.first);
      ASSERT_EQ(record, e.second);
      IsamNextKey(t_, 1, &record, &k);
    }
    EXPECT_ISAM_ERROR(model_.empty() ? 10210 : 10250);
  }

  // The fixed seed makes every run repeat the same sequence.
  std::mt19937 rng_{12345};
  int k_ = 0;
  bool dups_ = false;
  std::set<Entry> model_;
  // Kept only for the depth expectation's failure message.
  size_t max_size_ = 0;
  int max_depth_ = 0;
};

TEST_P(BtreeModelTest, RandomAddsAndDeletesMatchModel) {
  const int steps = GetParam().steps;
  for (int step = 0; step < steps; ++step) {
    // Grow to a few thousand entries (three levels), then shrink.
    bool add = std::uniform_int_distribution<int>(0, 99)(rng_) < (step < steps / 2 ? 80 : 30);
    std::string key = RandomKey();
    int32_t record = RandomRecord();
    // Existing keys are reused 40% of the time for adds with duplicates (the same key with a new
    // record), 10% for unique adds (expected key-exists errors), and 85% for deletes so that most
    // deletes hit.
    if (!model_.empty() && rng_() % 100 < (add ? (dups_ ? 40 : 10) : 85)) {
      // An entry that exists (or its key with another record).
      auto it = LowerBound(key, 0);
      // A key beyond every entry falls back to the first entry.
      if (it == model_.end()) it = model_.begin();
      key = it->first;
      // Deletes always take the existing record. Adds take it one time in four, which makes an
      // exact repeat.
      if (!add || rng_() % 4 == 0) record = it->second;
    }
    if (add) {
      Add(key, record);
    } else {
      Delete(key, record);
    }
    if (HasFatalFailure()) return;
    max_size_ = std::max(max_size_, model_.size());
    EXPECT_EQ(IsamKeyCount(t_, 1), static_cast<int32_t>(model_.size()));
    CheckFind(key);
    CheckSearch(RandomKey());
    // The path depth left after the search and next steps shows how many levels the tree has
    // reached.
    max_depth_ = std::max<int>(max_depth_, t_->desc[1].depth);
    CheckNear(key, record, static_cast<int16_t>(rng_() % 2 ? 1 : -1));
    CheckNear(RandomKey(), RandomRecord(), static_cast<int16_t>(rng_() % 2 ? 1 : -1));
    if (HasFailure()) {
      ADD_FAILURE() << "step " << step;
      return;
    }
    // Step 0 counts too, so the empty table is checked once as well.
    if (step % 997 == 0) {
      CheckAll();
      Reopen();
      if (HasFatalFailure()) return;
    }
  }
  CheckAll();
  // The sequence grew the tree to three levels.
  EXPECT_GE(max_depth_, 3) << max_size_;
  // Everything out again: the index ends empty with root 0.
  std::vector<Entry> all(model_.begin(), model_.end());
  // Deleting in shuffled order takes the tree down through many merge shapes until it is empty.
  // Reopen's check then proves that the root and entry count are consistent.
  std::shuffle(all.begin(), all.end(), rng_);
  for (const Entry& e : all) {
    Delete(e.first, e.second);
    if (HasFatalFailure()) return;
  }
  CheckAll();
  Reopen();
}

// Key lengths 2, 21 and 30, each with and without duplicates, with the 8-buffer ring on half of
// the cases.
INSTANTIATE_TEST_SUITE_P(
    Keys, BtreeModelTest,
    ::testing::Values(ModelCase{2, false, false, 20000}, ModelCase{2, true, true, 20000},
                      ModelCase{21, false, true, 20000}, ModelCase{21, true, false, 20000},
                      ModelCase{30, false, false, 20000}, ModelCase{30, true, true, 20000}),
    CaseName);

}  // namespace
}  // namespace isam::testing
