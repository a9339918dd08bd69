// Reading ahead of a file that is read onward in small pieces, as the export
// reads a message base's data file a message at a time: one host read fills
// a window of the file, and the reads that follow are served from it.
//
// A window holds the bytes as they were when it was filled.  The host Env
// drops it at every call after which they may no longer be what the file
// holds, or after which another station may have changed them: every lock
// and unlock, write, open, create, close, commit, delete and rename.  A drop
// keeps only where the last read was, so that reading onward after it reads
// ahead again at once.
//
// Reads that jump about are passed to the host as they are: filling a window
// for each of them would read far more than they ask for.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// Reads count bytes at position of the host descriptor fd, fewer only at the
// end of the file; 0 or the errno of the failed read (*done then tells what
// arrived before it).
int PreadFully(int fd, uint64_t position, void* buffer, uint32_t count, uint32_t* done);

class ReadWindow {
 public:
  // A read ahead by window bytes counts as onward when it starts at most this
  // far after the one before (a message and more).
  static constexpr uint64_t kOnwardReach = 65536;

  // As PreadFully, for a descriptor read ahead by window bytes.
  int Read(int fd, uint32_t window, uint64_t position, void* buffer, uint32_t count,
           uint32_t* done);
  // The bytes go; where the last read was stays.
  void Drop() { size_ = 0; }
  // fd was closed: its number may come back for another file.
  void Forget(int fd);

 private:
  bool Holds(int fd, uint64_t position, uint32_t count) const;

  std::vector<uint8_t> bytes_;
  int fd_ = -1;         // the descriptor the window and last_ are of
  uint64_t start_ = 0;  // file position of bytes_[0]
  uint32_t size_ = 0;   // bytes held; 0 when dropped
  uint64_t last_ = 0;   // where the last read of fd_ started
  bool read_ = false;   // last_ is set
};

}  // namespace platform
