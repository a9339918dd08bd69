/*
 * Records which steps of a table create or open have taken something, and gives it all back in
 * reverse order when the setup is destroyed without Keep. It also charges the table's file
 * descriptors to the notional heap. Did appends a step to a fixed log of 16 entries. Forget drops
 * the latest matching entry so that step is not undone. Keep empties the log and hands the table
 * over. The destructor undoes what is left, then restores the status saved before the clean-up.
 */
#include "isam/table_setup.h"

#include "isam/dosfile.h"
#include "isam/pagebuf.h"
#include "isam/share.h"
#include "platform/process.h"

namespace isam {

// All or nothing: when the i-th charge fails, the i charges already taken are given back. Example:
// count 3 failing at i = 2 gives back 2 * kFileDescCost, and desc is left untouched.
bool TakeFileDescs(IsamFile* table, int count) {
  for (int i = 0; i < count; ++i) {
    if (!platform::HeapTake(kFileDescCost)) {
      platform::HeapGive(i * kFileDescCost);
      Fail(kIsamNoMemoryFileDescs);
      return false;
    }
  }
  table->desc.assign(static_cast<size_t>(count), FileDesc{});
  return true;
}

// Gives back one cost for each descriptor present, so desc must still have the size that
// TakeFileDescs charged for.
void GiveFileDescs(IsamFile* table) {
  platform::HeapGive(static_cast<int32_t>(table->desc.size()) * kFileDescCost);
  table->desc.clear();
}

// A step beyond the 16 slots of done_ is not recorded.
void TableSetup::Did(Step step) {
  if (count_ < static_cast<int>(done_.size())) done_[static_cast<size_t>(count_++)] = step;
}

// Searches from the newest entry and removes only the first match, shifting the later entries down
// so the undo order of the rest is kept.
void TableSetup::Forget(Step step) {
  for (int i = count_ - 1; i >= 0; --i) {
    if (done_[static_cast<size_t>(i)] != step) continue;
    for (int j = i; j + 1 < count_; ++j)
      done_[static_cast<size_t>(j)] = done_[static_cast<size_t>(j + 1)];
    --count_;
    return;
  }
}

IsamFile* TableSetup::Keep() {
  count_ = 0;
  return table_;
}

// Undoes from the newest step to the oldest. In an open, kAllocated is recorded first, so the
// table is deleted only after everything else that used it has been undone.
TableSetup::~TableSetup() {
  if (count_ == 0) return;
  // The clean-up calls must not replace the status of the failure.
  const IsamStatusRecord failure = IsamStatus;
  while (count_ > 0) Undo(done_[static_cast<size_t>(--count_)]);
  IsamStatus = failure;
}

// Each case guards its own state (IsOpen, desc.empty()), so undoing a step whose work was partly
// taken back already does no harm.
void TableSetup::Undo(Step step) {
  IsamFile* t = table_;
  switch (step) {
    case Step::kSideMade:
      DosDeleteFile(t->side);
      break;
    case Step::kSideOpen:
      if (t->side.IsOpen()) DosCloseFile(t->side);
      break;
    case Step::kGateLocked:
      ShareUnlockGate(t);
      break;
    case Step::kDescCost:
      platform::HeapGive(kTableDescCost);
      break;
    case Step::kDataMade:
      DosDeleteFile(t->data);
      break;
    case Step::kDataOpen:
      if (t->data.IsOpen()) DosCloseFile(t->data);
      break;
    case Step::kFileDescs:
      if (!t->desc.empty()) GiveFileDescs(t);
      break;
    case Step::kIndexMade:
      DosDeleteFile(t->index);
      break;
    case Step::kIndexOpen:
      if (t->index.IsOpen()) DosCloseFile(t->index);
      break;
    case Step::kListed:
      DropTablePages(t);
      RemoveFromOpenList(t);
      break;
    case Step::kShareState:
      ShareDestroy(t);
      break;
    // Clears table_ so that table() and Keep no longer return the deleted object.
    case Step::kAllocated:
      delete t;
      table_ = nullptr;
      break;
  }
}

}  // namespace isam
