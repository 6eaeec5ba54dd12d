// The parse time-out the command line reads from the settings file beside the executable.
#include "service/parse_timeout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_util.h"
#include "service/project_layout.h"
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

// The command line reads the file the way the desktop does: what is not a small regular file
// gives the default at once.
TEST(LoadParseTimeoutTest, ASpecialOrOversizedFileGivesTheDefaultWithoutBlocking) {
  const veltrane::testing::ScratchDir scratch("settings");
  const std::string& dir = scratch.path();
  const std::string file = dir + "/config/settings.json";
  ASSERT_TRUE(common::MkdirAll(dir + "/config"));

  ASSERT_TRUE(common::WriteFile(file, std::string(kMaxSettingsFileBytes, ' ') + R"({"parseTimeoutSeconds":9})"));
  EXPECT_EQ(ReadParseTimeoutSeconds(dir), 60);
  ASSERT_EQ(::unlink(file.c_str()), 0);

  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&dir] { return ReadParseTimeoutSeconds(dir); });
  if (read.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Open the writing end so that a blocked reader comes back and the test can end.
    const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    FAIL() << "reading a named pipe in the settings file's place blocked";
  }
  EXPECT_EQ(read.get(), 60);
}

}  // namespace
}  // namespace veltrane::service
