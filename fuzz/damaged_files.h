// Damaged copies of sound table files for the engine's and the message
// base's harnesses.  The input first names changes to the sound files
// (bytes or 32-bit values at any offset, a cut-off end, a journal left
// behind); whatever it holds after that is the harness's own.
//
// Input:  patch count (1 byte, up to 31), then per patch: target (1 byte:
//   bit 0 the index file, bit 1 a 32-bit little-endian value instead of a
//   byte), offset (4 bytes, taken modulo the file's size), value (1 or 4
//   bytes); then a cut (1 byte: bit 0 cut the data file, bit 1 cut the index
//   file; 2 bytes more each: the new size modulo the old); then the side
//   file (2 bytes length, at most 2048, then its bytes; none when 0).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"

namespace corvale::fuzz {

struct TableFiles {
  std::vector<uint8_t> data;
  std::vector<uint8_t> index;
};

// Reads the sound files of table `name` (scratch directory, no extension).
TableFiles ReadTableFiles(const std::string& name);
// Writes the damaged copy of sound as table `name` (with its side file, or
// without one) in the scratch directory.
void WriteDamagedTable(const TableFiles& sound, FuzzInput& input, const std::string& name);

}  // namespace corvale::fuzz
