#include "common/process_age.h"

#include <gtest/gtest.h>

namespace veltrane::common {
namespace {

using namespace std::chrono_literals;

// The age is this process's, not the machine's, and in real units: positive, within the test's
// time limit, and growing with the boot clock.
TEST(ProcessAgeTest, CountsFromThisProcesssStart) {
  const auto first = ProcessAge();
  ASSERT_TRUE(first.has_value());
  EXPECT_GT(*first, 0ns);
  EXPECT_LT(*first, 300s);
  const auto second = ProcessAge();
  ASSERT_TRUE(second.has_value());
  EXPECT_GE(*second, *first);
}

}  // namespace
}  // namespace veltrane::common
