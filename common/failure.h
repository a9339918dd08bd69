// What the shared code tells a program when a step cannot be done: a failure
// value carrying the code and the texts the run reports.  Shared code never
// ends the run itself; the program decides, and ends it through the tool
// frame (EndRun, Require in common/frame.h) with exactly these texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvale {

struct Failure {
  enum class Kind {
    // An error of the run: "Error <code>:  <text>" on the screen and in the
    // log, exit code = code.
    kFatal,
    // A busy board, an undefined conference: the report lines, then the run
    // ends with 0 (or with code where the program makes soft failures fail).
    kSoft,
  };

  Kind kind = Kind::kFatal;
  int code = 0;
  std::string text;  // kFatal: the error's message
  // kSoft: shown after an empty line (nothing is shown when empty), and
  // logged after a stamp line.
  std::vector<std::string> screen_lines;
  std::vector<std::string> log_lines;

  static Failure Fatal(std::string text, int code);
  static Failure Soft(int code, std::vector<std::string> screen_lines,
                      std::vector<std::string> log_lines);
};

// A step's outcome: nothing, or why the run cannot go on.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Failure failure) : failure_(std::move(failure)) {}  // NOLINT: implicit by design

  bool ok() const { return !failure_.has_value(); }
  const Failure& failure() const { return *failure_; }

 private:
  std::optional<Failure> failure_;
};

// A value, or why there is none.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}            // NOLINT
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const Failure& failure() const { return std::get<1>(state_); }
  Status status() const { return ok() ? Status() : Status(failure()); }

 private:
  std::variant<T, Failure> state_;
};

// In a function returning Status or Result: hands the failure of expr (a
// Status or a Result) on to the caller.
#define CORVALE_RETURN_IF_FAILED(expr)                                   \
  do {                                                                   \
    if (const auto& corvale_outcome_ = (expr); !corvale_outcome_.ok()) { \
      return corvale_outcome_.failure();                                 \
    }                                                                    \
  } while (false)

// The text of a DOS result (naming file_name whole), or nothing for 0, 255
// and above, or negative.
std::optional<std::string> DosResultMessage(int result, std::string_view file_name);

// Nothing for the results DosResultMessage has no text for; otherwise the
// fatal failure with that text and code result.  A read that stopped for a
// termination request (kStoppedForTermination) gives that request's failure.
Status DosStatus(int result, std::string_view file_name);

// The failure a termination request ends the run with: "Terminated by
// SIGHUP." for SIGHUP, "Terminated by SIGTERM." otherwise; code 255.
Failure TerminationFailure(int signal);

// The result a read gives when it stopped at its safe point because the run
// was asked to end; DosStatus and the frame's CheckDosResult turn it
// into the request's failure.
inline constexpr int kStoppedForTermination = -15;

}  // namespace corvale
