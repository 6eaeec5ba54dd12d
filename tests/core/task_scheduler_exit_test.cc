// The end of a process whose scheduler gave up on a job that still runs: the job goes on using
// the process-wide objects (clocks, env, logger) while the process exits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/context.h"
#include "common/env.h"
#include "core/task_scheduler.h"
#include "log/crash.h"
#include "log/logger.h"
#include "scheduler_test_support.h"
#include "testing/scratch_dir.h"

namespace veltrane::core {
namespace {

using namespace veltrane::core::testing;
namespace fs = std::filesystem;

// Ignores its token and uses what a real job uses, without a pause, until the process is gone.
Task::ExecuteFunc UseTheProcessUntilItEnds(const std::shared_ptr<Signal>& started) {
  return [started](const common::ContextPtr&, Task&) -> common::Status {
    const auto log = log::GetLogger()->WithCategory("STAND_IN");
    started->Raise();
    for (std::uint64_t i = 0;; ++i) {
      (void)common::SystemClock().Now();
      (void)common::SystemEnv().clock().SteadyNow();
      (void)common::Context::Background()->Done();
      // A path, so that the line goes through the log's path hiding.
      if (i % 4096 == 0) log->Info("仍在解析 /data/bids/投标文件.docx");
    }
  };
}

// Every file in <data>/logs whose name starts with `prefix`, read whole.
std::string LogFiles(const fs::path& data, const std::string& prefix) {
  std::string all;
  std::error_code missing;
  for (const auto& e : fs::directory_iterator(data / "logs", missing)) {
    if (e.path().filename().string().starts_with(prefix)) all += veltrane::testing::ReadText(e.path());
  }
  return all;
}

// The process ends with the status it was given, its log complete and no crash file; a stop that
// ended its threads leaves the exit's own handlers to run.
TEST(TaskSchedulerExitDeathTest, AProcessEndsCleanlyWhileAGivenUpJobStillRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    bool job_ends;
    int status;
  };
  const Case cases[] = {
      {"given up, status 0", false, 0},
      {"given up, status 3", false, 3},
      {"stopped, status 0", true, 0},
  };
  const veltrane::testing::ScratchDir scratch("exit", veltrane::testing::ScratchDir::Sharing::kWithDeathTestChild);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data = fs::path(scratch.path()) / c.name;
    const std::string handler_ran = (data / "handler_ran").string();
    EXPECT_EXIT(
        {
          fs::create_directories(data);
          log::InstallFatalSignalCrashLog(data.string());
          if (!log::InitLogger(data.string())) std::_Exit(100);
          // An exit handler registered before the stop, as a library's is.
          static std::string marker;
          marker = handler_ran;
          std::atexit([] { veltrane::testing::WriteText(marker, "ran"); });
          // Several at once, so that one of them is sure to be busy while the exit goes on.
          constexpr int kJobs = 4;
          auto s = NewTaskScheduler(kJobs, kJobs, FastTimings(), common::SystemClock());
          if (!s->Start()) std::_Exit(101);
          auto started = std::make_shared<Signal>();
          auto gate = std::make_shared<Gate>();
          for (int i = 0; i < kJobs; ++i) {
            auto job = c.job_ends ? BlockOn(gate, started) : UseTheProcessUntilItEnds(started);
            if (!s->Submit(MakeTask("stand-in-" + std::to_string(i), job))) std::_Exit(102);
          }
          if (!started->Await(kJobs)) std::_Exit(102);
          if (c.job_ends) gate->Open();
          const bool stopped = s->StopWithin(c.job_ends ? std::chrono::minutes(1) : std::chrono::milliseconds(10)).has_value();
          if (stopped != c.job_ends) std::_Exit(103);
          log::GetLogger()->Info("进程结束");
          std::exit(c.status);
        },
        ::testing::ExitedWithCode(c.status), "");
    EXPECT_EQ(LogFiles(data, "crash_"), "");
    EXPECT_NE(LogFiles(data, "all_").find("进程结束"), std::string::npos);
    EXPECT_EQ(veltrane::testing::Exists(handler_ran), c.job_ends);
  }
}

}  // namespace
}  // namespace veltrane::core
