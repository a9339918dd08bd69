/*
 * Takes a table's share locks directly on its side file and reports what that file holds. Acquire
 * opens the file, reads its head to tell the network layout from a journal, then locks either the
 * gate byte and the whole station area (write) or station 0's slot (read). The open handle and
 * both regions stay held until Release, which the destructor also calls. PublishEverything needs
 * that write lock still held, because it writes change bits into every station's slot.
 */
#include "isam/maintenance.h"

#include <vector>

#include "isam/layout.h"
#include "platform/env.h"

namespace isam {
namespace {

// The largest station number of a networked board: the area locked for
// writing covers every slot any station can hold.
constexpr int kLargestStation = 250;

}  // namespace

SideFileLock::~SideFileLock() { Release(); }

int SideFileLock::Acquire(std::string_view side_file, int index_count, bool write) {
  // Dropping any earlier lock first keeps a second Acquire from leaking the previous handle and
  // regions; holds_journal_ is cleared before the early return for a missing file.
  Release();
  holds_journal_ = false;
  platform::Env& env = platform::CurrentEnv();
  int handle = -1;
  int dos = env.Open(side_file, write ? platform::Access::kReadWrite : platform::Access::kReadOnly,
                     &handle);
  // A missing side file counts as success with nothing held, so held() stays false.
  if (dos == platform::kDosFileNotFound) return platform::kDosOk;
  if (dos != platform::kDosOk) return dos;
  uint32_t size = 0;
  uint8_t head[layout::kStationArea] = {};
  uint32_t done = 0;
  if ((dos = env.SeekEnd(handle, &size)) != platform::kDosOk) {
    env.Close(handle);
    return dos;
  }
  // The network layout is only recognised when the head is fully present, reads back whole and
  // carries the mark; a failed seek or short read counts as "not network" rather than as an error.
  network_layout_ = size >= layout::kStationArea && env.Seek(handle, 0) == platform::kDosOk &&
                    env.Read(handle, head, sizeof head, &done) == platform::kDosOk &&
                    done == sizeof head &&
                    layout::GetU16(head + layout::kSideMark) == layout::kNetworkMark;
  // Any other file longer than one byte is treated as a journal; a one-byte file is neither.
  holds_journal_ = size > 1 && !network_layout_;
  const uint32_t slot = static_cast<uint32_t>(layout::StationSlotSize(index_count));
  if (write) {
    area_offset_ = layout::kStationArea;
    // With a one-byte slot (six indexes), this is 251 bytes covering slots 0 to 250, so any
    // station's read slot conflicts with it.
    area_length_ = (kLargestStation + 1) * slot;
    // The gate is locked before the area; if the area is refused, the gate is given back so a
    // refused writer does not keep openers out.
    if ((dos = env.LockRegion(handle, layout::kSideGate, 1)) != platform::kDosOk) {
      env.Close(handle);
      return dos;
    }
  } else {
    area_offset_ = layout::kStationArea;  // station 0's slot
    area_length_ = slot;
  }
  if ((dos = env.LockRegion(handle, area_offset_, area_length_)) != platform::kDosOk) {
    if (write) env.UnlockRegion(handle, layout::kSideGate, 1);
    env.Close(handle);
    return dos;
  }
  // State is recorded only once both locks hold, so after a failed Acquire, Release does nothing.
  handle_ = handle;
  write_ = write;
  side_size_ = size;
  return platform::kDosOk;
}

void SideFileLock::Release() {
  if (handle_ < 0) return;
  platform::Env& env = platform::CurrentEnv();
  env.UnlockRegion(handle_, area_offset_, area_length_);
  if (write_) env.UnlockRegion(handle_, layout::kSideGate, 1);
  env.Close(handle_);
  handle_ = -1;
}

bool SideFileLock::PublishEverything() {
  // side_size_ is the size seen at Acquire; there must be slot bytes beyond the station area to
  // mark.
  if (handle_ < 0 || !write_ || !network_layout_ || side_size_ <= layout::kStationArea) {
    return false;
  }
  platform::Env& env = platform::CurrentEnv();
  // Every change bit of every slot: each station rereads what it caches.
  std::vector<uint8_t> bits(side_size_ - layout::kStationArea, 0xFF);
  uint32_t done = 0;
  // Commit makes the bits reach the file before the lock is released; a short write or any failed
  // step returns false.
  return env.Seek(handle_, layout::kStationArea) == platform::kDosOk &&
         env.Write(handle_, bits.data(), static_cast<uint32_t>(bits.size()), &done) ==
             platform::kDosOk &&
         done == bits.size() && env.Commit(handle_) == platform::kDosOk;
}

}  // namespace isam
