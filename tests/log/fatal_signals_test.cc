// The crash file of a fatal signal, and the end of the process by that signal.
#include <csignal>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/crash.h"
#include "testing/scratch_dir.h"

namespace veltrane::log {

// Outside the anonymous namespace, so that the stack names it.
__attribute__((noinline)) void RaiseInTheTest(int sig) {
  // The volatile pointer must be read at run time, so the compiler cannot see through the call.
  void (*volatile send)(int) = [](int s) { std::raise(s); };
  send(sig);
  // With a statement after it, the call cannot become a tail call, which would drop this frame
  // from the stack before the signal arrives.
  asm volatile("");
}

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Returns the text of the first crash file found. With an error code passed in, a missing folder
// gives an empty range instead of a throw, and the result is empty.
std::string CrashLogText(const fs::path& data_dir) {
  std::error_code missing;
  for (const auto& e : fs::directory_iterator(data_dir / "logs", missing)) {
    if (e.path().filename().string().starts_with("crash_")) {
      return veltrane::testing::ReadText(e.path());
    }
  }
  return "";
}

TEST(FatalSignalCrashLogDeathTest, NamesTheSignalAndEndsTheProcessByIt) {
  // The fast style forks on the spot, so the child goes on with the folder of the current case
  // instead of running the test again from the top.
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    int sig;
    const char* panic;
  };
  const Case cases[] = {
      {SIGSEGV, "\nPanic: signal SIGSEGV: segmentation violation addr=0x"},
      {SIGBUS, "\nPanic: signal SIGBUS: bus error addr=0x"},
      {SIGFPE, "\nPanic: signal SIGFPE: floating-point exception addr=0x"},
      {SIGILL, "\nPanic: signal SIGILL: illegal instruction addr=0x"},
      {SIGABRT, "\nPanic: signal SIGABRT: abort\nThreads: "},
  };
  const veltrane::testing::ScratchDir scratch("fatal");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panic);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps these to itself and reports them its own way.
    if (c.sig != SIGABRT && c.sig != SIGILL) continue;
#endif
    const fs::path data = fs::path(scratch.path()) / std::to_string(c.sig);
    fs::create_directories(data);
    // The handler is installed in the child only. Should the signal not kill it, _Exit(0) ends it
    // normally and KilledBySignal fails.
    EXPECT_EXIT(
        {
          InstallFatalSignalCrashLog(data.string());
          RaiseInTheTest(c.sig);
          std::_Exit(0);
        },
        ::testing::KilledBySignal(c.sig), "");
    const std::string text = CrashLogText(data);
    EXPECT_THAT(text, StartsWith("\xEF\xBB\xBF=== 程序崩溃日志 ===\n时间: "));
    EXPECT_THAT(text, HasSubstr(c.panic));
    const std::size_t stack = text.find("\n\n=== 调用栈 ===\n#0 ");
    ASSERT_NE(stack, std::string::npos) << text;
    // Searched from the heading on, so the name has to stand in the stack itself.
    EXPECT_THAT(text.substr(stack), HasSubstr("RaiseInTheTest")) << text;
  }
}

}  // namespace
}  // namespace veltrane::log
