#include "isam/slot_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>

namespace isam {
namespace {

// Random pairs from small and extreme ranges (slot -1 and the largest file
// number included), checked against std::set through many growths.
TEST(SlotSetTest, AgreesWithAnOrderedSet) {
  std::mt19937 random(7);
  SlotSet set;
  std::set<std::pair<uint16_t, int32_t>> model;
  for (int i = 0; i < 20000; ++i) {
    const uint16_t file = static_cast<uint16_t>(random() % 3 == 0 ? 0xFFFF : random() % 11);
    const int32_t slot = random() % 5 == 0 ? -1 : static_cast<int32_t>(random() % 5000);
    const bool was_new = model.insert({file, slot}).second;
    ASSERT_EQ(set.Insert(file, slot), was_new) << file << " " << slot;
    const uint16_t probe_file = static_cast<uint16_t>(random() % 11);
    const int32_t probe_slot = static_cast<int32_t>(random() % 5000);
    ASSERT_EQ(set.Contains(probe_file, probe_slot), model.count({probe_file, probe_slot}) != 0);
  }
  EXPECT_EQ(set.size(), model.size());
  EXPECT_FALSE(SlotSet().Contains(0, 0));
}

}  // namespace
}  // namespace isam
