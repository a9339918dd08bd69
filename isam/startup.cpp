// Start-up and shut-down of the engine.
#include "isam/engine.h"
#include "isam/pagebuf.h"
#include "isam/share.h"
#include "isam/table.h"

namespace isam {
namespace {

// Closes every open table; the first error met becomes the status.
void CloseAll() {
  int16_t first_error = 0;
  int16_t first_dos = 0;
  // A copy is iterated because each CloseTable removes its table from the open list.
  std::vector<IsamFile*> tables = OpenTables();
  for (IsamFile* t : tables) {
    IsamFile* handle = t;
    CloseTable(&handle);
    if (!Ok() && first_error == 0) {
      first_error = IsamStatus.IsamError;
      first_dos = IsamStatus.IsamDosError;
    }
    // Status is cleared after every close, so one table's failure neither stops nor masks the
    // closing of the rest; only the first error and its DOS code are restored at the end.
    ResetStatus();
  }
  if (first_error != 0) {
    Fail(first_error);
    IsamStatus.IsamDosError = first_dos;
  }
}

}  // namespace
}  // namespace isam

int32_t IsamStartup(uint8_t net_kind, int32_t reserve, uint16_t /*unused*/) {
  using namespace isam;
  if (EngineStarted()) {
    // The running engine is left as it is.
    ResetStatus();
    Fail(kIsamAlreadyStarted);
    return 0;
  }
  ResetStatus();
  ClearOpenList();
  // A kind NetworkPrepare refuses leaves the engine unstarted with kIsamBadNetKind.
  if (!NetworkPrepare(net_kind)) {
    Fail(kIsamBadNetKind);
    return 0;
  }
  SetSingleUser(net_kind == 0);
  IsamNetKind = net_kind;
  int32_t count = AllocateBuffers(reserve);
  if (!Ok()) {
    // When too few buffers are obtained, the prepared network is undone, so a failed start leaves
    // nothing behind.
    NetworkExit();
    Fail(kIsamTooFewBuffers);
    return 0;
  }
  SetEngineStarted(true);
  return count;
}

void IsamShutdown() {
  using namespace isam;
  ResetStatus();
  if (!EngineStarted()) {
    Fail(kIsamNotStarted);
    return;
  }
  CloseAll();
  // If any table failed to close, the engine stays started with its buffers kept, so shutdown can
  // be tried again.
  if (!Ok()) return;
  SetEngineStarted(false);
  FreeBuffers();
  if (!NetworkExit()) Fail(kIsamNetExitFailed);
}

void IsamExitStep() {
  using namespace isam;
  // Unlike shutdown, this closes the tables but leaves the engine started and its buffers
  // allocated.
  if (!EngineStarted()) return;
  CloseAll();
}
