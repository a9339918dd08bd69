// Engine status, failure classes, start-up, shut-down and the open-table list.
#include <algorithm>

#include "isam/engine.h"
#include "isam/pagebuf.h"
#include "isam/share.h"
#include "isam/table.h"
#include "platform/process.h"

IsamStatusRecord IsamStatus;
uint8_t IsamNetKind = 0;
uint16_t IsamStation = 0;
uint16_t IsamMaxStation = 0;

namespace isam {
namespace {

bool g_started = false;
bool g_single_user = true;
std::vector<IsamFile*> g_open_tables;

// Closes every open table; the first error met becomes the status.
void CloseAll() {
  int16_t first_error = 0;
  int16_t first_dos = 0;
  std::vector<IsamFile*> tables = g_open_tables;
  for (IsamFile* t : tables) {
    IsamFile* handle = t;
    CloseTable(&handle);
    if (!Ok() && first_error == 0) {
      first_error = IsamStatus.IsamError;
      first_dos = IsamStatus.IsamDosError;
    }
    ResetStatus();
  }
  if (first_error != 0) {
    Fail(first_error);
    IsamStatus.IsamDosError = first_dos;
  }
}

}  // namespace

void ResetStatus() { IsamStatus = IsamStatusRecord{}; }

void Fail(int16_t code) {
  IsamStatus.IsamOK = false;
  IsamStatus.IsamError = code;
}

bool EngineStarted() { return g_started; }
bool SingleUser() { return g_single_user; }

bool IsInOpenList(const IsamFile* table) {
  return table != nullptr &&
         std::find(g_open_tables.begin(), g_open_tables.end(), table) != g_open_tables.end();
}

bool AddToOpenList(IsamFile* table) {
  if (!platform::HeapTake(kListNodeCost)) return false;
  g_open_tables.push_back(table);
  return true;
}

void RemoveFromOpenList(const IsamFile* table) {
  auto it = std::find(g_open_tables.begin(), g_open_tables.end(), table);
  if (it == g_open_tables.end()) return;
  g_open_tables.erase(it);
  platform::HeapGive(kListNodeCost);
}

std::vector<IsamFile*> OpenTables() { return g_open_tables; }

}  // namespace isam

bool IsamFile::SharedOnNetwork() const { return share != nullptr && IsamNetKind != 0; }

int IsamFailureClass() {
  int code = IsamStatus.IsamError;
  switch (code) {
    case 0:
      return 0;
    case 9900:
    case 9903:
    case 10410:
      return 1;
    case 10110:
    case 10305:
    case 10330:
    case 10332:
    case 10335:
    case 10355:
    case 10397:
    case 10399:
      return 2;
    default:
      break;
  }
  if (code >= 10200 && code <= 10299) return 1;
  if (code >= 10001 && code <= 10009) return 3;
  return 4;
}

int32_t IsamStartup(uint8_t net_kind, int32_t reserve, uint16_t /*unused*/) {
  using namespace isam;
  if (g_started) {
    // The running engine is left as it is.
    ResetStatus();
    Fail(kIsamAlreadyStarted);
    return 0;
  }
  ResetStatus();
  g_open_tables.clear();
  if (!NetworkPrepare(net_kind)) {
    Fail(kIsamBadNetKind);
    return 0;
  }
  g_single_user = net_kind == 0;
  IsamNetKind = net_kind;
  int32_t count = AllocateBuffers(reserve);
  if (!Ok()) {
    NetworkExit();
    Fail(kIsamTooFewBuffers);
    return 0;
  }
  g_started = true;
  return count;
}

void IsamShutdown() {
  using namespace isam;
  ResetStatus();
  if (!g_started) {
    Fail(kIsamNotStarted);
    return;
  }
  CloseAll();
  if (!Ok()) return;
  g_started = false;
  FreeBuffers();
  if (!NetworkExit()) Fail(kIsamNetExitFailed);
}

void IsamExitStep() {
  using namespace isam;
  if (!g_started) return;
  CloseAll();
}
