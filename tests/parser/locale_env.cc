// The program sets its character locale at start-up; the reader tests run under the same one.
#include <gtest/gtest.h>

#include "common/locale.h"

namespace {

class Utf8Locale : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(veltrane::common::UseUtf8Locale()); }
};

[[maybe_unused]] ::testing::Environment* const kUtf8Locale =
    ::testing::AddGlobalTestEnvironment(new Utf8Locale);

}  // namespace
