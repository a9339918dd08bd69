#include "common/frame.h"

#include <new>
#include <stdexcept>
#include <vector>

#include "common/stop_request.h"
#include "common/text_file.h"
#include "common/text_utils.h"
#include "platform/process.h"

namespace corvale {

// Exit handler steps, in order.  Each runs at most once; a FatalError or fault
// inside a step goes on with the next one (the file-closing step goes on with
// the files still flagged).
enum ExitStep {
  kStepCompletion,
  kStepEngineStop,
  kStepAutoNode,
  kStepCloseFiles,
  kStepEndSection,
  kStepFaultLine,
  kStepCloseLog,
  kStepCount,
};

struct FrameState {
  bool started = false;
  const ProgramFacts* facts = &FactsOf(ProgramId::kMxrIdent);
  std::vector<std::string> args;
  std::string search_path;
  bool detail_logging = false;
  TextWriter log;
  uint16_t counters[kMaxCounters] = {};

  std::function<void()> completion;
  std::function<int()> final_work;
  std::string final_work_file;
  std::function<Status()> engine_stop;
  bool engine_stop_always = false;
  bool engine_started = false;
  std::function<Status()> auto_node_give_back;
  bool auto_node_taken = false;

  int next_step = kStepCompletion;
  int exit_code = 0;
  int tool_fatal_code = -1;  // >= 0: a maintenance tool's code for every FatalError
  bool soft_failures_fail = false;
  bool fault = false;
  std::string fault_location;
};

namespace {

// Never destroyed: the exit handler may run from anywhere, even while static
// objects are being torn down.
FrameState& State() {
  static FrameState* state = new FrameState;
  return *state;
}

}  // namespace

// ---- texts ---------------------------------------------------------------------------

std::string StampLine(std::string_view label, const platform::LocalTime& t) {
  auto two = [](int v) {
    return v >= 0 && v < 10 ? std::string{'0', static_cast<char>('0' + v)} : std::to_string(v);
  };
  std::string line(label);
  line += "  --  " + std::to_string(t.month) + "/" + std::to_string(t.day) + "/" +
          std::to_string(t.year) + "  at  " + std::to_string(t.hour) + ":" + two(t.minute) + ":" +
          two(t.second);
  return line;
}

std::string ErrorLine(std::string_view message, int code) {
  std::string line = "Error " + NumberText(code, 6) + ":  ";
  line += message;
  return line;
}

std::string FaultLocation(const std::source_location& where) {
  // The base name only, so that the location does not depend on where the
  // source tree was built.
  std::string_view file = where.file_name();
  const size_t slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  uint32_t hash = 2166136261u;
  for (unsigned char c : file) hash = (hash ^ c) * 16777619u;
  const auto group = static_cast<uint16_t>((hash >> 16) ^ (hash & 0xFFFF));
  return HexWord(group) + ":" + HexWord(static_cast<uint16_t>(where.line() & 0xFFFF));
}

// ---- state queries --------------------------------------------------------------------

const ProgramFacts& CurrentProgram() { return *State().facts; }

std::string_view Argument(int index) {
  const FrameState& s = State();
  if (index < 0 || static_cast<size_t>(index) >= s.args.size()) return {};
  return s.args[static_cast<size_t>(index)];
}

int ArgumentCount() {
  const FrameState& s = State();
  return s.args.empty() ? 0 : static_cast<int>(s.args.size()) - 1;
}

const std::string& SavedSearchPath() { return State().search_path; }
bool DetailLogging() { return State().detail_logging; }
std::string_view ProgramLabel() {
  const FrameState& s = State();
  return s.started ? s.facts->label : std::string_view();
}
int ExitCode() { return State().exit_code; }

// ---- log ------------------------------------------------------------------------------

int OpenLog() {
  FrameState& s = State();
  if (s.log.IsOpen()) return 0;
  // Append to the log when it exists.  It is created only when missing, and
  // never truncated: another node may have created it a moment ago.
  int result = s.log.OpenAppend(kLogName);
  if (result == platform::kDosFileNotFound) {
    int handle = -1;
    result = platform::CurrentEnv().CreateNew(kLogName, &handle);
    if (result == 0) {
      platform::CurrentEnv().Close(handle);
      result = s.log.OpenAppend(kLogName);
    } else if (result == platform::kDosFileExists) {
      result = s.log.OpenAppend(kLogName);
    }
  }
  return result;
}

void CloseLog() {
  FrameState& s = State();
  // A log that could not be opened reports as a write to a closed file.
  const int result = s.log.IsOpen() ? s.log.Close() : kDosFileNotOpen;
  CheckDosResult(result, kLogName);
}

bool LogIsOpen() { return State().log.IsOpen(); }

int WriteLogLine(std::string_view line) { return State().log.WriteLine(line); }

int WriteLogStamp() {
  if (!LogIsOpen()) OpenLog();
  return WriteLogLine(StampLine(ProgramLabel(), platform::CurrentEnv().Now()));
}

namespace {

template <typename Lines>
void WriteCheckedLines(const Lines& lines) {
  CheckDosResult(WriteLogStamp(), kLogName);
  for (std::string_view line : lines) CheckDosResult(WriteLogLine(line), kLogName);
}

}  // namespace

void WriteCheckedLogEntry(std::initializer_list<std::string_view> lines) {
  WriteCheckedLines(lines);
}

void WriteCheckedLogEntry(const std::vector<std::string>& lines) { WriteCheckedLines(lines); }

// ---- counters -------------------------------------------------------------------------

uint16_t Counter(int index) {
  if (index < 0 || index >= kMaxCounters) InternalFault(kFaultRange);
  return State().counters[index];
}

void SetCounter(int index, uint16_t value) {
  if (index < 0 || index >= kMaxCounters) InternalFault(kFaultRange);
  State().counters[index] = value;
}

void CountUp(int index, uint16_t amount, std::source_location where) {
  if (index < 0 || index >= kMaxCounters) InternalFault(kFaultRange, where);
  uint16_t& counter = State().counters[index];
  counter = CheckedAdd<uint16_t>(counter, amount, where);
}

// ---- hooks ----------------------------------------------------------------------------

void SetCompletionWork(std::function<void()> work) { State().completion = std::move(work); }
void SetFinalWork(std::function<int()> work, std::string_view file_name) {
  State().final_work = std::move(work);
  State().final_work_file = std::string(file_name);
}
void SetEngineStop(std::function<Status()> stop, bool even_when_not_started) {
  State().engine_stop = std::move(stop);
  State().engine_stop_always = even_when_not_started;
}
void SetEngineStarted(bool started) { State().engine_started = started; }
bool EngineStarted() { return State().engine_started; }
void SetAutoNodeGiveBack(std::function<Status()> give_back) {
  State().auto_node_give_back = std::move(give_back);
}
void SetAutoNodeTaken(bool taken) { State().auto_node_taken = taken; }
bool AutoNodeTaken() { return State().auto_node_taken; }

// ---- exit handler ---------------------------------------------------------------------

namespace {

// Runs work; an exception from it ends the run as an internal fault, so none
// ever leaves the frame.
void RunGuarded(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::bad_alloc&) {
    InternalFault(kFaultMemory);
  } catch (const std::overflow_error&) {
    InternalFault(kFaultOverflow);
  } catch (...) {
    InternalFault(kFaultRange);
  }
}

void RunHook(std::function<void()> hook) {
  if (hook) RunGuarded(hook);
}

void RunHook(std::function<Status()> hook) {
  if (hook) RunGuarded([&hook] { Require(hook()); });
}

void WriteEndSection() {
  FrameState& s = State();
  const ProgramFacts& f = *s.facts;
  WriteLogStamp();
  WriteLogLine("***  " + std::string(f.name) + " ENDING  ***");
  WriteLogLine("MXR Exit Code:           " + std::to_string(s.exit_code));
  for (int i = 0; i < f.counter_count && i < kMaxCounters; ++i) {
    WriteLogLine(std::string(f.counter_labels[i]) + std::to_string(s.counters[i]));
  }
  WriteLogLine("Heap Memory Available:   " + std::to_string(platform::HeapAvailable()));
  WriteLogLine("");
}

// Runs the remaining steps of the exit handler and ends the process.
[[noreturn]] void Finish() {
  FrameState& s = State();
  SetRunEnding(true);
  const bool full = s.started && s.facts->has_exit_handler;
  while (s.next_step < kStepCount) {
    const int step = s.next_step;
    if (step != kStepCloseFiles || !full) ++s.next_step;
    if (!full && step != kStepCloseLog) continue;
    switch (step) {
      case kStepCompletion:
        RunHook(std::move(s.completion));
        break;
      case kStepEngineStop:
        if (s.engine_started || s.engine_stop_always) RunHook(std::move(s.engine_stop));
        break;
      case kStepAutoNode:
        if (s.auto_node_taken) RunHook(std::move(s.auto_node_give_back));
        break;
      case kStepCloseFiles: {
        std::string name;
        std::function<int()> close;
        while (TakeLastOpenFile(&name, &close)) {
          const int result = close ? close() : 0;
          // A run that would report success must not hide a failed close.
          if (s.exit_code == 0 && !s.fault) CheckDosResult(result, name);
        }
        ++s.next_step;
        break;
      }
      case kStepEndSection:
        if (s.detail_logging) WriteEndSection();
        break;
      case kStepFaultLine:
        if (s.fault) {
          WriteLogStamp();
          WriteLogLine("  " + std::string(s.facts->name) + " Error " + std::to_string(s.exit_code) +
                       " at address " + s.fault_location);
        }
        break;
      case kStepCloseLog:
        if (s.log.IsOpen()) s.log.Close();
        break;
      default:
        break;
    }
  }
  if (s.final_work && s.exit_code == 0 && !s.fault) {
    // The log is closed: a failure is shown on the screen only, and the run
    // no longer ends with 0.
    const int result = std::exchange(s.final_work, nullptr)();
    if (result != 0) {
      const std::optional<std::string> text = DosResultMessage(result, s.final_work_file);
      platform::ConsoleLine("");
      platform::ConsoleLine(ErrorLine(text.value_or(s.final_work_file), result));
      s.exit_code = result;
    }
  }
  platform::ExitProcess(s.exit_code);
}

}  // namespace

