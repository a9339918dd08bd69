/*
 * Maps a slot number to a byte offset. Records sit at n times the record length from zero; index
 * pages sit at n times slot_size past their index's base offset. Both products are formed in 64
 * bits and must pass CheckedPosition to fit a 32-bit position.
 */
#include "isam/slot_position.h"

#include "isam/dosfile.h"

namespace isam {

bool RecordPosition(const IsamFile* table, int32_t n, uint32_t* position) {
  return CheckedPosition(static_cast<int64_t>(n) * table->RecordLength(), position);
}

bool PagePosition(const IsamFile* table, int k, int32_t n, uint32_t* position) {
  int64_t pos = static_cast<int64_t>(n) * table->slot_size + table->desc[k].base_offset;
  // Only the page path raises kIsamBadPointer here; RecordPosition returns CheckedPosition's
  // result unchanged.
  if (!CheckedPosition(pos, position)) {
    Fail(kIsamBadPointer);
    return false;
  }
  return true;
}

bool SlotPosition(const IsamFile* table, int f, int32_t n, uint32_t* position) {
  if (f == 0) return RecordPosition(table, n, position);
  return PagePosition(table, f, n, position);
}

FileBlock& FileOfSlot(IsamFile* table, int f) { return f == 0 ? table->data : table->index; }

}  // namespace isam
