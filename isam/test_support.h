// Shared set-up of the engine's unit tests: a fresh directory, a started
// engine, an open table (with or without injected faults), and raw access to
// the table files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "isam/layout.h"
#include "platform/env.h"
#include "platform/fault_env.h"
#include "platform/process.h"
#include "platform/testing/scratch_drive.h"

namespace isam::testing {

// The status as "OK" or "error N" for readable assertion messages.
inline std::string StatusText() {
  if (IsamStatus.IsamOK) return "OK";
  return "error " + std::to_string(IsamStatus.IsamError) + " (dos " +
         std::to_string(IsamStatus.IsamDosError) + ")";
}

#define ASSERT_ISAM_OK() ASSERT_TRUE(IsamStatus.IsamOK) << ::isam::testing::StatusText()
#define EXPECT_ISAM_OK() EXPECT_TRUE(IsamStatus.IsamOK) << ::isam::testing::StatusText()
#define EXPECT_ISAM_ERROR(code)                                               \
  do {                                                                        \
    EXPECT_FALSE(IsamStatus.IsamOK);                                          \
    EXPECT_EQ(IsamStatus.IsamError, (code)) << ::isam::testing::StatusText(); \
  } while (0)

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  platform::Env& env = platform::HostEnv();
  int h = -1;
  std::vector<uint8_t> bytes;
  if (env.Open(path, platform::Access::kReadOnly, &h) != 0) return bytes;
  uint32_t size = 0;
  env.SeekEnd(h, &size);
  env.Seek(h, 0);
  bytes.resize(size);
  uint32_t done = 0;
  if (size > 0) env.Read(h, bytes.data(), size, &done);
  bytes.resize(done);
  env.Close(h);
  return bytes;
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  platform::Env& env = platform::HostEnv();
  int h = -1;
  ASSERT_EQ(env.Create(path, &h), 0) << path;
  uint32_t done = 0;
  if (!bytes.empty()) env.Write(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &done);
  env.Close(h);
}

inline bool FileExists(const std::string& path) {
  uint16_t attributes = 0;
  return platform::HostEnv().GetAttributes(path, &attributes) == 0;
}

// A fresh directory and a started single-user engine for every test.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::HeapReset(600000);
    IsamStatus = IsamStatusRecord{};
    buffers_ = IsamStartup(0, 3072);
    ASSERT_ISAM_OK();
  }
  void TearDown() override {
    IsamFreeSectionBuffer();
    IsamShutdown();
    platform::SetEnv(nullptr);
  }
  // Table name (host form) inside the test directory.
  std::string Name(const std::string& base) const { return scratch_.Host(base); }

  platform::testing::ScratchDrive scratch_{platform::testing::kNoDrive};
  const std::string dir_ = scratch_.Root();
  int32_t buffers_ = 0;
};

// EngineTest with one table, t_, closed after the test if it is still open.
class TableFixture : public EngineTest {
 protected:
  void TearDown() override {
    if (t_ != nullptr) IsamCloseTable(&t_);
    EngineTest::TearDown();
  }
  // Opens table `base` of the test directory for update, not shared.
  void OpenTable(const std::string& base, bool save_mode = false) {
    IsamOpenTable(&t_, Name(base), false, false, save_mode, false);
    ASSERT_ISAM_OK();
  }

  IsamFile* t_ = nullptr;
};

// TableFixture whose engine reaches the files through env_, for injected faults.
class FaultTableFixture : public TableFixture {
 protected:
  void SetUp() override {
    TableFixture::SetUp();
    platform::SetEnv(&env_);
  }
  void TearDown() override {
    env_.ClearFaults();
    TableFixture::TearDown();
  }

  platform::FaultEnv env_;
};

// One index page as it lies in the index file.
struct RawPage {
  int count = 0;
  int32_t left = 0;
  std::vector<int32_t> records;
  std::vector<int32_t> children;
  std::vector<std::string> keys;
};

// Page n of index k (key lengths of all indexes given, to find the slot layout).
inline RawPage ReadRawPage(const std::vector<uint8_t>& ix, const std::vector<int>& key_lengths,
                           int k, int32_t n) {
  int32_t slot = 0;
  int32_t base = 0;
  for (size_t i = 0; i < key_lengths.size(); ++i) {
    if (static_cast<int>(i) + 1 < k) base += layout::PageSize(key_lengths[i]);
    slot += layout::PageSize(key_lengths[i]);
  }
  int key_length = key_lengths[static_cast<size_t>(k - 1)];
  RawPage page;
  size_t at = static_cast<size_t>(n) * slot + base;
  if (at + layout::PageSize(key_length) > ix.size()) return page;
  const uint8_t* p = ix.data() + at;
  page.count = layout::GetU16(p + layout::kPageCount);
  page.left = layout::GetI32(p + layout::kPageLeftChild);
  for (int i = 1; i <= page.count && i <= layout::kPageCapacity; ++i) {
    const uint8_t* it = p + layout::ItemOffset(i, key_length);
    page.records.push_back(layout::GetI32(it + layout::kItemRecord));
    page.children.push_back(layout::GetI32(it + layout::kItemChild));
    page.keys.emplace_back(reinterpret_cast<const char*>(it + layout::kItemKey),
                           std::min<int>(it[layout::kItemKeyLength], key_length));
  }
  return page;
}

// Index k's header fields (offsets of the index header) as 32-bit numbers.
inline int32_t IndexHeaderField(const std::vector<uint8_t>& ix, const std::vector<int>& key_lengths,
                                int k, size_t offset) {
  int32_t base = 0;
  for (int i = 1; i < k; ++i) base += layout::PageSize(key_lengths[static_cast<size_t>(i - 1)]);
  return layout::GetI32(ix.data() + base + offset);
}

// A 2-byte key: n big-endian, so keys sort as their numbers.
inline std::string NumberKey(int n) {
  return std::string{static_cast<char>((n >> 8) & 0xFF), static_cast<char>(n & 0xFF)};
}

inline IsamKeyDescs Keys(std::initializer_list<IsamKeyDesc> list) {
  IsamKeyDescs keys{};
  size_t i = 0;
  for (const IsamKeyDesc& k : list) keys[i++] = k;
  return keys;
}

}  // namespace isam::testing
