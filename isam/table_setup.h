// The owner of a table while it is being created or opened: each step that
// takes something (a file, a lock, memory, a place in the open list) records
// it, and a setup that does not finish gives it all back, last taken first,
// keeping the status of the failure.
#pragma once

#include <array>
#include <cstdint>

#include "isam/engine.h"

namespace isam {

class TableSetup {
 public:
  enum class Step : uint8_t {
    kSideMade,    // the side file was created here (deleted again)
    kSideOpen,    // closed again while open
    kGateLocked,  // the gate byte of the side file
    kDescCost,    // the table descriptor's share of the notional heap
    kDataMade,    // the data file was created here (deleted again)
    kDataOpen,    // closed again while open
    kFileDescs,   // the file descriptors and their share of the heap
    kIndexMade,   // the index file was created here (deleted again)
    kIndexOpen,   // closed again while open
    kListed,      // in the open list (its cached pages are dropped too)
    kShareState,  // the share state
    kAllocated,   // the descriptor itself (deleted)
  };

  explicit TableSetup(IsamFile* table) : table_(table) {}
  ~TableSetup();
  TableSetup(const TableSetup&) = delete;
  TableSetup& operator=(const TableSetup&) = delete;

  IsamFile* table() const { return table_; }
  void Did(Step step);
  // The step needs no undoing any more: the lock was released on the way, or
  // the file made stays.
  void Forget(Step step);
  // The setup succeeded: nothing is given back; the table goes to the caller.
  IsamFile* Keep();

 private:
  void Undo(Step step);

  IsamFile* table_;
  std::array<Step, 16> done_{};
  int count_ = 0;
};

// The file descriptors of a table (count entries) from the notional heap;
// 10030 when it is short.
bool TakeFileDescs(IsamFile* table, int count);
void GiveFileDescs(IsamFile* table);

}  // namespace isam
