#include "common/node_identity.h"

#include <algorithm>
#include <vector>

#include "common/board.h"
#include "common/conference_dir.h"
#include "common/frame.h"
#include "common/text_utils.h"
#include "isam/isam.h"
#include "platform/env.h"

namespace corvale {

namespace {

struct RegisteredTable {
  IsamFile** table;
  TableRelease release;
};

struct NodeState {
  uint16_t node = 0;
  bool stop_always = false;
  std::vector<RegisteredTable> tables;
};

NodeState& State() {
  static NodeState* state = new NodeState;  // used by the exit handler: never destroyed
  return *state;
}

// Opens AUTONODE.DAT read/write, waiting while another node has it refused.
int OpenAutoNodeFile(const std::string& path, int* handle) {
  platform::Env& env = platform::CurrentEnv();
  int result = 0;
  for (int attempt = 1; attempt <= kAutoNodeRefusals; ++attempt) {
    result = env.Open(path, platform::Access::kReadWrite, handle);
    if (result != platform::kDosAccessDenied) break;
    if (attempt < kAutoNodeRefusals) {
      WaitAtSafePoint(kAutoNodeWaitMs + env.Random(kAutoNodeWaitRandomMs));
    }
  }
  return result;
}

// Creates AUTONODE.DAT when missing, with the same waits.  Another node may
// create it at the same moment: kDosFileExists tells the caller to open it.
int CreateAutoNodeFile(const std::string& path, int* handle) {
  platform::Env& env = platform::CurrentEnv();
  int result = 0;
  for (int attempt = 1; attempt <= kAutoNodeRefusals; ++attempt) {
    result = env.CreateNew(path, handle);
    if (result != platform::kDosAccessDenied) break;
    if (attempt < kAutoNodeRefusals) {
      WaitAtSafePoint(kAutoNodeWaitMs + env.Random(kAutoNodeWaitRandomMs));
    }
  }
  return result;
}

}  // namespace

uint16_t NodeNumber() { return State().node; }

int64_t NodeIdFromText(std::optional<std::string_view> text) {
  if (!text) return 0;
  int64_t value = 0;
  if (!ParseWholeNumber(*text, &value)) return 0;
  return value;
}

// ---- AUTONODE.DAT ------------------------------------------------------------------

AutoNodeOutcome ApplyAutoNodeMode(AutoNodeRecord* record, AutoNodeMode mode, uint16_t* node) {
  using namespace autonode;
  switch (mode) {
    case AutoNodeMode::kTake:
      for (int k = 1; k <= kNodeCount; ++k) {
        uint8_t& state = (*record)[OffsetOfNode(k)];
        if ((state & kTaken) == 0 && (state & kInPool) != 0) {
          state = static_cast<uint8_t>(state | kTaken);
          *node = static_cast<uint16_t>(k);
          return AutoNodeOutcome::kDone;
        }
      }
      return AutoNodeOutcome::kNoFreeNode;
    case AutoNodeMode::kCheck:
      if (*node < 1 || *node > kNodeCount) return AutoNodeOutcome::kConflict;
      if (((*record)[OffsetOfNode(*node)] & kInPool) != 0) return AutoNodeOutcome::kConflict;
      return AutoNodeOutcome::kDone;
    case AutoNodeMode::kGiveBack:
      if (*node >= 1 && *node <= kNodeCount) {
        uint8_t& state = (*record)[OffsetOfNode(*node)];
        state = static_cast<uint8_t>(state & kInPool);
      }
      return AutoNodeOutcome::kDone;
  }
  return AutoNodeOutcome::kDone;
}

std::string AutoNodePath() { return Board().home_dir + "\\" + std::string(kAutoNodeName); }

void AutoNodeTable(AutoNodeMode mode) {
  platform::Env& env = platform::CurrentEnv();
  const std::string path = AutoNodePath();
  AutoNodeRecord record;
  int handle = -1;
  OpenFileFlag flag;
  bool exists = FileExists(path);
  if (!exists) {
    const int result = CreateAutoNodeFile(path, &handle);
    if (result == platform::kDosFileExists) {
      exists = true;  // another node created it a moment ago
    } else {
      CheckDosResult(result, path);
      flag.Set(path, [&env, &handle] { return env.Close(handle); });
      // The new table is written at once, so that a run stopping below never
      // leaves an empty file behind for the next run to trip over.
      record.fill(autonode::kNewState);
      CheckDosResult(WriteExact(handle, record.data(), autonode::kRecordSize), path);
    }
  }
  if (exists) {
    CheckDosResult(OpenAutoNodeFile(path, &handle), path);
    flag.Set(path, [&env, &handle] { return env.Close(handle); });
    CheckDosResult(ReadExact(handle, record.data(), autonode::kRecordSize), path);
  }

  uint16_t node = State().node;
  switch (ApplyAutoNodeMode(&record, mode, &node)) {
    case AutoNodeOutcome::kNoFreeNode:
      FatalError(kNoAutoNodeText, 255);
    case AutoNodeOutcome::kConflict:
      FatalError(kAutoNodeConflictText, 255);
    case AutoNodeOutcome::kDone:
      break;
  }
  if (mode == AutoNodeMode::kTake) {
    State().node = node;
    // From here on the exit handler gives the node back, however the run ends.
    SetAutoNodeGiveBack([] { AutoNodeTable(AutoNodeMode::kGiveBack); });
    SetAutoNodeTaken(true);
  }

  CheckDosResult(env.Seek(handle, 0), path);
  CheckDosResult(WriteExact(handle, record.data(), autonode::kRecordSize), path);
  flag.Clear();
  CheckDosResult(env.Close(handle), path);
  if (mode == AutoNodeMode::kGiveBack) SetAutoNodeTaken(false);
}

// ---- engine start ------------------------------------------------------------------

void InstallEngineExitHooks(bool stop_even_when_not_started) {
  State().stop_always = State().stop_always || stop_even_when_not_started;
  SetEngineStop(StopEngine, State().stop_always);
  SetAutoNodeGiveBack([] { AutoNodeTable(AutoNodeMode::kGiveBack); });
}

void SelectNodeId() {
  NodeState& s = State();
  const BoardFacts& board = Board();
  InstallEngineExitHooks(s.stop_always);

  if (board.network_kind != 0) {
    std::string value;
    const bool set = platform::CurrentEnv().GetEnv("WCNODEID", &value);
    const int64_t id = NodeIdFromText(set ? std::optional<std::string_view>(value) : std::nullopt);
    if (id < 0 || id > kMaxNodeNumber) FatalError(kNodeIdRangeText, 255);
    s.node = static_cast<uint16_t>(id);
    if (board.auto_node) {
      AutoNodeTable(s.node == 0 ? AutoNodeMode::kTake : AutoNodeMode::kCheck);
    }
  } else {
    s.node = 1;
  }
  if (s.node == 0) FatalError(kNoNodeIdText, 255);

  IsamStation = s.node;
  IsamStartup(board.network_kind, kEngineReserve);
  IsamStation = s.node;
  if (!IsamStatus.IsamOK) FatalError("BTree Isam Error", IsamStatus.IsamError);
  // Started from here on: the exit handler shuts the engine down even when
  // the section buffer below cannot be had.
  SetEngineStarted(true);
  if (!IsamAllocSectionBuffer(kSectionBufferSize) || !IsamStatus.IsamOK) {
    FatalError("BTree Isam Error", IsamStatus.IsamError);
  }
}

// ---- engine stop -------------------------------------------------------------------

void RegisterEngineTable(IsamFile** table, TableRelease release) {
  auto& tables = State().tables;
  for (RegisteredTable& entry : tables) {
    if (entry.table == table) {
      entry.release = release;
      return;
    }
  }
  tables.push_back({table, release});
}

void UnregisterEngineTable(IsamFile** table) {
  auto& tables = State().tables;
  tables.erase(std::remove_if(tables.begin(), tables.end(),
                              [table](const RegisteredTable& e) { return e.table == table; }),
               tables.end());
}

void StopEngine() {
  for (const RegisteredTable& entry : State().tables) {
    IsamFile** table = entry.table;
    if (table == nullptr || *table == nullptr || !IsamTableIsOpen(*table)) continue;
    if (entry.release == TableRelease::kUnlockThenClose) IsamUnlock(*table);
    IsamCloseTable(table);
  }
  IsamFreeSectionBuffer();
  IsamShutdown();
  SetEngineStarted(false);
}

}  // namespace corvale
