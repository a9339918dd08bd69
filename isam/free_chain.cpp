// The free chains of records and pages: taking a slot from a file's chain
// (or extending the file), and giving one back.
#include "isam/free_chain.h"

#include "isam/dosfile.h"
#include "isam/journal.h"
#include "isam/maintenance.h"
#include "isam/slot_position.h"
#include "isam/table_header.h"

namespace isam {

using namespace layout;

bool AllocateSlot(IsamFile* table, int f, int32_t* slot) {
  FileDesc& d = table->desc[f];
  UnitOfWork& unit = table->unit;
  d.header_dirty = true;
  // In a unit a slot the unit freed stays free until its end: the journal
  // gives it back its before-unit bytes, which a new use would overwrite.
  // Below it on the chain lies only what was free before the unit.
  if (d.free_head == kNoLink || (unit.open && unit.Freed(f, d.free_head))) {
    if (d.used == INT32_MAX) {
      Fail(kIsamDamagedHeader);
      return false;
    }
    if (unit.open) {
      uint8_t image[kIndexHeaderSize];
      HeaderImage(table, f, 0, image);
      if (!JournalHeaderInUnit(table, f, image, kJNoChainChange)) return false;
    }
    d.used += 1;
    d.reused = false;
    if (f >= 1 && d.used > table->slots_allocated) {
      uint32_t position = 0;
      int64_t pos = static_cast<int64_t>(table->slots_allocated + 1) * table->slot_size;
      if (!CheckedPosition(pos, &position) ||
          !DosWriteZeros(table->index, position, static_cast<uint32_t>(table->slot_size))) {
        d.used -= 1;
        return false;
      }
      table->slots_allocated += 1;
    }
    *slot = d.used;
    if (unit.open) unit.allocated.Insert(static_cast<uint16_t>(f), *slot);
    return true;
  }
  // The head of the chain must be a slot of the file; its link likewise.
  int32_t head = d.free_head;
  if (head < 1 || head > d.used || d.free_count <= 0) {
    Fail(kIsamBadPointer);
    return false;
  }
  uint32_t position = 0;
  int32_t next = 0;
  DosFileAccess file(FileOfSlot(table, f));
  if (!SlotPosition(table, f, head, &position) || !ReadFreeLink(file, position, &next)) {
    return false;
  }
  if (next != kNoLink && (next < 1 || next > d.used)) {
    Fail(kIsamBadPointer);
    return false;
  }
  if (unit.open) {
    // The header as it is now names head as first free: the pair gives head
    // its link back.
    uint8_t image[kIndexHeaderSize];
    HeaderImage(table, f, 0, image);
    if (!JournalUnitRestore(table, f, image, next)) return false;
    unit.allocated.Insert(static_cast<uint16_t>(f), head);
  }
  d.free_head = next;
  d.reused = true;
  d.free_count -= 1;
  *slot = head;
  return true;
}

bool ReleaseSlot(IsamFile* table, int32_t n, int f) {
  FileDesc& d = table->desc[f];
  d.header_dirty = true;
  uint32_t position = 0;
  DosFileAccess file(FileOfSlot(table, f));
  if (!SlotPosition(table, f, n, &position) || !WriteFreeLink(file, position, d.free_head)) {
    return false;
  }
  d.free_head = n;
  d.free_count += 1;
  if (table->unit.open) table->unit.freed.Insert(static_cast<uint16_t>(f), n);
  return true;
}

Buffer* NewPage(IsamFile* table, int k) {
  Buffer* v = TakeVictim();
  if (v == nullptr) return nullptr;
  int32_t n = 0;
  CountPageChange();
  if (!AllocateSlot(table, k, &n)) return nullptr;
  AssignFreshPage(v, table, k, n);
  // A page from the free chain overwrites its link when written: the entry
  // that gives the link back reaches the disk first, as a before-image does.
  v->journalled = table->save_mode && table->desc[k].reused;
  return v;
}

bool FreePage(Buffer* b) {
  CountPageChange();
  IsamFile* table = b->owner;
  // The link overwrites the page's first bytes on disk at once.
  if (table->save_mode && !table->SharedOnNetwork() && b->journalled &&
      !JournalCommitBeforeWrite(table))
    return false;
  if (!ReleaseSlot(table, b->page, b->index)) return false;
  ReleaseBuffer(b);
  return true;
}

}  // namespace isam
