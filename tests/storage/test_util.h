// Shared helpers of the storage tests: a temporary data folder and raw file access.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/file_util.h"
#include "storage/crypto.h"
#include "testing/scratch_test.h"

namespace veltrane::storage::testing {

class TempDirTest : public veltrane::testing::ScratchTest {
 protected:
  TempDirTest() : ScratchTest("storage") {}

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Slurp(const std::string& name) const {
    auto data = common::ReadFile(Path(name));
    return data ? *data : std::string();
  }
};

// The identity of the machine a data folder's key is bound to.
inline const MachineIdentityProvider kMachine = [] { return common::Result<std::string>("machine-a-0123456789abcdef"); };

// 64 hex digits of a fixed test key and its raw bytes.
inline const std::string kTestHexKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

}  // namespace veltrane::storage::testing
