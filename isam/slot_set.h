// A set of (file, slot) pairs for the bookkeeping of one unit of work: an
// open-addressed hash table, so that the lookups and insertions made for every
// key update cost no allocation each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace isam {

class SlotSet {
 public:
  // True when the pair was not in the set yet.
  bool Insert(uint16_t file, int32_t slot) {
    if ((count_ + 1) * 2 > table_.size()) Grow();
    const uint64_t key = Key(file, slot);
    size_t i = Home(key);
    while (table_[i] != kEmpty) {
      if (table_[i] == key) return false;
      i = (i + 1) & (table_.size() - 1);
    }
    table_[i] = key;
    ++count_;
    return true;
  }
  bool Contains(uint16_t file, int32_t slot) const {
    if (count_ == 0) return false;
    const uint64_t key = Key(file, slot);
    for (size_t i = Home(key); table_[i] != kEmpty; i = (i + 1) & (table_.size() - 1)) {
      if (table_[i] == key) return true;
    }
    return false;
  }
  size_t size() const { return count_; }

 private:
  // No pair has all bits set: the file number has 16 bits.
  static constexpr uint64_t kEmpty = ~uint64_t{0};
  static uint64_t Key(uint16_t file, int32_t slot) {
    return (uint64_t{file} << 32) | static_cast<uint32_t>(slot);
  }
  size_t Home(uint64_t key) const {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (table_.size() - 1);
  }
  void Grow() {
    std::vector<uint64_t> old = std::move(table_);
    table_.assign(old.empty() ? 64 : old.size() * 2, kEmpty);
    count_ = 0;
    for (uint64_t key : old) {
      if (key != kEmpty) Insert(static_cast<uint16_t>(key >> 32), static_cast<int32_t>(key));
    }
  }

  std::vector<uint64_t> table_;  // a power of two in size, at most half full
  size_t count_ = 0;
};

}  // namespace isam
