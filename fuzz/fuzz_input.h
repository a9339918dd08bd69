// Taking a fuzz input apart: numbers and slices from the front, the rest last.
// Past the end every number is 0 and every slice empty, so a harness never
// needs to check what is left before it takes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace corvale::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  size_t left() const { return size_ - pos_; }

  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() {
    uint16_t high = U8();
    return static_cast<uint16_t>(high << 8 | U8());
  }
  uint32_t U32() {
    uint32_t high = U16();
    return high << 16 | U16();
  }
  // At most count bytes.
  std::span<const uint8_t> Bytes(size_t count) {
    count = std::min(count, left());
    std::span<const uint8_t> taken(data_ + pos_, count);
    pos_ += count;
    return taken;
  }
  // A slice whose length (at most max) is given by the next byte pair.
  std::span<const uint8_t> Counted(size_t max) { return Bytes(U16() % (max + 1)); }
  std::span<const uint8_t> Rest() { return Bytes(left()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

inline std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Ends the run at once: a harness found a broken promise of the code under test.
[[noreturn]] void Broken(const char* what);

}  // namespace corvale::fuzz
