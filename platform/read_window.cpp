/*
 * Serves small forward reads of one descriptor from one buffered window. PreadFully loops pread
 * until the count or end of file is reached. Read fills the window only for onward reads, and
 * passes other reads straight to pread.
 */
#include "platform/read_window.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform {

int PreadFully(int fd, uint64_t position, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  char* out = static_cast<char*>(buffer);
  while (*done < count) {
    const ssize_t n = pread(fd, out + *done, count - *done, static_cast<off_t>(position + *done));
    if (n < 0) {
      // An interrupted pread is retried, not reported.
      if (errno == EINTR) continue;
      return errno;
    }
    // End of file: done stays short and the result is still 0.
    if (n == 0) break;
    *done += static_cast<uint32_t>(n);
  }
  return 0;
}

bool ReadWindow::Holds(int fd, uint64_t position, uint32_t count) const {
  return fd == fd_ && size_ != 0 && position >= start_ && position + count <= start_ + size_;
}

int ReadWindow::Read(int fd, uint32_t window, uint64_t position, void* buffer, uint32_t count,
                     uint32_t* done) {
  *done = 0;
  if (!Holds(fd, position, count)) {
    if (fd != fd_) Forget(fd_);
    // Example: after a read at 4096, a read at 9000 is onward, while one at 3000 goes back and
    // bypasses the window.
    const bool onward = read_ && position >= last_ && position - last_ <= kOnwardReach;
    fd_ = fd;
    last_ = position;
    read_ = true;
    // A read elsewhere (a header, the first sections of a long value) leaves
    // the window as it is.
    if (!onward || count >= window) return PreadFully(fd, position, buffer, count, done);
    // The window is emptied before the fill, so a failed fill leaves nothing stale to serve.
    size_ = 0;
    bytes_.resize(window);
    uint32_t got = 0;
    if (PreadFully(fd, position, bytes_.data(), window, &got) != 0) {
      // What lies beyond the read asked for must not make it fail.
      return PreadFully(fd, position, buffer, count, done);
    }
    start_ = position;
    size_ = got;
  }
  last_ = position;
  const uint64_t offset = position - start_;
  *done = static_cast<uint32_t>(std::min<uint64_t>(count, size_ - offset));
  std::memcpy(buffer, bytes_.data() + offset, *done);
  return 0;
}

void ReadWindow::Forget(int fd) {
  if (fd != fd_) return;
  fd_ = -1;
  size_ = 0;
  read_ = false;
}

}  // namespace platform
