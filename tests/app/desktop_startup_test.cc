// The desktop start-up in this process: its printed lines, where it ends on each failure, and
// which shut-down steps then run, in which order.
#include "app/desktop_startup.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "log/logger_testing.h"
#include "recording_shell.h"
#include "testing/scratch_dir.h"

namespace veltrane::app {

// What the window's run does in the tests below. They have external linkage so that their names
// stand in the crash file's stack.
[[noreturn]] __attribute__((noinline)) void ThrowFromTheWindow() { throw std::runtime_error("window exploded"); }
// The store to address zero raises SIGSEGV, and the crash file must then show addr=0x0 and this
// function's name. Were the function inlined, the fault would be listed under its caller.
__attribute__((noinline)) void FaultInTheWindow() {
  // Both volatiles matter: the inner one keeps the store from being dropped, the outer one makes
  // the compiler read the pointer back instead of reasoning from a known null.
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}
__attribute__((noinline)) void AbortInTheWindow() {
  // Called through a pointer and not as the last step: after a call that is known never to
  // return, or a tail call, the frame would carry another function's name or none.
  void (*volatile stop)() = std::abort;
  stop();
  // Emits no instruction, but counts as a step after the call, so the call cannot become a jump
  // that gives up this frame.
  asm volatile("");
}

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The full sequence of a run that got as far as the window. The tests compare order and length, so
// a step added, dropped or moved in the shut-down has to be changed here too.
const std::vector<std::string> kAllShutdownSteps = {
    "EndChildren", "CheckService.Close", "TaskScheduler.Stop", "DB.Close", "ReleaseScratchFolder",
    "CloseAllProjectLoggers", "Logger.Close", "CrashRecovery"};

// What one RunDesktop call left behind. The status starts at -1 so that an unset one cannot pass
// for the 0 that even failed start-ups return.
struct Outcome {
  int status = -1;
  std::vector<std::string> out_lines;
  std::string err;
  std::vector<std::string> steps;
};

// Runs RunDesktop inside the test process, with its data folder and executable path below a
// scratch folder. Logging state outlives a single run, so it is reset before each Run and again in
// TearDown.
class DesktopStartupTest : public ::testing::Test {
 public:
  void SetUp() override {
    // A death test's child runs SetUp again and must find the same folder.
    scratch_ = std::make_unique<veltrane::testing::ScratchDir>(
        "desktop", veltrane::testing::ScratchDir::Sharing::kWithDeathTestChild);
    root_ = scratch_->path();
    fs::create_directories(root_ / "bin");
    // Only the name is set here. The folder is left for the start-up to make, which lets a test
    // first put an obstacle in its place.
    data_ = (root_ / "data").string();
  }
  void TearDown() override {
    // Logging goes first because its files lie in the data folder, inside the scratch folder that
    // the next line removes.
    log::testing::ResetLoggingForTest();
    scratch_.reset();
  }

  // The callbacks hold this fixture and read data_ when they are called, so the options must not
  // outlive it.
  DesktopStartupOptions Options(std::function<std::unique_ptr<Shell>()> make_shell) {
    DesktopStartupOptions o;
    // Every variable except VELTRANE_DATA reads as empty, which keeps the settings of the machine
    // running the tests out of the result. The executable is only a path; no such file is made.
    o.environment = service::DataDirEnvironment{
        .getenv = [this](const char* name) { return std::string(name) == "VELTRANE_DATA" ? data_ : std::string(); },
        .executable = (root_ / "bin" / "veltrane").string(),
        .isDirWritable = [](const std::string&) { return true; }};
    o.make_shell = std::move(make_shell);
    // The step arrives as a view, so its text is copied into an owned string before the callback
    // returns.
    o.on_shutdown_step = [this](std::string_view step) { steps_.emplace_back(step); };
    return o;
  }