void EndProgram(int code) {
  // Inside the exit handler too: a soft failure in the completion work (the
  // node counters) ends the run with 0 whatever code it was ending with.
  State().exit_code = code;
  Finish();
}

void SetSoftFailuresFail(bool fail) { State().soft_failures_fail = fail; }

void EndSoftFailure(int code) {
  FrameState& s = State();
  // A code already set (the exit handler runs after a fatal error) is never
  // turned into success.
  const int kept = s.soft_failures_fail ? code : 0;
  EndProgram(s.exit_code != 0 ? s.exit_code : kept);
}

void FatalError(std::string_view message, int code) {
  const std::string line = ErrorLine(message, code);
  platform::ConsoleLine("");
  platform::ConsoleLine(line);
  WriteLogStamp();
  WriteLogLine("  " + line);
  State().exit_code = State().tool_fatal_code >= 0 ? State().tool_fatal_code : code;
  Finish();
}

void StartMaintenanceTool(int fatal_code) {
  FrameState& s = State();
  s.tool_fatal_code = fatal_code;
  s.search_path.clear();
  platform::CurrentEnv().GetEnv("PATH", &s.search_path);
}

void CheckDosResult(int result, std::string_view file_name) {
  Require(DosStatus(result, file_name));
}

void EndRun(const Failure& failure) {
  if (failure.kind == Failure::Kind::kFatal) FatalError(failure.text, failure.code);
  if (!failure.screen_lines.empty()) {
    platform::ConsoleLine("");
    for (const std::string& line : failure.screen_lines) platform::ConsoleLine(line);
  }
  WriteCheckedLogEntry(failure.log_lines);
  EndSoftFailure(failure.code);
}

