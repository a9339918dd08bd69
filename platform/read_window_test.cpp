// Reads served from a read-ahead window through the host Env: the bytes a
// plain read would give, and never bytes from before a call after which
// another station may have changed the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/read_window.h"
#include "platform/testing/scratch_drive.h"

namespace platform {
namespace {

constexpr uint32_t kWindow = 256 * 1024;
constexpr uint32_t kFileSize = 700000;

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>('a' + (state >> 24) % 26);
  }
  return bytes;
}

class ReadWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_.WriteFile("MSG.DAT", content_);
    drive_.WriteFile("MSG.DIA", std::string(16, '\0'));
    ASSERT_EQ(env_.Open("X:\\MSG.DAT", Access::kReadOnly, &data_), kDosOk);
    ASSERT_EQ(env_.SetReadAhead(data_, kWindow), kDosOk);
  }
  void TearDown() override { env_.Close(data_); }

  std::string ReadAt(uint32_t position, uint32_t count) {
    std::string bytes(count, '\0');
    uint32_t done = 0;
    EXPECT_EQ(env_.Seek(data_, position), kDosOk);
    EXPECT_EQ(env_.Read(data_, bytes.data(), count, &done), kDosOk);
    bytes.resize(done);
    return bytes;
  }

  // Another process writes the file, past every lock and window of this one.
  void ChangeBehind(uint32_t position, const std::string& bytes) {
    const int fd = open(drive_.Host("MSG.DAT").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), position), static_cast<ssize_t>(bytes.size()));
    close(fd);
    content_.replace(position, bytes.size(), bytes);
  }

  platform::testing::ScratchDrive drive_{'X'};
  Env& env_ = HostEnv();
  std::string content_ = Pattern(kFileSize);
  int data_ = -1;
};

TEST_F(ReadWindowTest, ReadsGiveTheBytesOfTheFile) {
  struct Step {
    uint32_t position;
    uint32_t count;
  };
  // Onward in message-sized steps (overlapping, with gaps), back, across the
  // window's end, jumps, the end of the file, beyond it, and more than a window.
  const std::vector<Step> steps = {
      {0, 512},       {512, 4096},        {3000, 4096},   {9000, 247},
      {9100, 100},    {8000, 4096},       {30000, 16384}, {255000, 8192},
      {262000, 4096}, {600000, 4096},     {20000, 512},   {699000, 4096},
      {699500, 512},  {700000, 100},      {800000, 10},   {1000, kWindow + 10},
      {100, 0},       {kFileSize - 1, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.position) + " " + std::to_string(s.count));
    const std::string expected =
        s.position >= content_.size() ? "" : content_.substr(s.position, s.count);
    EXPECT_EQ(ReadAt(s.position, s.count), expected);
  }
  // The file position follows the reads.
  ReadAt(4000, 100);
  std::string next(100, '\0');
  uint32_t done = 0;
  ASSERT_EQ(env_.Read(data_, next.data(), 100, &done), kDosOk);
  EXPECT_EQ(next, content_.substr(4100, 100));
}

TEST_F(ReadWindowTest, NoReadServesBytesFromBeforeALockWriteOpenOrClose) {
  int side = -1;
  ASSERT_EQ(env_.Open("X:\\MSG.DIA", Access::kReadWrite, &side), kDosOk);
  struct Event {
    std::string name;
    std::function<void()> call;
  };
  int other = -1;
  uint32_t done = 0;
  const std::vector<Event> events = {
      {"lock", [&] { EXPECT_EQ(env_.LockRegion(side, 3, 1), kDosOk); }},
      {"unlock", [&] { EXPECT_EQ(env_.UnlockRegion(side, 3, 1), kDosOk); }},
      {"write", [&] { EXPECT_EQ(env_.Write(side, "x", 1, &done), kDosOk); }},
      {"commit", [&] { EXPECT_EQ(env_.Commit(side), kDosOk); }},
      {"open", [&] { EXPECT_EQ(env_.Open("X:\\MSG.DIA", Access::kReadOnly, &other), kDosOk); }},
      {"close", [&] { EXPECT_EQ(env_.Close(other), kDosOk); }},
      {"create", [&] { EXPECT_EQ(env_.Create("X:\\OUT.TXT", &other), kDosOk); }},
      {"close", [&] { EXPECT_EQ(env_.Close(other), kDosOk); }},
      {"create new", [&] { EXPECT_EQ(env_.CreateNew("X:\\NEW.TXT", &other), kDosOk); }},
      {"close", [&] { EXPECT_EQ(env_.Close(other), kDosOk); }},
      {"rename", [&] { EXPECT_EQ(env_.Rename("X:\\NEW.TXT", "X:\\OLD.TXT"), kDosOk); }},
      {"delete", [&] { EXPECT_EQ(env_.Delete("X:\\OLD.TXT"), kDosOk); }},
  };
  uint32_t at = 0;
  char mark = 'A';
  for (const Event& e : events) {
    SCOPED_TRACE(e.name);
    // The onward read fills the window, which holds the bytes further on.
    ASSERT_EQ(ReadAt(at, 512), content_.substr(at, 512));
    ASSERT_EQ(ReadAt(at + 1024, 512), content_.substr(at + 1024, 512));
    const std::string changed(16, mark++);
    ChangeBehind(at + 8192, changed);
    e.call();
    EXPECT_EQ(ReadAt(at + 8192, 16), changed);
    at += 20000;
  }
  // Without such a call in between, the window is what is read.
  ASSERT_EQ(ReadAt(at, 512), content_.substr(at, 512));
  ASSERT_EQ(ReadAt(at + 1024, 512), content_.substr(at + 1024, 512));
  const std::string before = content_.substr(at + 8192, 16);
  ChangeBehind(at + 8192, std::string(16, 'Z'));
  EXPECT_EQ(ReadAt(at + 8192, 16), before);
  EXPECT_EQ(env_.Close(side), kDosOk);
}

}  // namespace
}  // namespace platform
