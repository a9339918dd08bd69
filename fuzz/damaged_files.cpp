/*
 * Builds damaged copies of a table's data and index files for harnesses: ReadTableFiles loads the
 * sound pair, and WriteDamagedTable copies it, applies the input's patches and cuts, then writes
 * both files and a side file, or removes one.
 */
#include "fuzz/damaged_files.h"

#include "fuzz/scratch.h"

namespace corvale::fuzz {
namespace {

// The offset wraps into the file and the value goes in low byte first, clipped at the end: width 4
// at offset size-2 writes only the two low bytes.
void Patch(std::vector<uint8_t>& file, uint32_t offset, uint32_t value, int width) {
  if (file.empty()) return;
  offset %= file.size();
  for (int i = 0; i < width && offset + i < file.size(); ++i) {
    file[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// The new size is taken modulo the old size plus one, so it runs from 0 to the old size: a 10-byte
// file with 25 becomes 3 bytes.
void Cut(std::vector<uint8_t>& file, uint16_t size) {
  if (!file.empty()) file.resize(size % (file.size() + 1));
}

}  // namespace

TableFiles ReadTableFiles(const std::string& name) {
  return {ReadScratchFile(name + ".DAT"), ReadScratchFile(name + ".IX")};
}

void WriteDamagedTable(const TableFiles& sound, FuzzInput& input, const std::string& name) {
  TableFiles files = sound;
  const int patches = input.U8() % 32;
  for (int i = 0; i < patches; ++i) {
    const uint8_t target = input.U8();
    const uint32_t offset = input.U32();
    const bool wide = target & 2;
    const uint32_t value = wide ? input.U32() : input.U8();
    Patch(target & 1 ? files.index : files.data, offset, value, wide ? 4 : 1);
  }
  const uint8_t cut = input.U8();
  if (cut & 1) Cut(files.data, input.U16());
  if (cut & 2) Cut(files.index, input.U16());
  const auto side = input.Counted(2048);
  WriteScratchFile(name + ".DAT", files.data);
  WriteScratchFile(name + ".IX", files.index);
  // An empty side file means none, so one left by an earlier run is removed.
  if (side.empty()) {
    RemoveScratchFile(name + ".DIA");
  } else {
    WriteScratchFile(name + ".DIA", side);
  }
}

}  // namespace corvale::fuzz
