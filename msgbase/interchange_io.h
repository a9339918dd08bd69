// The byte streams an interchange file is read from and written to.
//
// The reader and the writer see only these interfaces, so that they run the
// same over a file (through platform::Env) and over bytes in memory (tests,
// fuzzing).  Results are DOS results for CheckDosResult: 0, or the result of
// the failed operation (reads and writes mapped as text files map them: a
// device failure is a read or write fault, a short write is 101).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/open_file_flag.h"

namespace corvale {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to into.size() bytes starting at offset; *at_end tells whether
  // the source holds nothing beyond what was read.
  virtual int ReadAt(uint32_t offset, std::span<uint8_t> into, uint32_t* done, bool* at_end) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Appends all of bytes, or fails.
  virtual int Write(std::span<const uint8_t> bytes) = 0;
};

// A file through the current Env, opened read-only or created; deny-none.
class EnvByteFile : public ByteSource, public ByteSink {
 public:
  EnvByteFile() = default;
  ~EnvByteFile() override;  // closes an open file, result not checked
  EnvByteFile(const EnvByteFile&) = delete;
  EnvByteFile& operator=(const EnvByteFile&) = delete;

  int OpenReadOnly(std::string_view path);
  // Creates the file, or empties an existing one.
  int Create(std::string_view path);
  int Close();
  bool IsOpen() const { return handle_ >= 0; }
  // While set, the exit handler closes the file.
  void SetOpenFlag(std::string_view name);

  int ReadAt(uint32_t offset, std::span<uint8_t> into, uint32_t* done, bool* at_end) override;
  int Write(std::span<const uint8_t> bytes) override;

 private:
  int handle_ = -1;
  OpenFileFlag flag_;  // last member: cleared before the rest is destroyed
};

class MemoryByteSource : public ByteSource {
 public:
  explicit MemoryByteSource(std::string_view bytes) : bytes_(bytes) {}
  int ReadAt(uint32_t offset, std::span<uint8_t> into, uint32_t* done, bool* at_end) override;

 private:
  std::string_view bytes_;
};

class MemoryByteSink : public ByteSink {
 public:
  int Write(std::span<const uint8_t> bytes) override;
  const std::string& bytes() const { return bytes_; }
  // Number of Write calls so far.
  int writes() const { return writes_; }

 private:
  std::string bytes_;
  int writes_ = 0;
};

}  // namespace corvale
