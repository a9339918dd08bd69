// The share locks of a table taken straight on its side file, for maintenance
// that must exclude the board's stations without opening the table through
// the engine (a table whose update flag is set cannot be opened).
//
// The regions are those of share.cpp: the write lock is the gate byte and
// the whole station area (every station's read slot inside it), sized for
// the largest station number, so it is refused while any station holds a
// lock; the read lock is the slot of station 0, which no station uses, so it
// excludes writers only.
#pragma once

#include <string>
#include <string_view>

namespace isam {

class SideFileLock {
 public:
  SideFileLock() = default;
  ~SideFileLock();
  SideFileLock(const SideFileLock&) = delete;
  SideFileLock& operator=(const SideFileLock&) = delete;

  // Takes the lock on side_file for a table of index_count indexes.  A
  // missing side file (the table was never opened shared) needs no lock: 0.
  // Returns 0 or the DOS result of the refusal (kDosLockViolation while
  // another station holds a lock).
  int Acquire(std::string_view side_file, int index_count, bool write);
  void Release();
  bool held() const { return handle_ >= 0; }
  // The side file holds the network layout (stations share the table).
  bool network_layout() const { return network_layout_; }
  // The side file holds the journal of an update that did not finish: the
  // engine's next open or lock undoes that update.
  bool holds_journal() const { return holds_journal_; }
  // Marks every file of the table as changed for every station, so that each
  // drops its cached pages and headers at its next lock.  Needs the write
  // lock on a side file with the network layout; false when it cannot write.
  bool PublishEverything();

 private:
  int handle_ = -1;
  bool write_ = false;
  bool holds_journal_ = false;
  bool network_layout_ = false;
  uint32_t side_size_ = 0;
  uint32_t area_offset_ = 0;
  uint32_t area_length_ = 0;
};

}  // namespace isam
