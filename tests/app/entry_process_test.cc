// The program file itself: no argument starts the desktop face, any argument the command line.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct Ran {
  int status;
  std::string out;
  std::string err;
};

Ran RunProgram(const std::string& env, const std::string& args) {
  const fs::path dir = fs::temp_directory_path() / ("vt_entry_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string out = (dir / "out").string();
  const std::string err = (dir / "err").string();
  const std::string command = env + " '" VELTRANE_BINARY "' " + args + " >'" + out + "' 2>'" + err + "' </dev/null";
  const int raw = std::system(command.c_str());
  const auto slurp = [](const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) text.append(buf, n);
      std::fclose(f);
    }
    return text;
  };
  Ran r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
  fs::remove_all(dir);
  return r;
}

TEST(EntryProcessTest, NoArgumentRunsTheDesktopStartUp) {
  const fs::path data = fs::temp_directory_path() / ("vt_entry_data_" + std::to_string(::getpid()));
  fs::remove_all(data);
  // Without a display the window cannot open: the start-up runs, then the shell's run fails.
  const Ran r = RunProgram("env -u DISPLAY -u WAYLAND_DISPLAY VELTRANE_DATA='" + data.string() + "'", "");
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("[DEBUG] 启动GUI模式\n[DEBUG] 数据目录: " + data.string() + "\n"));
  EXPECT_THAT(r.out, HasSubstr("[DEBUG] 日志模块初始化成功\n"));
  EXPECT_THAT(r.err, HasSubstr("Error: cannot open a display"));
  EXPECT_TRUE(fs::exists(data / "veltrane.db"));
  fs::remove_all(data);
}

TEST(EntryProcessTest, AnyArgumentSelectsTheCommandLine) {
  const fs::path data = fs::temp_directory_path() / ("vt_entry_cli_" + std::to_string(::getpid()));
  fs::remove_all(data);
  const Ran r = RunProgram("VELTRANE_DATA='" + data.string() + "'", "no-such-command");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("启动GUI模式")));
  fs::remove_all(data);
}

}  // namespace