  // Captures both output streams around one RunDesktop call and sorts them into an Outcome.
  // Captures of a stream cannot be nested, so no shell callback may call Run again.
  Outcome Run(std::function<std::unique_ptr<Shell>()> make_shell) {
    log::testing::ResetLoggingForTest();
    // A test may run twice: the database case below makes a complete first start, whose eight
    // steps would otherwise stand before those of the second.
    steps_.clear();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Outcome o;
    o.status = RunDesktop(Options(std::move(make_shell)));
    std::istringstream out(::testing::internal::GetCapturedStdout());
    // The logger's console lines share standard error; only the rest is the start-up's own.
    std::istringstream err(::testing::internal::GetCapturedStderr());
    for (std::string line; std::getline(err, line);) {
      if (!line.starts_with("[")) o.err += line + "\n";
    }
    for (std::string line; std::getline(out, line);) {
      // Start-up failures are printed without a level prefix, as in "创建数据目录失败: mkdir ", so they
      // are recognised by the word 失败 anywhere in the line. Other lines are dropped and no test
      // sees them.
      if (line.starts_with("[DEBUG]") || line.starts_with("[INFO]") || line.starts_with("[WARN]") ||
          line.find("失败") != std::string::npos) {
        o.out_lines.push_back(line);
      }
    }
    o.steps = steps_;
    return o;
  }

  // Returns a factory that builds a new shell on each call and applies setup before handing it
  // over. Whatever setup captures by reference must live until Run returns.
  static std::function<std::unique_ptr<Shell>()> Recording(std::function<void(testing::RecordingShell&)> setup = {}) {
    return [setup] {
      auto shell = std::make_unique<testing::RecordingShell>();
      // Calling an empty std::function would throw, and the default argument is an empty one.
      if (setup) setup(*shell);
      return shell;
    };
  }

