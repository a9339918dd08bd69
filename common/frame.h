// The tool frame: what every program of the suite does around its own work.
//
// A run is: RunProgram (start-up routine, then the program's body), then the
// exit handler, which runs exactly once however the run ends: EndProgram or a
// return from the body, FatalError (also from inside the exit handler), the
// Ctrl-C or termination safe point, or an internal fault (checked arithmetic,
// out of memory).
// The process ends with the low 8 bits of the exit code; the log shows it whole.
//
// Exit handler order: completion work, engine stop, auto-node give-back, the
// program's files whose open flag is set (last opened first), signal handling
// restored, end section of the detail log, fault line, log closed, exit.
//
// No exception leaves RunProgram: std::bad_alloc becomes fault 203, other
// exceptions fault 201.  FatalError and the faults never return and never
// unwind: objects on the stack stay alive while the exit handler runs.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "common/open_file_flag.h"
#include "platform/env.h"

namespace corvale {

// ---- per-program facts --------------------------------------------------------

enum class ProgramId {
  kMxrPost,
  kMxrMark,
  kMxrPull,
  kMxrPtrs,
  kMxrSync,
  kMxrTop,
  kMxrConf,
  kMxrDrop,
  kMxrIdent,
};
inline constexpr int kProgramCount = 9;

inline constexpr int kMaxCounters = 4;

struct ProgramFacts {
  ProgramId id;
  std::string_view name;   // "MXRPOST": start/end sections, memory text, fault line
  std::string_view label;  // "MXRPOST v2.5": log stamp lines
  bool replaces_ctrl_c;    // Ctrl-C (SIGINT) only sets a flag
  bool replaces_ctrl_break;
  bool detail_log_switch;                   // reads MXRLOG
  bool locates_board;                       // keeps PATH for the board search
  bool default_shared_open;                 // read/write deny-none as the default open mode
  int32_t minimum_memory;                   // 0: no memory check
  std::string_view memory_shortage_text;    // "MXRPOST requires "
  int arguments_required;                   // 0: no argument check
  std::string_view too_few_arguments_text;  // empty: usage lines, then exit 0
  bool empty_line_before_banner;
  std::string_view banner_line;
  std::string_view usage_line;
  int counter_count;
  std::string_view counter_labels[kMaxCounters];  // 25 characters each
  // --help: help_usage (usage_line when empty), the arguments, then the
  // environment variables that matter: the board's location for a program
  // that locates the board, then help_environment.  Lines end in "\n".
  std::string_view help_usage;
  std::string_view help_arguments;
  std::string_view help_environment;
  bool has_exit_handler;
};

// Version of the suite, as --version shows it after the program's name.
inline constexpr std::string_view kSuiteVersion = "v2.5";

const ProgramFacts& FactsOf(ProgramId id);
// The program of this run (MXRIDENT's row before StartProgram).
const ProgramFacts& CurrentProgram();

// Counter indexes of the end section.
enum PostCounter { kMessagesImported = 0, kMessagesDeleted = 1, kMessagesSplit = 2 };
enum PullCounter {
  kMessagesExported = 0,
  kImpFilesExported = 1,
  kNetworkImportsSkipped = 2,
  kBadMessagesSkipped = 3,
};

// ---- run -----------------------------------------------------------------------

// Start-up routine, then body; the exit handler runs with the body's result
// (or with whatever code ended the run earlier).  Call from main:
//   int main(int argc, char** argv) {
//     corvale::RunProgram(corvale::ProgramId::kMxrDrop, argc, argv, [] { ...; return 0; });
//   }
// Files still open when the body returns are closed by their destructors and
// not checked: close answer files explicitly and check the result.
[[noreturn]] void RunProgram(ProgramId id, int argc, char** argv, const std::function<int()>& body);

// The start-up routine alone (RunProgram calls it).  May end the run (memory
// check, argument count).  "--help" or "--version" as the only argument
// prints the usage or the version and ends the process with 0 before anything
// else happens: no file is opened, no signal handling changed.
void StartProgram(ProgramId id, int argc, char** argv);

// Normal end with code (0 for success): runs the exit handler.
[[noreturn]] void EndProgram(int code);

// Soft failures (a table that cannot be opened or locked after every retry,
// an undefined conference, the board's message counters) end a run with 0:
// for most programs a busy board is no error of the run.  A program whose
// caller throws its input away on 0 (the import) makes them fail instead.
void SetSoftFailuresFail(bool fail);
// Ends the run after a soft failure that was reported: with code when soft
// failures fail, else with 0; an exit code already set stays.
[[noreturn]] void EndSoftFailure(int code);

// Reports Message on the screen and in the log and ends the run with Code.
// Called while the exit handler runs, it reports, takes Code as the exit code
// and lets the exit handler go on with its remaining steps.
[[noreturn]] void FatalError(std::string_view message, int code);

// For maintenance tools outside the nine programs that use the shared board
// code: saves the search path as a start-up does, and makes every FatalError
// end the process with fatal_code (the tool's own "cannot read" code) after
// its message.
void StartMaintenanceTool(int fatal_code);

// Nothing for 0, 255 and above, or negative; otherwise FatalError with the
// text of the result (naming file_name whole) and code result.  A read that
// stopped for a termination request (kStoppedForTermination) ends the run as
// the request asks.  DosResultMessage (common/failure.h) gives the text.
void CheckDosResult(int result, std::string_view file_name);

// Ends the run as the failure shared code returned says: a fatal one through
// FatalError; a soft one by showing its screen lines after an empty line,
// logging its log lines (WriteCheckedLogEntry) and EndSoftFailure.
[[noreturn]] void EndRun(const Failure& failure);
// Returns when the step went through; otherwise ends the run with its failure.
void Require(const Status& status);
template <typename T>
T Require(Result<T> result) {
  if (!result.ok()) EndRun(result.failure());
  return std::move(result).value();
}

// Command-line arguments as the program got them: 0 is the program's path; an
// absent argument is empty.
std::string_view Argument(int index);
int ArgumentCount();  // not counting argument 0

// PATH as it was at start-up (programs that locate the board).
const std::string& SavedSearchPath();

bool DetailLogging();
std::string_view ProgramLabel();
// The code the run will end with (meaningful inside the exit handler).
int ExitCode();

// ---- Ctrl-C and termination -------------------------------------------------------
//
// A safe point is a moment where no record or index update is half done: a
// retry wait, the reading of an input file, the step between two messages.
// SIGTERM and SIGHUP end every program with an exit handler at its next safe
// point; SIGINT is Ctrl-C and follows the program's own rule.

// Safe point of a wait or an input loop: a pending SIGTERM or SIGHUP ends the
// run with "Terminated by SIGTERM." (or SIGHUP) and code 255.  Does nothing
// while the exit handler runs.
void CheckForTermination();

// Safe point of a long loop that honours Ctrl-C: CheckForTermination, then a
// pending Ctrl-C ends the run with "Control-C detected." and code 255.
void CheckForBreak();

// A wait of milliseconds with CheckForTermination before and after it (shared
// code waits through SafePointWait, common/stop_request.h, instead).
void WaitAtSafePoint(uint32_t milliseconds);

// ---- log -------------------------------------------------------------------------

inline constexpr std::string_view kLogName = "MXR.LOG";

// Opens MXR.LOG in the current directory for appending (a regular file of
// that name is appended to, otherwise it is created).  On failure the log
// stays not open and the result is returned.
int OpenLog();
// Closes the log and checks the result against "MXR.LOG"; a log that is not
// open (its open failed) reports 103, "I/O Error accessing MXR.LOG.".
void CloseLog();
bool LogIsOpen();
// Writes the stamp line, opening the log first when needed.  Returns the DOS
// result of the write (103 when the log could not be opened).
int WriteLogStamp();
// Writes one line (CR LF added) to the open log.  103 when it is not open.
int WriteLogLine(std::string_view line);
// Writes a log stamp and the lines, checking each write against the log's
// name (a log that cannot be written ends the run with the DOS result).
void WriteCheckedLogEntry(std::initializer_list<std::string_view> lines);
void WriteCheckedLogEntry(const std::vector<std::string>& lines);

// label + "  --  " + M/D/YYYY + "  at  " + H:MM:SS
std::string StampLine(std::string_view label, const platform::LocalTime& time);
// "Error " + code right-aligned in 6 + ":  " + message
std::string ErrorLine(std::string_view message, int code);

// ---- counters --------------------------------------------------------------------

uint16_t Counter(int index);
void SetCounter(int index, uint16_t value);
// Adds amount; an overflow of the 16-bit counter is fault 215.
void CountUp(int index, uint16_t amount = 1,
             std::source_location where = std::source_location::current());

// ---- exit handler hooks ----------------------------------------------------------

// Exit handler, first: work that must happen even after an error (MXRPOST, MXRPULL).
void SetCompletionWork(std::function<void()> work);
// The very last step of a run that ends with 0, after the log's end section:
// work whose undoing must come as late as possible (the import's progress
// record goes only when nothing else can fail).  A nonzero DOS result is
// shown on the screen with file_name and becomes the exit code.
void SetFinalWork(std::function<int()> work, std::string_view file_name);
// Exit handler, after the completion work: stops the engine when
// EngineStarted() (or always, for a program whose engine is shut down even
// when it was not started).  A failure it returns is reported as FatalError
// inside the exit handler is.
void SetEngineStop(std::function<Status()> stop, bool even_when_not_started = false);
void SetEngineStarted(bool started);
bool EngineStarted();
// Exit handler, after the engine stop: gives back a node number taken from
// AUTONODE.DAT when AutoNodeTaken().  A failure is reported as for the stop.
void SetAutoNodeGiveBack(std::function<Status()> give_back);
void SetAutoNodeTaken(bool taken);
bool AutoNodeTaken();

// Exit handler, after the node give-back: the files whose open flag is set
// (OpenFileFlag, common/open_file_flag.h) are closed, last-set first.

// ---- internal faults -------------------------------------------------------------

enum FaultCode : int {
  kFaultRange = 201,     // value out of its declared range
  kFaultMemory = 203,    // allocation found no memory
  kFaultOverflow = 215,  // arithmetic overflow
};

// Ends the run as an internal fault: fault line in the log only (programs with
// an exit handler), nothing on the screen, exit code = code.
[[noreturn]] void InternalFault(int code,
                                std::source_location where = std::source_location::current());

// "XXXX:XXXX": a hash of the source file name and the line, upper-case hex.
std::string FaultLocation(const std::source_location& where);

// Checked arithmetic: the type is deduced from both operands, so name it when
// they differ, e.g. CheckedAdd<uint16_t>(count, 1).
template <std::integral T>
T CheckedAdd(T a, T b, std::source_location where = std::source_location::current()) {
  T result;
  if (__builtin_add_overflow(a, b, &result)) InternalFault(kFaultOverflow, where);
  return result;
}

template <std::integral T>
T CheckedSub(T a, T b, std::source_location where = std::source_location::current()) {
  T result;
  if (__builtin_sub_overflow(a, b, &result)) InternalFault(kFaultOverflow, where);
  return result;
}

template <std::integral T>
T CheckedMul(T a, T b, std::source_location where = std::source_location::current()) {
  T result;
  if (__builtin_mul_overflow(a, b, &result)) InternalFault(kFaultOverflow, where);
  return result;
}

// value when low <= value <= high, else fault 201.
template <std::integral T>
T CheckedRange(T value, T low, T high,
               std::source_location where = std::source_location::current()) {
  if (value < low || value > high) InternalFault(kFaultRange, where);
  return value;
}

// value converted to To when it fits, else fault 201.
template <std::integral To, std::integral From>
To CheckedCast(From value, std::source_location where = std::source_location::current()) {
  if (!std::in_range<To>(value)) InternalFault(kFaultRange, where);
  return static_cast<To>(value);
}

}  // namespace corvale
