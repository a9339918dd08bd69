// Reading the numbers of a pointer file (WRITE mode of MXRPTRS).
//
// The file is a DOS text file with one number per line.  Each number is taken
// after skipping blanks, tabs, other control characters and empty lines; the
// rest of its line is ignored.  A Ctrl-Z ends the file.  When no number is
// left, the value taken is 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/frame.h"

namespace mxrptrs {

// The pointer file goes through a buffer of this size.
inline constexpr uint32_t kPointerBufferSize = 16000;
// Values a line may hold: -1 (leave the pointer as it is) up to 65535 (the
// same 16-bit pattern as -1).
inline constexpr int64_t kLowestValue = -1;
inline constexpr int64_t kHighestValue = 65535;

class PointerFileReader {
 public:
  PointerFileReader() = default;
  ~PointerFileReader();
  PointerFileReader(const PointerFileReader&) = delete;
  PointerFileReader& operator=(const PointerFileReader&) = delete;

  // Opens the existing file read-only; the exit handler closes it while open.
  int Open(std::string_view path);
  // The next number and the rest of its line.  0 for success (*value 0 at the
  // end of the file); 106 when something else than a number from -1 to 65535
  // stands there; a read failure as its text-file result.
  int NextNumber(int64_t* value);
  int Close();

 private:
  // The next byte without taking it; false at the end (or a read failure).
  bool Peek(unsigned char* c);
  void Take() { ++pos_; }

  int handle_ = -1;
  int error_ = 0;
  bool at_end_ = false;
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(kPointerBufferSize);
  size_t pos_ = 0;
  size_t len_ = 0;
  corvale::OpenFileFlag flag_;
};

// A number as the pointer file holds it: an optional sign and decimal digits.
// False for anything else and for values outside -1..65535.
bool ParsePointerValue(std::string_view token, int64_t* value);

}  // namespace mxrptrs
