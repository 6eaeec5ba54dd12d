// The shared composition: what each face opens, and that it closes in reverse order.
#include "service/runtime.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/logger.h"
#include "log/logger_testing.h"
#include "testing/fake_env.h"
#include "testing/scratch_dir.h"

namespace veltrane::service {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

TEST(RuntimeTest, EachFaceRegistersItsShutDownSteps) {
  struct Case {
    RuntimeKind kind;
    std::vector<std::string> registered;
    bool logs_steps;  // each step's start and end in the log (the command line's stderr stays as it was)
  };
  const Case cases[] = {
      {RuntimeKind::kDesktop,
       {"Logger.Close", "CloseAllProjectLoggers", "ReleaseScratchFolder", "DB.Close", "TaskScheduler.Stop",
        "CheckService.Close", "EndChildren"},
       true},
      {RuntimeKind::kCommandLine,
       {"Logger.Close", "ReleaseScratchFolder", "DB.Close", "TaskScheduler.Stop", "CheckService.Close", "EndChildren"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registered.size());
    log::testing::ResetLoggingForTest();
    const veltrane::testing::ScratchDir scratch("runtime");
    const fs::path dir = scratch / "data";
    std::vector<std::string> ran;
    std::vector<std::string> hooks;
    Runtime runtime(dir.string(), c.kind,
                    RuntimeHooks{.after_data_dir = [&] { hooks.push_back("data"); },
                                 .before_logger = [&] { hooks.push_back("before logger"); },
                                 .after_logger = [&] { hooks.push_back("after logger"); }});
    runtime.SetShutdownObserver([&ran](std::string_view step) { ran.emplace_back(step); });
    ASSERT_TRUE(runtime.Open().has_value());
    EXPECT_THAT(hooks, ElementsAreArray({"data", "before logger", "after logger"}));
    EXPECT_THAT(runtime.ShutdownSteps(), ElementsAreArray(c.registered));
    ASSERT_TRUE(runtime.projectService && runtime.docService && runtime.checkService && runtime.reportService &&
                runtime.biddingFilterService);
    // The comparison holds one empty feature index from the start.
    const auto features = runtime.checkService->GetInvertedIndex();
    ASSERT_TRUE(features);
    EXPECT_EQ(features->GetDocCount(), 0);
    EXPECT_EQ(features->GetFeatureCount(), 0);
    runtime.Close();
    runtime.Close();  // a second close does nothing
    EXPECT_THAT(ran, ElementsAreArray(c.registered.rbegin(), c.registered.rend()));
    std::vector<std::string> logged, expected;
    const auto entries = log::GetLogger()->GetEntriesByCategory("RUNTIME", 100);
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
      const auto step = e->fields.find("step");
      logged.push_back(e->Message + " " + (step == e->fields.end() ? "?" : step->second.ToString()) +
                       (e->fields.contains("duration_ms") ? " ms" : ""));
    }
    if (c.logs_steps) {
      for (auto step = c.registered.rbegin(); step != c.registered.rend(); ++step) {
        expected.push_back("关闭步骤开始 " + *step);
        expected.push_back("关闭步骤结束 " + *step + " ms");
      }
    }
    EXPECT_THAT(logged, ElementsAreArray(expected));
    log::testing::ResetLoggingForTest();
  }
}

TEST(RuntimeTest, AFailedStepKeepsOnlyWhatWasOpenedBeforeIt) {
  log::testing::ResetLoggingForTest();
  const veltrane::testing::ScratchDir scratch("runtime_fail");
  const fs::path dir = scratch.path();
  fs::create_directories(dir / "keyring.bin");  // a folder cannot be read as the key ring
  Runtime runtime(dir.string(), RuntimeKind::kCommandLine);
  auto opened = runtime.Open();
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().message().starts_with("初始化密钥环失败: ")) << opened.error().message();
  EXPECT_THAT(runtime.ShutdownSteps(), ElementsAreArray({"Logger.Close", "ReleaseScratchFolder"}));
  runtime.Close();
  log::testing::ResetLoggingForTest();
}

// The scratch folder is made through the runtime's platform door, not around it.
TEST(RuntimeTest, OpensOnThePlatformItIsGiven) {
  log::testing::ResetLoggingForTest();
  const veltrane::testing::ScratchDir scratch("runtime_env");
  veltrane::testing::FakeEnv env;
  env.FailUniqueDirs(common::Error("mkdtemp x: no space left on device"));
  RuntimeHooks hooks;
  hooks.env = &env;
  Runtime runtime(scratch / "data", RuntimeKind::kCommandLine, hooks);
  EXPECT_EQ(&runtime.env(), &env);
  auto opened = runtime.Open();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "创建临时目录失败: mkdtemp x: no space left on device");
  EXPECT_THAT(runtime.ShutdownSteps(), ElementsAreArray({"Logger.Close"}));
  runtime.Close();
  log::testing::ResetLoggingForTest();
}

}  // namespace
}  // namespace veltrane::service