  std::unique_ptr<veltrane::testing::ScratchDir> scratch_;
  fs::path root_;
  std::string data_;
  std::vector<std::string> steps_;
};

TEST_F(DesktopStartupTest, OpensTheWindowAndShutsDownInReverseOrder) {
  std::string version;
  WindowOptions seen;
  const Outcome o = Run(Recording([&](testing::RecordingShell& shell) {
    shell.during_run = [&](Bridge& bridge, const FallbackHandler& fallback) -> common::Status {
      // A refused call yields "rejected", which then fails the version check below with a readable
      // value.
      version = bridge.Call("GetAppVersion", "[]").value_or("rejected");
      EXPECT_EQ(fallback(HttpRequest{"GET", "/local-html/x.html", {}}).status, 404) << "no project open";
      return {};
    };
  }));
  EXPECT_EQ(o.status, 0);
  EXPECT_THAT(o.out_lines, ElementsAreArray({
                               std::string("[DEBUG] 启动GUI模式"),
                               "[DEBUG] 数据目录: " + data_,
                               std::string("[DEBUG] 初始化日志模块..."),
                               std::string("[DEBUG] 日志模块初始化成功"),
                               std::string("[DEBUG] 创建桌面窗口应用 (WebKitGTK)..."),
                               std::string("[DEBUG] 桌面窗口已关闭"),
                           }));
  EXPECT_EQ(o.err, "");
  EXPECT_THAT(o.steps, ElementsAreArray(kAllShutdownSteps));
  EXPECT_THAT(version, HasSubstr(R"("version":"1.0.0")"));
  // The window's start-up loaded the settings, creating the file beside the executable.
  EXPECT_TRUE(fs::exists(root_ / "bin" / "config" / "settings.json"));
  EXPECT_TRUE(fs::exists(fs::path(data_) / "keyring.bin"));
  EXPECT_TRUE(fs::exists(fs::path(data_) / "veltrane.db"));
}

// A window that cannot run still gives status 0. The failure shows on both streams instead, and
// the shut-down is as complete as after a normal close.
TEST_F(DesktopStartupTest, AFailedWindowRunEndsWithStatusZero) {
  const Outcome o = Run(Recording([](testing::RecordingShell& shell) { shell.run_failure = common::Error("no display"); }));
  EXPECT_EQ(o.status, 0);
  ASSERT_GE(o.out_lines.size(), 2u);
  EXPECT_EQ(o.out_lines.back(), "[DEBUG] 桌面窗口运行失败: no display");
  EXPECT_EQ(o.err, "Error: no display\n");
  EXPECT_THAT(o.steps, ElementsAreArray(kAllShutdownSteps));
}

TEST_F(DesktopStartupTest, EachFailingStepEndsTheStartUpAfterTheStepsBeforeIt) {
  struct Case {
    const char* name;
    std::function<void(DesktopStartupTest&)> prepare;
    std::string line_prefix;
    std::vector<std::string> steps;
  };
  // The last four of the eight steps: with the logger up but no database opened, there is nothing
  // earlier to stop or close.
  const std::vector<std::string> logger_steps = {"ReleaseScratchFolder", "CloseAllProjectLoggers", "Logger.Close",
                                                 "CrashRecovery"};
  const Case cases[] = {
      {"data folder",
       [](DesktopStartupTest& t) {
         // A regular file stands where a parent folder is needed, so making "file/data" fails
         // whatever rights the user has; permission bits would not stop root.
         std::ofstream(t.root_ / "file") << "x";
         t.data_ = (t.root_ / "file" / "data").string();
       },
       "创建数据目录失败: mkdir ", {}},
      {"logger",
       [](DesktopStartupTest& t) {
         fs::create_directories(t.data_);
         std::ofstream(fs::path(t.data_) / "logs") << "x";
       },
       "初始化日志模块失败: ", {"CrashRecovery"}},
      {"key ring",
       [](DesktopStartupTest& t) { fs::create_directories(fs::path(t.data_) / "keyring.bin"); },
       "初始化密钥环失败: ", logger_steps},
      {"database",
       [](DesktopStartupTest& t) {
         // A first start makes the key ring; then the database is a folder.
         ASSERT_EQ(t.Run(Recording()).status, 0);
         fs::remove(fs::path(t.data_) / "veltrane.db");
         // A folder under the database's name cannot be opened as a file, while the key ring from
         // the first start is still there, so the failure comes from the database step.
         fs::create_directories(fs::path(t.data_) / "veltrane.db");
       },
       "初始化数据库失败: ", logger_steps},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "data");
    // The first case points data_ elsewhere, so the name is set again along with the emptied
    // folder.
    data_ = (root_ / "data").string();
    c.prepare(*this);
    // Declared after prepare, whose database case makes a window of its own; the flag speaks only
    // for the run under test.
    bool shell_made = false;
    const Outcome o = Run([&shell_made]() -> std::unique_ptr<Shell> {
      shell_made = true;
      return std::make_unique<testing::RecordingShell>();
    });
    EXPECT_EQ(o.status, 0);
    ASSERT_FALSE(o.out_lines.empty());
    EXPECT_TRUE(o.out_lines.back().starts_with(c.line_prefix)) << o.out_lines.back();
    EXPECT_FALSE(shell_made) << "no window after a failed start-up";
    EXPECT_THAT(o.steps, ElementsAreArray(c.steps));
  }
}

TEST_F(DesktopStartupTest, AnOldDatabaseWithoutKeyRingIsMovedAside) {
  fs::create_directories(data_);
  // A plain database: only a file with SQLite's own header is taken for one.
  std::ofstream(fs::path(data_) / "veltrane.db").write("SQLite format 3\0", 16);
  // The header written above is 15 characters and a zero byte, hence the explicit length of 16.
  // The start-up finds that file with no key ring beside it.
  const Outcome o = Run(Recording());
  EXPECT_EQ(o.status, 0);
  const std::string backup = (fs::path(data_) / "veltrane.db.bak").string();
  EXPECT_THAT(o.out_lines, ::testing::Contains("[INFO] 检测到旧明文数据库，已备份为: " + backup));
  EXPECT_TRUE(fs::exists(backup));
  EXPECT_TRUE(fs::exists(fs::path(data_) / "keyring.bin"));
}

// Joins the text of the crash files in the logs folder. A missing folder gives an empty string
// through the error code instead of an exception, so the caller's own check reports the failure.
std::string CrashLogText(const std::string& data_dir) {
  std::string text;
  std::error_code missing;
  for (const auto& e : fs::directory_iterator(fs::path(data_dir) / "logs", missing)) {
    if (!e.path().filename().string().starts_with("crash_")) continue;
    std::ifstream in(e.path());
    std::stringstream s;
    s << in.rdbuf();
    text += s.str();
  }
  return text;
}