void Require(const Status& status) {
  if (!status.ok()) EndRun(status.failure());
}

void InternalFault(int code, std::source_location where) {
  FrameState& s = State();
  s.exit_code = code;
  s.fault = true;
  s.fault_location = FaultLocation(where);
  Finish();
}

void CheckForTermination() { Require(SafePoint()); }

void CheckForBreak() {
  CheckForTermination();
  if (platform::TakeBreakRequest()) FatalError("Control-C detected.", 255);
}

void WaitAtSafePoint(uint32_t milliseconds) { Require(SafePointWait(milliseconds)); }

// ---- start-up -------------------------------------------------------------------------

namespace {

// --help and --version as the only argument: answered before the run starts.
void AnswerHelpOrVersion(const ProgramFacts& f) {
  if (ArgumentCount() != 1) return;
  const std::string_view argument = Argument(1);
  if (argument == "--version") {
    platform::ConsoleLine(std::string(f.name) + " " + std::string(kSuiteVersion));
  } else if (argument == "--help") {
    platform::ConsoleLine(f.help_usage.empty() ? f.usage_line : f.help_usage);
    platform::ConsoleWrite("Arguments:\n");
    platform::ConsoleWrite(f.help_arguments);
    if (f.locates_board || !f.help_environment.empty()) platform::ConsoleWrite("Environment:\n");
    if (f.locates_board) {
      platform::ConsoleWrite(
          "  WCHOME        the board's home directory (where MAKEWILD.DAT lies);\n"
          "                else the current directory, else along PATH\n"
          "  MXRDRIVE_<X>  host directory of drive X: (C: is / unless set)\n");
    }
    platform::ConsoleWrite(f.help_environment);
  } else {
    return;
  }
  platform::ExitProcess(0);
}

}  // namespace

