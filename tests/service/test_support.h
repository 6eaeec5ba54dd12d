// The service tests' helpers: the shared scratch folder and file shortcuts, and their test data.
#pragma once

#include <string>

#include "testing/scratch_dir.h"

namespace veltrane::service::testing {

using namespace ::veltrane::testing;

inline std::string TestData(const std::string& name) {
  return std::string(VELTRANE_SOURCE_DIR) + "/tests/service/testdata/" + name;
}

}  // namespace veltrane::service::testing
