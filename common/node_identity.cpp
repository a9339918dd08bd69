#include "common/node_identity.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "common/board.h"
#include "common/conference_dir.h"
#include "common/engine_error.h"
#include "common/frame.h"
#include "common/stop_request.h"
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

// Runs attempt (an open or create of AUTONODE.DAT giving a DOS result),
// waiting while another node has the file refused.  The DOS result of the
// last attempt, or the failure of a termination request.
Result<int> WithAutoNodeRefusals(const std::function<int()>& attempt) {
  platform::Env& env = platform::CurrentEnv();
  int result = 0;
  for (int refusals = 1; refusals <= kAutoNodeRefusals; ++refusals) {
    result = attempt();
    if (result != platform::kDosAccessDenied) break;
    if (refusals < kAutoNodeRefusals) {
      CORVALE_RETURN_IF_FAILED(SafePointWait(kAutoNodeWaitMs + env.Random(kAutoNodeWaitRandomMs)));
    }
  }
  return result;
}

// Opens AUTONODE.DAT read/write and reads its record into *record, creating
// the file with every node in the pool when it does not exist.  *handle is
// open exactly when the answer is ok.
Status ReadAutoNodeRecord(const std::string& path, int* handle, AutoNodeRecord* record) {
  platform::Env& env = platform::CurrentEnv();
  bool exists = FileExists(path);
  if (!exists) {
    const Result<int> created = WithAutoNodeRefusals([&] { return env.CreateNew(path, handle); });
    CORVALE_RETURN_IF_FAILED(created);
    if (created.value() == platform::kDosFileExists) {
      exists = true;  // another node created it a moment ago
    } else {
      CORVALE_RETURN_IF_FAILED(DosStatus(created.value(), path));
      // The new table is written at once, so that a run stopping below never
      // leaves an empty file behind for the next run to trip over.
      record->fill(autonode::kNewState);
      const Status written =
          DosStatus(WriteExact(*handle, record->data(), autonode::kRecordSize), path);
      if (!written.ok()) env.Close(*handle);
      CORVALE_RETURN_IF_FAILED(written);
    }
  }
  if (exists) {
    const Result<int> opened =
        WithAutoNodeRefusals([&] { return env.Open(path, platform::Access::kReadWrite, handle); });
    CORVALE_RETURN_IF_FAILED(opened);
    CORVALE_RETURN_IF_FAILED(DosStatus(opened.value(), path));
    const Status read = DosStatus(ReadExact(*handle, record->data(), autonode::kRecordSize), path);
    if (!read.ok()) env.Close(*handle);
    CORVALE_RETURN_IF_FAILED(read);
  }
  return {};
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

namespace {

// Applies mode to the record read from the open file and writes it back.
Status UpdateAutoNodeRecord(int handle, const std::string& path, AutoNodeMode mode,
                            AutoNodeRecord* record) {
  uint16_t node = State().node;
  switch (ApplyAutoNodeMode(record, mode, &node)) {
    case AutoNodeOutcome::kNoFreeNode:
      return Failure::Fatal(std::string(kNoAutoNodeText), 255);
    case AutoNodeOutcome::kConflict:
      return Failure::Fatal(std::string(kAutoNodeConflictText), 255);
    case AutoNodeOutcome::kDone:
      break;
  }
  if (mode == AutoNodeMode::kTake) {
    State().node = node;
    // From here on the exit handler gives the node back, however the run ends.
    SetAutoNodeGiveBack([] { return AutoNodeTable(AutoNodeMode::kGiveBack); });
    SetAutoNodeTaken(true);
  }
  CORVALE_RETURN_IF_FAILED(DosStatus(platform::CurrentEnv().Seek(handle, 0), path));
  return DosStatus(WriteExact(handle, record->data(), autonode::kRecordSize), path);
}

}  // namespace

Status AutoNodeTable(AutoNodeMode mode) {
  platform::Env& env = platform::CurrentEnv();
  const std::string path = AutoNodePath();
  AutoNodeRecord record;
  int handle = -1;
  CORVALE_RETURN_IF_FAILED(ReadAutoNodeRecord(path, &handle, &record));
  const Status updated = UpdateAutoNodeRecord(handle, path, mode, &record);
  // Behind a failure the close is not checked: it is not what the run reports.
  const int closed = env.Close(handle);
  CORVALE_RETURN_IF_FAILED(updated);
  CORVALE_RETURN_IF_FAILED(DosStatus(closed, path));
  if (mode == AutoNodeMode::kGiveBack) SetAutoNodeTaken(false);
  return {};
}

// ---- engine start ------------------------------------------------------------------

void InstallEngineExitHooks(bool stop_even_when_not_started) {
  State().stop_always = State().stop_always || stop_even_when_not_started;
  SetEngineStop(StopEngine, State().stop_always);
  SetAutoNodeGiveBack([] { return AutoNodeTable(AutoNodeMode::kGiveBack); });
}

Status SelectNodeId() {
  NodeState& s = State();
  const BoardFacts& board = Board();
  InstallEngineExitHooks(s.stop_always);

  if (board.network_kind != 0) {
    std::string value;
    const bool set = platform::CurrentEnv().GetEnv("WCNODEID", &value);
    const int64_t id = NodeIdFromText(set ? std::optional<std::string_view>(value) : std::nullopt);
    if (id < 0 || id > kMaxNodeNumber) return Failure::Fatal(std::string(kNodeIdRangeText), 255);
    s.node = static_cast<uint16_t>(id);
    if (board.auto_node) {
      CORVALE_RETURN_IF_FAILED(
          AutoNodeTable(s.node == 0 ? AutoNodeMode::kTake : AutoNodeMode::kCheck));
    }
  } else {
    s.node = 1;
  }
  if (s.node == 0) return Failure::Fatal(std::string(kNoNodeIdText), 255);

  IsamStation = s.node;
  IsamStartup(board.network_kind, kEngineReserve);
  IsamStation = s.node;
  if (!IsamStatus.IsamOK) return EngineError(IsamStatus.IsamError);
  // Started from here on: the exit handler shuts the engine down even when
  // the section buffer below cannot be had.
  SetEngineStarted(true);
  if (!IsamAllocSectionBuffer(kSectionBufferSize) || !IsamStatus.IsamOK) {
    return EngineError(IsamStatus.IsamError);
  }
  return {};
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

Status StopEngine() {
  // The close writes what the run changed and clears the update flag: a run
  // that was ending well must not end with 0 when that failed.
  int16_t close_failure = 0;
  for (const RegisteredTable& entry : State().tables) {
    IsamFile** table = entry.table;
    if (table == nullptr || *table == nullptr || !IsamTableIsOpen(*table)) continue;
    if (entry.release == TableRelease::kUnlockThenClose) IsamUnlock(*table);
    IsamCloseTable(table);
    if (!IsamStatus.IsamOK && close_failure == 0) close_failure = IsamStatus.IsamError;
  }
  IsamFreeSectionBuffer();
  IsamShutdown();
  SetEngineStarted(false);
  if (close_failure != 0 && ExitCode() == 0) {
    return EngineError(close_failure);
  }
  return {};
}

}  // namespace corvale
