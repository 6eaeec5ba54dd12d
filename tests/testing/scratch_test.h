// A test fixture with a scratch folder of its own: made before each test, removed after it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/scratch_dir.h"

namespace veltrane::testing {

class ScratchTest : public ::testing::Test {
 protected:
  explicit ScratchTest(std::string tag = "test") : tag_(std::move(tag)) {}

  void SetUp() override {
    scratch_ = std::make_unique<ScratchDir>(tag_);
    dir_ = scratch_->path();
  }
  void TearDown() override { scratch_.reset(); }

  std::string dir_;

 private:
  std::string tag_;
  std::unique_ptr<ScratchDir> scratch_;
};

}  // namespace veltrane::testing
