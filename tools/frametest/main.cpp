// frametest: poses as one of the nine programs and drives the tool frame
// through the steps given on its command line, so that the program tests can
// reach every frame path (fatal errors, DOS results, faults, Ctrl-C, counters,
// detail log, exit-handler hooks) in a real process.
//
//   frametest PROGRAM [STEP...] [-- ARGUMENT...]
//
// PROGRAM is MXRPOST, MXRMARK, ... MXRIDENT; the ARGUMENTs are the arguments
// the frame sees (argument 0 is frametest's own path).  Steps, in order:
//   end CODE             EndProgram(CODE)
//   fatal CODE TEXT      FatalError(TEXT, CODE)
//   dos RESULT NAME      CheckDosResult(RESULT, NAME); prints "returned"
//   fault 201|203|215    an internal fault: range check, allocation, overflow
//   break                a Ctrl-C arrives, then the safe-point check
//   safepoint            the safe-point check alone; prints "no break"
//   terminate            a SIGTERM arrives, then the safe-point check
//   hookterminate        completion work in which a SIGTERM arrives and the
//                        termination check is passed; prints "went on"
//   finalsignal SIGNAL   final work during which the process is sent SIGNAL
//                        (a number); prints "final work done"
//   count INDEX VALUE    SetCounter
//   countup INDEX AMOUNT CountUp
//   open NAME TEXT       creates NAME, writes TEXT as a line, leaves it open
//                        with its open flag set
//   hooks                sets completion work, engine stop and auto-node
//                        give-back hooks that print their names
//   hookfail CODE        completion work that ends in FatalError with CODE
//   hookend CODE         completion work that ends the run with EndProgram(CODE)
//   notice TEXT          a log entry: stamp, TEXT, CloseLog
//   soft CODE TEXT       EndRun with a soft failure: TEXT on the screen, TEXT
//                        indented by two in the log
//   heap                 prints the free memory
// Without an end step the body returns 0.
#include <signal.h>

#include <deque>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "common/frame.h"
#include "common/text_file.h"
#include "platform/process.h"

