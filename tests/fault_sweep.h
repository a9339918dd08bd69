// What the fault sweeps of the program tests share: the two kinds of fault
// the faultrun programs inject, and how a run and the base it leaves are
// judged.
#pragma once

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "isam/isam.h"
#include "msgbase/message_base_files.h"
#include "msgbase/message_repair.h"
#include "platform/env.h"
#include "tests/base_contents.h"
#include "tests/support/run_program.h"

namespace boardtest {

struct FaultKind {
  const char* name;
  // The variables besides the counter, which takes the call or write number.
  std::vector<std::pair<std::string, std::string>> variables;
  const char* counter;
};

inline const std::vector<FaultKind>& FaultKinds() {
  static const std::vector<FaultKind> kinds = {
      {"I/O error",
       {{"FAULTRUN_RESULT", std::to_string(platform::kDosGeneralFailure)}},
       "FAULTRUN_CALL"},
      {"disk full", {}, "FAULTRUN_FULL"},
  };
  return kinds;
}

// The variables of kind striking at n.
inline std::vector<std::pair<std::string, std::string>> FaultAt(const FaultKind& kind, int n) {
  auto variables = kind.variables;
  variables.emplace_back(kind.counter, std::to_string(n));
  return variables;
}

// False when the run ended before its nth call: the sweep is over.
inline bool Struck(const testsupport::RunResult& r) {
  return r.stderr_text.find("faultrun: struck") != std::string::npos;
}

// A clear report: the screen names an error whose code the exit code carries
// (the log's own error may come first, when the log cannot be written).
inline bool ReportsItsExitCode(const testsupport::RunResult& r) {
  // A fatal error, a table that could not be opened, a lock that could not be had.
  const std::regex error_line(
      "Error +([0-9]+)(:  \\S| opening )|[A-Z0-9]+: ([0-9]+):  BTree Isam Error");
  for (auto it = std::sregex_iterator(r.stdout_text.begin(), r.stdout_text.end(), error_line);
       it != std::sregex_iterator(); ++it) {
    const std::string code = (*it)[1].matched ? (*it)[1].str() : (*it)[3].str();
    if ((std::stoi(code) & 0xFF) == r.exit_code) return true;
  }
  return false;
}

// What a base's check (BaseProblems) says about it after a run.
enum class BaseState {
  kClean,
  kStatusOutOfStep,  // only the status record is behind: a repair resyncs it
  kNeedsRebuild,     // the update flag is set (10010): a repair rebuilds the index
  kJournalPending,   // an unfinished unit of work: the engine's next open undoes it
  kDamaged,          // anything else
};

inline BaseState StateOf(const std::string& problems) {
  if (problems.empty()) return BaseState::kClean;
  if (problems == "cannot open: 10010" ||
      problems.find("update flag is set") != std::string::npos) {
    return BaseState::kNeedsRebuild;
  }
  if (problems.find("holds an unreplayed journal") != std::string::npos) {
    return BaseState::kJournalPending;
  }
  if (std::regex_match(problems, std::regex("([0-9]+: status [^\\n]*\\n)+"))) {
    return BaseState::kStatusOutOfStep;
  }
  return BaseState::kDamaged;
}

inline const char* StateName(BaseState state) {
  switch (state) {
    case BaseState::kClean:
      return "base clean";
    case BaseState::kStatusOutOfStep:
      return "status record out of step";
    case BaseState::kNeedsRebuild:
      return "index rebuild needed (10010)";
    case BaseState::kJournalPending:
      return "unit undone at the next open";
    default:
      return "damaged";
  }
}

// Prints a sweep's figures: how many faults of kind were injected into
// program, and how often each outcome came.
inline void PrintSweepFigures(const std::string& program, const FaultKind& kind, int injected,
                              const std::map<std::string, int>& outcomes) {
  std::string figures;
  for (const auto& [name, count] : outcomes)
    figures += " " + name + " " + std::to_string(count) + ";";
  std::printf("%s %s: %d faults injected:%s\n", program.c_str(), kind.name, injected,
              figures.c_str());
}

// The status record's counts are all that lag behind the indexes in the
// output of `isamtool check --messages`: what a crash between a unit's commit
// and the counts' write leaves, until the next import's resync.
inline bool OnlyStatusCountsBehind(const std::string& check_output) {
  return std::regex_match(check_output, std::regex("((\\(record 1\\)|message [0-9]+) - status "
                                                   "(ActiveCount|LowestNumber) [^\n]*\n)+"));
}

// Opens and closes the base host_base (a 3.5 board's) with the engine, as the
// next station would: a journal left by an unfinished unit is replayed.
// Returns the engine's code (0 when it opened).
inline int OpenWithEngine(const std::string& host_base) {
  IsamStartup(0, 3072);
  IsamFile* table = nullptr;
  IsamOpenTable(&table, host_base, false, false, false, false);
  const int code = IsamStatus.IsamOK ? 0 : IsamStatus.IsamError;
  if (table != nullptr) IsamCloseTable(&table);
  IsamShutdown();
  return code;
}

// Repairs the base host_base (a 3.5 board's) with an engine of its own; what
// its check says afterwards ("" clean), or why the repair did not fix it.
inline std::string RepairBase(const std::string& host_base) {
  IsamStartup(0, 3072);
  IsamAllocSectionBuffer(static_cast<uint16_t>(corvale::kMessageRecordLength));
  corvale::RepairOptions options;
  options.apply = true;
  options.board_is_35 = true;
  const corvale::RepairReport report = corvale::RepairMessageBase(host_base, options);
  IsamFreeSectionBuffer();
  IsamShutdown();
  if (report.outcome != corvale::RepairOutcome::kFixed) {
    return "repair outcome " + std::to_string(static_cast<int>(report.outcome)) + " " +
           report.detail;
  }
  return BaseProblems(host_base);
}

}  // namespace boardtest