TEST_F(DesktopStartupTest, AnUnexpectedFailureWritesACrashLogWithTheThrowersStackAndExitsWithOne) {
  // This style starts the test program anew for the child, which runs the test from SetUp on.
  // Parent and child therefore share only the scratch folder, and the crash file is read from
  // there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        log::testing::ResetLoggingForTest();
        RunDesktop(Options(Recording([](testing::RecordingShell& shell) {
          shell.during_run = [](Bridge&, const FallbackHandler&) -> common::Status { ThrowFromTheWindow(); };
        })));
      },
      ::testing::ExitedWithCode(1), "");
  const std::string text = CrashLogText(data_);
  EXPECT_THAT(text, HasSubstr("Panic: window exploded"));
  // The search for the thrower starts at the stack heading, so the name found must come from there
  // and not from the panic message above it.
  const std::size_t stack = text.find("=== 调用栈 ===");
  ASSERT_NE(stack, std::string::npos) << text;
  // The frames of the throw, not only those of the recovery that wrote the file.
  EXPECT_THAT(text.substr(stack), HasSubstr("ThrowFromTheWindow")) << text;
}

// A fault or an abort writes the crash file too, with the faulting code on the stack, and the
// process still ends by its signal (or a sanitizer's report of it).
struct FatalSignalCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  void (*fail)();
  const char* panic;
  const char* frame;
};

class FatalSignalTest : public DesktopStartupTest, public ::testing::WithParamInterface<FatalSignalCase> {};

TEST_P(FatalSignalTest, WritesACrashLogWithTheFaultingStack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const FatalSignalCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps segmentation faults to itself and reports them its own way.
  if (c.fail == FaultInTheWindow) GTEST_SKIP() << "AddressSanitizer handles the fault";
#endif
  // Should RunDesktop return, the child leaves with 0, the one ending the predicate rejects. Death
  // by signal passes, and so does a nonzero exit, which a sanitizer may turn the signal into.
  EXPECT_EXIT(
      {
        log::testing::ResetLoggingForTest();
        RunDesktop(Options(Recording([&c](testing::RecordingShell& shell) {
          shell.during_run = [&c](Bridge&, const FallbackHandler&) -> common::Status {
            c.fail();
            return {};
          };
        })));
        std::_Exit(0);
      },
      [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
  const std::string text = CrashLogText(data_);
  EXPECT_THAT(text, HasSubstr("=== 程序崩溃日志 ===\n时间: "));
  EXPECT_THAT(text, HasSubstr(c.panic));
  // Asking for "#0 " right under the heading also rules out a stack section without frames.
  const std::size_t stack = text.find("=== 调用栈 ===\n#0 ");
  ASSERT_NE(stack, std::string::npos) << text;
  EXPECT_THAT(text.substr(stack), HasSubstr(c.frame)) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, FatalSignalTest,
    ::testing::Values(FatalSignalCase{"SegmentationFault", FaultInTheWindow,
                                      "Panic: signal SIGSEGV: segmentation violation addr=0x0", "FaultInTheWindow"},
                      FatalSignalCase{"Abort", AbortInTheWindow, "Panic: signal SIGABRT: abort", "AbortInTheWindow"}),
    [](const ::testing::TestParamInfo<FatalSignalCase>& info) { return std::string(info.param.name); });

// Needs no fixture: the options are computed from the given path, and "/d" need not exist.
TEST(DesktopWindowOptionsTest, FramelessWindowWithItsOwnUserData) {
  const WindowOptions w = DesktopWindowOptions("/d");
  EXPECT_EQ(w.title, "Veltrane");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 800);
  EXPECT_TRUE(w.frameless);
  EXPECT_EQ(w.user_data_dir, "/d/webview2");
  EXPECT_EQ(w.background.red, 27);
  EXPECT_EQ(w.background.green, 38);
  EXPECT_EQ(w.background.blue, 54);
}

}  // namespace
}  // namespace veltrane::app
