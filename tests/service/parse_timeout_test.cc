// The parse time-out the command line reads from the settings file beside the executable.
#include "service/parse_timeout.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_util.h"
#include "testing/scratch_dir.h"

namespace veltrane::service {
namespace {

TEST(LoadParseTimeoutTest, SettingsFileCases) {
  const veltrane::testing::ScratchDir scratch("settings");
  const std::string& dir = scratch.path();
  EXPECT_EQ(ReadParseTimeoutSeconds(dir), 60);
  EXPECT_FALSE(common::PathExists(dir + "/config"));
  ASSERT_TRUE(common::MkdirAll(dir + "/config"));
  struct Case {
    const char* text;
    int want;
  };
  for (const Case& c : std::vector<Case>{{R"({"parseTimeoutSeconds":600})", 600},
                                         {R"({"PARSETIMEOUTSECONDS":5})", 5},
                                         {"{broken", 60},
                                         {R"({"parseTimeoutSeconds":0})", 60},
                                         {R"({"parseTimeoutSeconds":-1})", 60},
                                         {R"({"parseTimeoutSeconds":1.5})", 60},
                                         {R"({"parseTimeoutSeconds":"10"})", 60},
                                         {R"({"maxStorage":"x","parseTimeoutSeconds":7})", 7},
                                         {"[1]", 60}}) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(common::WriteFile(dir + "/config/settings.json", c.text));
    EXPECT_EQ(ReadParseTimeoutSeconds(dir), c.want);
  }
}

}  // namespace
}  // namespace veltrane::service
