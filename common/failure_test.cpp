/*
 * Tests three things: DOS results map to fatal failures carrying the result as code, a read
 * stopped for termination yields the request's failure, and CORVALE_RETURN_IF_FAILED hands an
 * inner failure up unchanged while values pass through.
 */
#include "common/failure.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace corvale {
namespace {

TEST(FailureTest, DosResultsWithATextAreFatalFailuresCarryingTheResult) {
  // Covers a named case, each text band, the boundaries 0 and 255, a large result and a negative
  // one; nullptr marks the cases expected to be ok.
  const struct {
    int result;
    const char* text;  // nullptr: no failure
  } cases[] = {
      {0, nullptr},
      {2, "File not found: X:\\MSG001.DAT."},
      {100, "I/O Error accessing X:\\MSG001.DAT."},
      {160, "Critical Dos Error."},
      {255, nullptr},
      {10140, nullptr},
      {-1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    const Status status = DosStatus(c.result, "X:\\MSG001.DAT");
    ASSERT_EQ(status.ok(), c.text == nullptr);
    if (c.text == nullptr) continue;
    EXPECT_EQ(status.failure().kind, Failure::Kind::kFatal);
    EXPECT_EQ(status.failure().code, c.result);
    EXPECT_EQ(status.failure().text, c.text);
  }
}

TEST(FailureTest, AReadStoppedForTerminationGivesTheRequestsFailure) {
  platform::RaiseTerminationRequest(SIGHUP);
  // kStoppedForTermination is negative, so this fails only because DosStatus tests for it before
  // the message lookup.
  const Status status = DosStatus(kStoppedForTermination, "DOOR.SYS");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.failure().text, "Terminated by SIGHUP.");
  EXPECT_EQ(status.failure().code, 255);
  EXPECT_EQ(TerminationFailure(SIGTERM).text, "Terminated by SIGTERM.");
  platform::ForgetTerminationRequest();
}

// A failure deep down reaches the caller unchanged, and a value goes through.
Result<int> Half(int n) {
  if (n % 2 != 0) return Failure::Fatal("odd", n);
  return n / 2;
}
Status Quarter(int n, int* out) {
  const Result<int> half = Half(n);
  CORVALE_RETURN_IF_FAILED(half);
  CORVALE_RETURN_IF_FAILED(Half(half.value()));
  *out = Half(half.value()).value();
  return {};
}

TEST(FailureTest, FailuresAreHandedOnAndValuesGoThrough) {
  int out = 0;
  EXPECT_TRUE(Quarter(12, &out).ok());
  EXPECT_EQ(out, 3);
  // Half(6) gives 3, then Half(3) fails with code 3 and text "odd", which Quarter returns as is;
  // out keeps 3 from the call with 12.
  const Status odd = Quarter(6, &out);
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.failure().code, 3);
  EXPECT_EQ(odd.failure().text, "odd");
}

}  // namespace
}  // namespace corvale
