// Matchers for the program's `Result` and `Status` values (std::expected): a failure shows its
// message and code instead of only "false". ASSERT_OK(x) and EXPECT_OK(x) read as
// ASSERT_THAT(x, IsOk()) and take a streamed note the same way.
#pragma once

#include <gmock/gmock.h>

#include <string>

#include "common/error.h"

namespace veltrane::testing {

// Holds a value (or, for a Status, succeeded).
MATCHER(IsOk, "succeeds") {
  if (arg.has_value()) return true;
  *result_listener << "failed with \"" << arg.error().message() << "\"";
  return false;
}

// Holds a value that matches `m`.
MATCHER_P(IsOkAndHolds, m, "succeeds with a matching value") {
  if (!arg.has_value()) {
    *result_listener << "failed with \"" << arg.error().message() << "\"";
    return false;
  }
  return ::testing::ExplainMatchResult(m, *arg, result_listener);
}

// Failed with this error code.
MATCHER_P(FailsWithCode, code, "fails with code " + ::testing::PrintToString(static_cast<int>(code))) {
  if (arg.has_value()) {
    *result_listener << "succeeded";
    return false;
  }
  *result_listener << "failed with code " << static_cast<int>(arg.error().code()) << ", \"" << arg.error().message()
                   << "\"";
  return arg.error().code() == code;
}

// Failed with a message that matches `m` (a string is matched whole).
MATCHER_P(FailsWithMessage, m, "fails with a message that " + ::testing::DescribeMatcher<std::string>(m)) {
  if (arg.has_value()) {
    *result_listener << "succeeded";
    return false;
  }
  return ::testing::ExplainMatchResult(m, arg.error().message(), result_listener);
}

}  // namespace veltrane::testing

#define ASSERT_OK(x) ASSERT_THAT(x, ::veltrane::testing::IsOk())
#define EXPECT_OK(x) EXPECT_THAT(x, ::veltrane::testing::IsOk())
