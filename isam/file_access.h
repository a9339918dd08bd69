// Byte access to one file of a table, as the engine has it (its file
// primitives, the status in IsamStatus) or a maintenance program (raw
// platform calls): what the codecs of isam/maintenance.h read and write
// through.
#pragma once

#include <cstdint>

namespace isam {

class FileAccess {
 public:
  virtual ~FileAccess() = default;
  // count bytes at position, all or nothing (false: not read or written).
  virtual bool ReadAt(int64_t position, void* bytes, uint32_t count) = 0;
  virtual bool WriteAt(int64_t position, const void* bytes, uint32_t count) = 0;
};

}  // namespace isam
