// Where each face keeps its data, for each combination the choice depends on.
#include "service/data_dir.h"

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "testing/scratch_dir.h"

namespace veltrane::service {
namespace {

// For the desktop kind, a non-empty VELTRANE_DATA wins, then a data folder beside the executable
// if that folder is writable, then a per-user folder. With no per-user variable set, the choice
// falls back to the executable's folder even though it is not writable.
TEST(DataDirTest, FirstRuleThatApplies) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    // With no value the executable is unknown: its folder becomes ".", and writable = true no
    // longer wins, so LOCALAPPDATA "/l" gives "/l/Tovren/Veltrane/data".
    std::optional<std::string> exe;
    bool writable;
    std::string expected;
    std::string exe_dir;
  };
  // Rows with several variables set pin their order: LOCALAPPDATA and XDG_DATA_HOME each come
  // before HOME. The trailing slash in "/l/" must not be doubled in the joined path.
  const Case cases[] = {
      {"VELTRANE_DATA as written, even relative", {{"VELTRANE_DATA", "rel/./d"}, {"LOCALAPPDATA", "/l"}}, "/opt/vt/veltrane", true, "rel/./d", "/opt/vt"},
      {"empty VELTRANE_DATA is unset", {{"VELTRANE_DATA", ""}}, "/opt/vt/veltrane", true, "/opt/vt/data", "/opt/vt"},
      {"writable executable folder, LOCALAPPDATA set", {{"LOCALAPPDATA", "/l"}}, "/opt/vt/veltrane", true, "/opt/vt/data", "/opt/vt"},
      {"writable executable folder", {}, "/opt/vt/veltrane", true, "/opt/vt/data", "/opt/vt"},
      {"not writable, LOCALAPPDATA", {{"LOCALAPPDATA", "/l/"}, {"HOME", "/h"}}, "/opt/vt/veltrane", false, "/l/Tovren/Veltrane/data", "/opt/vt"},
      {"not writable, XDG_DATA_HOME", {{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/opt/vt/veltrane", false, "/x/Tovren/Veltrane/data", "/opt/vt"},
      {"not writable, HOME", {{"HOME", "/h"}}, "/opt/vt/veltrane", false, "/h/.local/share/Tovren/Veltrane/data", "/opt/vt"},
      {"not writable, nothing set", {}, "/opt/vt/veltrane", false, "/opt/vt/data", "/opt/vt"},
      {"executable unknown, LOCALAPPDATA", {{"LOCALAPPDATA", "/l"}}, std::nullopt, true, "/l/Tovren/Veltrane/data", "."},
      {"executable unknown, nothing set", {}, std::nullopt, true, "./data", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays empty unless the writability callback runs, which tells a skipped test from one made
    // on the wrong folder.
    std::string tested;
    DataDirEnvironment env{
        .getenv = [&c](const char* name) {
          // An absent variable reads as an empty string, so the code under test sees unset and
          // set-to-empty alike.
          auto it = c.env.find(name);
          return it == c.env.end() ? std::string() : it->second;
        },
        .executable = c.exe,
        .isDirWritable = [&c, &tested](const std::string& dir) {
          tested = dir;
          return c.writable;
        }};
    EXPECT_EQ(DataDirFor(env, RuntimeKind::kDesktop), c.expected);
    EXPECT_EQ(executableDir(env), c.exe_dir);
    if (!tested.empty()) {
      EXPECT_EQ(tested, c.exe_dir) << "the test is made on the executable's folder";
    }
  }
}

// The command line takes the executable's folder without asking whether it is writable.
TEST(DataDirTest, CommandLineSkipsTheWritabilityTest) {
  // There is no writable field here, since the callback must not be reached.
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> exe;
    std::string expected;
  };
  const Case cases[] = {
      {"VELTRANE_DATA as written", {{"VELTRANE_DATA", "rel/d"}}, "/opt/vt/veltrane", "rel/d"},
      {"executable folder, LOCALAPPDATA ignored", {{"LOCALAPPDATA", "/l"}}, "/opt/vt/veltrane", "/opt/vt/data"},
      {"executable unknown, LOCALAPPDATA ignored", {{"LOCALAPPDATA", "/l"}}, std::nullopt, "./data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataDirEnvironment env{
        .getenv = [&c](const char* name) {
          auto it = c.env.find(name);
          return it == c.env.end() ? std::string() : it->second;
        },
        .executable = c.exe,
        .isDirWritable = [](const std::string&) -> bool {
          // ADD_FAILURE records the failure and carries on, so it can be used in a lambda that
          // returns bool; a fatal assertion needs a void function.
          ADD_FAILURE() << "the command line tests no folder";
          return false;
        }};
    EXPECT_EQ(DataDirFor(env, RuntimeKind::kCommandLine), c.expected);
  }
}

TEST(DataDirTest, WritabilityLeavesNoFileBehind) {
  const veltrane::testing::ScratchDir scratch("writetest");
  const std::string& dir = scratch.path();
  EXPECT_TRUE(isDirWritable(dir));
  // Read after the call above, so a probe file left in the folder would show here.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  // A folder that does not exist counts as not writable.
  EXPECT_FALSE(isDirWritable(dir + "/missing"));
}

}  // namespace
}  // namespace veltrane::service
