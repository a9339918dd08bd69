/*
 * Gives the interchange reader and writer their byte streams: EnvByteFile reads and writes a file
 * through the current platform Env, and MemoryByteSource and MemoryByteSink do the same over bytes
 * in memory. ReadAt seeks, reads, then works out at_end. Host failures come back as text-file read
 * or write results.
 */
#include "msgbase/interchange_io.h"

#include <algorithm>
#include <cstring>

#include "common/text_file.h"
#include "platform/env.h"

namespace corvale {

EnvByteFile::~EnvByteFile() {
  if (IsOpen()) Close();
}

int EnvByteFile::OpenReadOnly(std::string_view path) {
  if (IsOpen()) Close();
  int handle = -1;
  const int result = platform::CurrentEnv().Open(path, platform::Access::kReadOnly, &handle);
  if (result != 0) return result;
  handle_ = handle;
  return 0;
}

int EnvByteFile::Create(std::string_view path) {
  if (IsOpen()) Close();
  int handle = -1;
  const int result = platform::CurrentEnv().Create(path, &handle);
  if (result != 0) return result;
  handle_ = handle;
  return 0;
}

int EnvByteFile::Close() {
  if (!IsOpen()) return kDosFileNotOpen;
  const int result = platform::CurrentEnv().Close(handle_);
  // The handle and the exit flag are dropped even when the host close fails, so the exit handler
  // never closes this handle a second time.
  handle_ = -1;
  flag_.Clear();
  return result;
}

void EnvByteFile::SetOpenFlag(std::string_view name) {
  // The exit handler's callback is this object's Close, which clears the flag again.
  flag_.Set(name, [this] { return Close(); });
}

int EnvByteFile::ReadAt(uint32_t offset, std::span<uint8_t> into, uint32_t* done, bool* at_end) {
  *done = 0;
  *at_end = true;
  if (!IsOpen()) return kDosFileNotOpen;
  platform::Env& env = platform::CurrentEnv();
  int result = env.Seek(handle_, offset);
  if (result != 0) return TextReadResult(result);
  uint32_t got = 0;
  result = env.Read(handle_, into.data(), static_cast<uint32_t>(into.size()), &got);
  if (result != 0) return TextReadResult(result);
  *done = std::min<uint32_t>(got, static_cast<uint32_t>(into.size()));
  // A short read already proves the end was reached, so at_end stays true without asking the size.
  if (*done < into.size()) return 0;
  // A full read may still have ended exactly at the end of the file.
  uint32_t size = 0;
  result = env.SeekEnd(handle_, &size);
  if (result != 0) return TextReadResult(result);
  *at_end = static_cast<uint64_t>(offset) + *done >= size;
  return 0;
}

int EnvByteFile::Write(std::span<const uint8_t> bytes) {
  if (!IsOpen()) return kDosFileNotOpen;
  // The host takes a buffer in one call, however large.
  size_t offset = 0;
  while (offset < bytes.size()) {
    const uint32_t chunk =
        static_cast<uint32_t>(std::min<size_t>(bytes.size() - offset, UINT32_MAX));
    uint32_t done = 0;
    const int result = platform::CurrentEnv().Write(handle_, bytes.data() + offset, chunk, &done);
    if (result != 0) return TextWriteResult(result);
    if (done < chunk) return kDosWriteFailed;  // the disk is full
    offset += chunk;
  }
  return 0;
}

int MemoryByteSource::ReadAt(uint32_t offset, std::span<uint8_t> into, uint32_t* done,
                             bool* at_end) {
  // An offset past the end clamps to the end, so the read gives 0 bytes and at_end true.
  const size_t start = std::min<size_t>(offset, bytes_.size());
  const size_t count = std::min(into.size(), bytes_.size() - start);
  if (count > 0) std::memcpy(into.data(), bytes_.data() + start, count);
  *done = static_cast<uint32_t>(count);
  *at_end = start + count >= bytes_.size();
  return 0;
}

int MemoryByteSink::Write(std::span<const uint8_t> bytes) {
  ++writes_;
  bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return 0;
}

}  // namespace corvale
