/*
 * Builds the failure values that shared code returns and maps DOS results onto them.
 * DosResultMessage turns a result into text. DosStatus wraps that text as a fatal failure whose
 * code is the result. TerminationFailure gives the code-255 failure that a termination request
 * ends a run with.
 */
#include "common/failure.h"

#include <signal.h>

#include "platform/process.h"

namespace corvale {

Failure Failure::Fatal(std::string text, int code) {
  Failure failure;
  failure.kind = Kind::kFatal;
  failure.code = code;
  failure.text = std::move(text);
  return failure;
}

Failure Failure::Soft(int code, std::vector<std::string> screen_lines,
                      std::vector<std::string> log_lines) {
  Failure failure;
  failure.kind = Kind::kSoft;
  failure.code = code;
  failure.screen_lines = std::move(screen_lines);
  failure.log_lines = std::move(log_lines);
  return failure;
}

std::optional<std::string> DosResultMessage(int result, std::string_view file_name) {
  // Zero is success, and negatives and 255 and above have no text, so DosStatus lets all of them
  // through as ok.
  if (result <= 0 || result >= 255) return std::nullopt;
  const std::string name(file_name);
  switch (result) {
    case 1:
      return "Invalid DOS function number.";
    case 2:
      return "File not found: " + name + ".";
    case 3:
      return "Path not found for " + name + ".";
    case 4:
      return "Too many open files -- opening " + name + ".";
    case 5:
      return "Access denied -- accessing " + name + ".";
    default:
      break;
  }
  // These bands follow the named cases: for example, 160 fails the first two tests and gives
  // "Critical Dos Error.".
  if (result < 100) return "General DOS Error.";
  if (result < 150) return "I/O Error accessing " + name + ".";
  if (result < 200) return "Critical Dos Error.";
  return "Fatal Dos Error.";
}

Status DosStatus(int result, std::string_view file_name) {
  // This is checked before the message lookup because the negative value would otherwise pass as
  // ok.
  if (result == kStoppedForTermination) return TerminationFailure(platform::TerminationSignal());
  if (std::optional<std::string> message = DosResultMessage(result, file_name)) {
    return Failure::Fatal(std::move(*message), result);
  }
  return {};
}

Failure TerminationFailure(int signal) {
  return Failure::Fatal(signal == SIGHUP ? "Terminated by SIGHUP." : "Terminated by SIGTERM.", 255);
}

}  // namespace corvale