namespace {

using corvale::ProgramId;

struct Step {
  std::string verb;
  std::vector<std::string> params;
};

std::vector<Step> steps;

int ParamCount(const std::string& verb) {
  if (verb == "break" || verb == "safepoint" || verb == "hooks" || verb == "heap" ||
      verb == "terminate" || verb == "hookterminate") {
    return 0;
  }
  if (verb == "end" || verb == "fault" || verb == "hookfail" || verb == "hookend" ||
      verb == "notice" || verb == "finalsignal")
    return 1;
  if (verb == "fatal" || verb == "dos" || verb == "count" || verb == "countup" || verb == "open" ||
      verb == "soft") {
    return 2;
  }
  return -1;
}

bool ProgramOf(const std::string& name, ProgramId* id) {
  for (int i = 0; i < corvale::kProgramCount; ++i) {
    const auto candidate = static_cast<ProgramId>(i);
    if (corvale::FactsOf(candidate).name == name) {
      *id = candidate;
      return true;
    }
  }
  return false;
}

[[noreturn]] void Usage(const std::string& problem) {
  platform::ConsoleLine("frametest: " + problem);
  platform::ConsoleLine("usage: frametest PROGRAM [STEP...] [-- ARGUMENT...]");
  platform::ExitProcess(2);
}

int Number(const std::string& text) {
  try {
    size_t used = 0;
    const int value = std::stoi(text, &used);
    if (used == text.size()) return value;
  } catch (...) {
  }
  Usage("not a number: " + text);
}

// Writers left open for the exit handler; never destroyed.
std::deque<corvale::TextWriter>& OpenWriters() {
  static auto* writers = new std::deque<corvale::TextWriter>;
  return *writers;
}

void Fault(int code) {
  switch (code) {
    case corvale::kFaultRange:
      corvale::CheckedRange(code, 0, 200);
      break;
    case corvale::kFaultMemory:
      // What a failed allocation looks like to the program.
      throw std::bad_alloc();
    case corvale::kFaultOverflow:
      corvale::CheckedAdd(std::numeric_limits<int32_t>::max(), int32_t{code});
      break;
    default:
      Usage("fault code must be 201, 203 or 215");
  }
}

int RunSteps() {
  for (const Step& step : steps) {
    const auto& p = step.params;
    if (step.verb == "end") {
      corvale::EndProgram(Number(p[0]));
    } else if (step.verb == "fatal") {
      corvale::FatalError(p[1], Number(p[0]));
    } else if (step.verb == "soft") {
      corvale::EndRun(corvale::Failure::Soft(Number(p[0]), {p[1]}, {"  " + p[1]}));
    } else if (step.verb == "dos") {
      corvale::CheckDosResult(Number(p[0]), p[1]);
      platform::ConsoleLine("returned");
    } else if (step.verb == "fault") {
      Fault(Number(p[0]));
    } else if (step.verb == "break") {
      platform::RaiseBreakRequest();
      corvale::CheckForBreak();
      platform::ConsoleLine("no break");
    } else if (step.verb == "safepoint") {
      corvale::CheckForBreak();
      platform::ConsoleLine("no break");
    } else if (step.verb == "terminate") {
      platform::RaiseTerminationRequest(SIGTERM);
      corvale::CheckForBreak();
      platform::ConsoleLine("not terminated");
    } else if (step.verb == "hookterminate") {
      corvale::SetCompletionWork([] {
        platform::RaiseTerminationRequest(SIGTERM);
        corvale::CheckForTermination();
        platform::ConsoleLine("went on");
      });
    } else if (step.verb == "finalsignal") {
      const int signal = Number(p[0]);
      corvale::SetFinalWork(
          [signal] {
            raise(signal);
            platform::ConsoleLine("final work done");
            return 0;
          },
          "FINAL");
    } else if (step.verb == "count") {
      corvale::SetCounter(Number(p[0]), static_cast<uint16_t>(Number(p[1])));
    } else if (step.verb == "countup") {
      corvale::CountUp(Number(p[0]), static_cast<uint16_t>(Number(p[1])));
    } else if (step.verb == "open") {
      corvale::TextWriter& writer = OpenWriters().emplace_back();
      corvale::CheckDosResult(writer.Create(p[0]), p[0]);
      writer.SetOpenFlag(p[0]);
      corvale::CheckDosResult(writer.WriteLine(p[1]), p[0]);
    } else if (step.verb == "hooks") {
      corvale::SetCompletionWork([] { platform::ConsoleLine("completion work"); });
      corvale::SetEngineStop([] {
        platform::ConsoleLine("engine stop");
        return corvale::Status();
      });
      corvale::SetEngineStarted(true);
      corvale::SetAutoNodeGiveBack([] {
        platform::ConsoleLine("auto-node give-back");
        return corvale::Status();
      });
      corvale::SetAutoNodeTaken(true);
    } else if (step.verb == "hookfail") {
      const int code = Number(p[0]);
      corvale::SetCompletionWork([code] {
        platform::ConsoleLine("completion work");
        corvale::FatalError("Completion failed.", code);
      });
    } else if (step.verb == "hookend") {
      const int code = Number(p[0]);
      corvale::SetCompletionWork([code] {
        platform::ConsoleLine("completion work");
        corvale::EndProgram(code);
      });
    } else if (step.verb == "notice") {
      corvale::WriteLogStamp();
      corvale::CheckDosResult(corvale::WriteLogLine(p[0]), corvale::kLogName);
      corvale::CloseLog();
    } else if (step.verb == "heap") {
      platform::ConsoleLine(std::to_string(platform::HeapAvailable()));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Usage("no program named");
  ProgramId id;
  if (!ProgramOf(argv[1], &id)) Usage(std::string("unknown program ") + argv[1]);

  std::vector<char*> frame_args = {argv[0]};
  int i = 2;
  while (i < argc) {
    const std::string verb = argv[i++];
    if (verb == "--") {
      for (; i < argc; ++i) frame_args.push_back(argv[i]);
      break;
    }
    const int count = ParamCount(verb);
    if (count < 0) Usage("unknown step " + verb);
    if (i + count > argc) Usage("step " + verb + " needs " + std::to_string(count) + " values");
    Step step{verb, {}};
    for (int k = 0; k < count; ++k) step.params.emplace_back(argv[i++]);
    steps.push_back(std::move(step));
  }
  frame_args.push_back(nullptr);
  corvale::RunProgram(id, static_cast<int>(frame_args.size()) - 1, frame_args.data(), RunSteps);
}
