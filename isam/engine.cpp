// Engine status, failure classes, the engine-wide state and the open-table list.
#include <algorithm>

#include "isam/engine.h"
#include "platform/process.h"

// The status of the last operation; ResetStatus puts back its default-constructed value.
IsamStatusRecord IsamStatus;
uint8_t IsamNetKind = 0;
uint16_t IsamStation = 0;
uint16_t IsamMaxStation = 0;

namespace isam {
namespace {

bool g_started = false;
bool g_single_user = true;
// Descriptors of the open tables in the order they were added; each entry is charged kListNodeCost
// on the notional heap.
std::vector<IsamFile*> g_open_tables;

}  // namespace

void ResetStatus() { IsamStatus = IsamStatusRecord{}; }

void Fail(int16_t code) {
  IsamStatus.IsamOK = false;
  IsamStatus.IsamError = code;
}

bool EngineStarted() { return g_started; }
bool SingleUser() { return g_single_user; }

void SetEngineStarted(bool started) { g_started = started; }
void SetSingleUser(bool single_user) { g_single_user = single_user; }

bool IsInOpenList(const IsamFile* table) {
  return table != nullptr &&
         std::find(g_open_tables.begin(), g_open_tables.end(), table) != g_open_tables.end();
}

// The node's cost is taken first, so a short heap leaves the list unchanged.
bool AddToOpenList(IsamFile* table) {
  if (!platform::HeapTake(kListNodeCost)) return false;
  g_open_tables.push_back(table);
  return true;
}

// The cost goes back only for a table actually found, so removing a table twice returns it once.
void RemoveFromOpenList(const IsamFile* table) {
  auto it = std::find(g_open_tables.begin(), g_open_tables.end(), table);
  if (it == g_open_tables.end()) return;
  g_open_tables.erase(it);
  platform::HeapGive(kListNodeCost);
}

std::vector<IsamFile*> OpenTables() { return g_open_tables; }

void ClearOpenList() { g_open_tables.clear(); }

}  // namespace isam

bool IsamFile::SharedOnNetwork() const { return share != nullptr && IsamNetKind != 0; }

// Explicit codes are matched before the ranges: 10250 misses the switch and falls in 10200..10299,
// class 1; 10010 lies just past 10001..10009, class 4.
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