void StartProgram(ProgramId id, int argc, char** argv) {
  FrameState& s = State();
  const ProgramFacts& f = FactsOf(id);
  s.facts = &f;
  s.args.clear();
  for (int i = 0; i < argc; ++i) s.args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  if (s.args.empty()) s.args.emplace_back();
  AnswerHelpOrVersion(f);

  // The exit handler is active from here on.
  s.started = true;
  SetRunEnding(false);
  s.next_step = kStepCompletion;
  s.exit_code = 0;
  s.fault = false;

  // SIGINT follows the program's Ctrl-C rule; SIGTERM and SIGHUP end every
  // program with an exit handler at its next safe point.  The flags stay to
  // the process's end: with the signals' old handling back, one arriving in
  // the exit handler's last steps would kill a run whose work is done, after
  // the import's progress record is gone, and its caller would send the mail
  // again.
  if (f.has_exit_handler) platform::InstallSignalFlags(f.replaces_ctrl_c);
  if (f.locates_board) {
    s.search_path.clear();
    platform::CurrentEnv().GetEnv("PATH", &s.search_path);
  }
  for (uint16_t& counter : s.counters) counter = 0;
  if (s.log.IsOpen()) s.log.Close();
  s.engine_started = false;
  s.auto_node_taken = false;

  s.detail_logging = false;
  if (f.detail_log_switch) {
    std::string value;
    s.detail_logging = platform::CurrentEnv().GetEnv("MXRLOG", &value) && !value.empty();
  }
  if (s.detail_logging) {
    WriteLogStamp();
    CheckDosResult(WriteLogLine("***  " + std::string(f.name) + " STARTING  ***"), kLogName);
    std::string command_line = "Command Line: ";
    for (int i = 0; i <= 4; ++i) {
      command_line += Argument(i);
      if (i < 4) command_line += ' ';
    }
    CheckDosResult(WriteLogLine(command_line), kLogName);
    CheckDosResult(
        WriteLogLine("Heap Memory Available:      " + std::to_string(platform::HeapAvailable())),
        kLogName);
    CloseLog();
  }

  if (f.minimum_memory > 0) {
    const int32_t available = platform::HeapAvailable();
    if (available < f.minimum_memory) {
      const int64_t shortfall = int64_t{f.minimum_memory} - available;
      FatalError(std::string(f.memory_shortage_text) + std::to_string(shortfall) +
                     " bytes of additional memory.",
                 8);
    }
  }

  if (f.arguments_required > 0 && ArgumentCount() < f.arguments_required) {
    if (f.empty_line_before_banner) platform::ConsoleLine("");
    platform::ConsoleLine(f.banner_line);
    platform::ConsoleLine(f.usage_line);
    if (f.too_few_arguments_text.empty()) EndProgram(0);
    FatalError(f.too_few_arguments_text, 255);
  }
}

[[noreturn]] void RunProgram(ProgramId id, int argc, char** argv,
                             const std::function<int()>& body) {
  int code = 0;
  RunGuarded([&] {
    StartProgram(id, argc, argv);
    code = body();
  });
  EndProgram(code);
}

}  // namespace corvale
