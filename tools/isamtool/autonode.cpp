/*
 * Lists and frees automatic node numbers in the board's auto-node file. AutoNode parses its
 * arguments, starts the maintenance frame and locates the board, optionally under a WCHOME given
 * on the command line. It then reads the file's single record, in which each node has a state byte
 * at OffsetOfNode. Without --free, the record is listed as runs of equal state. With --free N, a
 * taken node is given back and the whole record is rewritten at offset 0 and committed.
 */
#include "tools/isamtool/autonode.h"

#include <string>

#include "common/board.h"
#include "common/frame.h"
#include "common/node_identity.h"
#include "common/text_utils.h"
#include "platform/env.h"
#include "platform/process.h"
#include "tools/isamtool/text.h"

namespace isamtool {

namespace {

// For an unusable file and, through the frame, for a board that cannot be located.
constexpr int kExitUnreadable = 2;
constexpr int kExitUsage = 3;

namespace an = corvale::autonode;

// Example: kInPool and kTaken give "taken"; any further bits are appended as hexadecimal.
std::string StateText(uint8_t state) {
  std::string text;
  const bool pool = (state & an::kInPool) != 0;
  const bool taken = (state & an::kTaken) != 0;
  if (pool)
    text = taken ? "taken" : "free";
  else
    text = taken ? "taken, outside the pool" : "outside the pool";
  const uint8_t other = static_cast<uint8_t>(state & ~(an::kInPool | an::kTaken));
  if (other != 0) text += " (other bits 0x" + Hex(&other, 1) + ")";
  return text;
}

bool IsTaken(uint8_t state) { return (state & an::kTaken) != 0; }

// Consecutive nodes of the same state on one line each.
void List(const corvale::AutoNodeRecord& record) {
  // Counts nodes, not runs: a run of nodes 4 to 6 adds 3.
  int taken = 0;
  // Example: nodes 1 to 3 free and node 4 taken give "nodes 1 to 3: free" and "node 4: taken".
  for (int first = 1; first <= an::kNodeCount;) {
    const uint8_t state = record[an::OffsetOfNode(first)];
    int last = first;
    while (last < an::kNodeCount && record[an::OffsetOfNode(last + 1)] == state) ++last;
    const std::string nodes =
        first == last ? "node " + std::to_string(first)
                      : "nodes " + std::to_string(first) + " to " + std::to_string(last);
    platform::ConsoleLine("  " + nodes + ": " + StateText(state));
    if (IsTaken(state)) taken += last - first + 1;
    first = last + 1;
  }
  platform::ConsoleLine(std::to_string(taken) + " node(s) taken");
  if (taken != 0) {
    platform::ConsoleLine(
        "A node stays taken when the run that took it was killed; once no program runs as "
        "that node, free it with: isamtool autonode --free N");
  }
}

int Fail(const std::string& path, int result) {
  platform::ConsoleLine(
      "cannot use " + path + ": " +
      corvale::DosResultMessage(result, path).value_or("result " + std::to_string(result)));
  return kExitUnreadable;
}

}  // namespace

int AutoNode(const std::vector<std::string_view>& args) {
  int64_t node = 0;
  std::string_view home;
  for (size_t i = 0; i < args.size(); ++i) {
    // --free is accepted once, and only with N from 1 to kNodeCount; anything else, such as a
    // second home or a lone --free, gives the usage.
    if (args[i] == "--free" && i + 1 < args.size() && node == 0 &&
        ParseNumber(args[i + 1], 1, an::kNodeCount, &node)) {
      ++i;
    } else if (home.empty() && !args[i].empty() && args[i][0] != '-') {
      home = args[i];
    } else {
      platform::ConsoleLine("usage: isamtool autonode [--free N] [WCHOME]   (N: 1 to " +
                            std::to_string(an::kNodeCount) + ")");
      return kExitUsage;
    }
  }
  // Whatever stops the board from being found ends the run with 2.
  corvale::StartMaintenanceTool(kExitUnreadable);
  // Set before LocateBoard, so the board is looked for there.
  if (!home.empty()) platform::SetEnvironmentVariable("WCHOME", home);
  corvale::Require(corvale::LocateBoard());
  const corvale::BoardFacts& board = corvale::Board();
  platform::ConsoleLine("board " + board.home_dir + " (automatic node selection " +
                        (board.auto_node ? "on" : "off") + ")");
  const std::string path = corvale::AutoNodePath();
  // A missing file is not created: nothing is taken.
  if (!corvale::FileExists(path)) {
    platform::ConsoleLine(path + " does not exist: no node number is taken");
    return 0;
  }
  platform::Env& env = platform::CurrentEnv();
  int handle = -1;
  // Opened for writing only when a node is to be freed.
  int result = env.Open(
      path, node != 0 ? platform::Access::kReadWrite : platform::Access::kReadOnly, &handle);
  if (result != platform::kDosOk) return Fail(path, result);
  corvale::AutoNodeRecord record{};
  result = corvale::ReadExact(handle, record.data(), an::kRecordSize);
  // A failed read, or a plain listing, closes the file before reporting.
  if (result != platform::kDosOk || node == 0) {
    env.Close(handle);
    if (result != platform::kDosOk) return Fail(path, result);
    platform::ConsoleLine(path + ":");
    List(record);
    return 0;
  }
  const uint8_t before = record[an::OffsetOfNode(static_cast<int>(node))];
  // Freeing a node that is not taken leaves the file untouched.
  if (!IsTaken(before)) {
    env.Close(handle);
    platform::ConsoleLine("node " + std::to_string(node) + " is not taken (" + StateText(before) +
                          "); nothing changed");
    return 0;
  }
  uint16_t given_back = static_cast<uint16_t>(node);
  // Changes only the record in memory; the file changes with the write below.
  corvale::ApplyAutoNodeMode(&record, corvale::AutoNodeMode::kGiveBack, &given_back);
  // The read left the position at the record's end; the record goes back at offset 0.
  result = env.Seek(handle, 0);
  if (result == platform::kDosOk)
    result = corvale::WriteExact(handle, record.data(), an::kRecordSize);
  if (result == platform::kDosOk) result = env.Commit(handle);
  // Close always runs, but its result counts only when everything before it succeeded, so the
  // first failure is reported.
  const int closed = env.Close(handle);
  if (result == platform::kDosOk) result = closed;
  if (result != platform::kDosOk) return Fail(path, result);
  platform::ConsoleLine("node " + std::to_string(node) + " freed (" + StateText(before) + ", now " +
                        StateText(record[an::OffsetOfNode(static_cast<int>(node))]) + ")");
  return 0;
}

}  // namespace isamtool
