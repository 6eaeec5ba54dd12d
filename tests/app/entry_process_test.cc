// The program file itself: no argument starts the desktop face, any argument the command line.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct Ran {
  int status;
  std::string out;
  std::string err;
};

// Runs the program with its streams in files under `scratch`.
Ran RunProgram(const veltrane::testing::ScratchDir& scratch, const std::string& env, const std::string& args) {
  const std::string out = scratch / "out";
  const std::string err = scratch / "err";
  const std::string command = env + " '" VELTRANE_BINARY "' " + args + " >'" + out + "' 2>'" + err + "' </dev/null";
  const int raw = std::system(command.c_str());
  return Ran{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, veltrane::testing::ReadText(out), veltrane::testing::ReadText(err)};
}

TEST(EntryProcessTest, NoArgumentRunsTheDesktopStartUp) {
  const veltrane::testing::ScratchDir scratch("entry");
  const fs::path data = scratch / "data";
  // Without a display the window cannot open: the start-up runs, then the shell's run fails.
  const Ran r = RunProgram(scratch, "env -u DISPLAY -u WAYLAND_DISPLAY VELTRANE_DATA='" + data.string() + "'", "");
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("[DEBUG] 启动GUI模式\n[DEBUG] 数据目录: " + data.string() + "\n"));
  EXPECT_THAT(r.out, HasSubstr("[DEBUG] 日志模块初始化成功\n"));
  EXPECT_THAT(r.err, HasSubstr("Error: cannot open a display"));
  EXPECT_TRUE(fs::exists(data / "veltrane.db"));
}

TEST(EntryProcessTest, AnyArgumentSelectsTheCommandLine) {
  const veltrane::testing::ScratchDir scratch("entry");
  const fs::path data = scratch / "data";
  const Ran r = RunProgram(scratch, "VELTRANE_DATA='" + data.string() + "'", "no-such-command");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("启动GUI模式")));
}

}  // namespace
