// Save-mode journal.  Not kept by this build yet: save-mode opens are refused
// and a side file holding a journal makes the open fail, so nothing is ever
// changed without its before-images.
#include "isam/journal.h"

namespace isam {

bool JournalAvailable() { return false; }

bool JournalPage(IsamFile*, Buffer*) {
  Fail(kIsamNotImplemented);
  return false;
}

bool JournalHeader(IsamFile*, int, const uint8_t*, int32_t) {
  Fail(kIsamNotImplemented);
  return false;
}

bool JournalCommitBeforeWrite(IsamFile*) {
  ClearJournalled();
  return true;
}

bool JournalReset(IsamFile*) {
  Fail(kIsamNotImplemented);
  return false;
}

bool JournalReplay(IsamFile*) {
  Fail(kIsamNotImplemented);
  return false;
}

}  // namespace isam
