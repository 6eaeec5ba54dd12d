// The shared composition: what each face opens, and that it closes in reverse order.
#include "service/runtime.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/file_util.h"
#include "log/logger.h"
#include "log/logger_testing.h"
#include "service/report/task_report.h"
#include "testing/fake_env.h"
#include "testing/result_matchers.h"
#include "testing/scratch_dir.h"
#include "testing/wired_runtime.h"

namespace veltrane::service {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

// Opens real runtimes on scratch folders and checks what they register, run, log, stamp and clean
// up. Opening adds a shut-down step as each part comes up, and closing walks that list backwards,
// so an open that fails midway can still be closed with just the steps it reached. Where time or
// platform errors matter, a fake environment is passed in, and the test moves its clock by hand.
// The tests that open a plain Runtime reset the shared logging state before and after, since the
// logger is global to the process.
TEST(RuntimeTest, EachFaceRegistersItsShutDownSteps) {
  struct Case {
    RuntimeKind kind;
    std::vector<std::string> registered;
    bool logs_steps;  // each step's start and end in the log (the command line's stderr stays as it was)
  };
  // Listed in the order of registration, which is the reverse of the order of running: EndChildren
  // goes first and Logger.Close last, so the logger is still there for the steps before it. The
  // desktop has one step more, CloseAllProjectLoggers.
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
    // The count tells the two faces apart in a failure: 7 for the desktop, 6 for the command line.
    SCOPED_TRACE(c.registered.size());
    log::testing::ResetLoggingForTest();
    const veltrane::testing::ScratchDir scratch("runtime");
    const fs::path dir = scratch / "data";
    // Both lists are declared before the runtime because its hooks hold references to them. They
    // must outlive it, as a step could still report while it is being destroyed.
    std::vector<std::string> ran;
    std::vector<std::string> hooks;
    Runtime runtime(dir.string(), c.kind,
                    RuntimeHooks{.after_data_dir = [&] { hooks.push_back("data"); },
                                 .before_logger = [&] { hooks.push_back("before logger"); },
                                 .after_logger = [&] { hooks.push_back("after logger"); },
                                 .on_shutdown_step = [&ran](std::string_view step) { ran.emplace_back(step); }});
    ASSERT_TRUE(runtime.Open().has_value());
    EXPECT_THAT(hooks, ElementsAreArray({"data", "before logger", "after logger"}));
    EXPECT_THAT(runtime.ShutdownSteps(), ElementsAreArray(c.registered));
    // An assertion, not an expectation, since the lines below dereference checkService.
    ASSERT_TRUE(runtime.projectService && runtime.docService && runtime.checkService && runtime.reportService &&
                runtime.biddingFilterService);
    // The comparison holds one empty feature index from the start.
    const auto features = runtime.checkService->GetInvertedIndex();
    ASSERT_TRUE(features);
    EXPECT_EQ(features->GetDocCount(), 0);
    EXPECT_EQ(features->GetFeatureCount(), 0);
    runtime.Close();
    runtime.Close();  // a second close does nothing
    // Checked after both closes, so a step run twice would show up as an extra entry.
    EXPECT_THAT(ran, ElementsAreArray(c.registered.rbegin(), c.registered.rend()));
    std::vector<std::string> logged, expected;
    // The limit of 100 leaves ample room: the desktop's seven steps log two entries each, 14 in
    // all. The loop walks the entries backwards to put them in the order in which they were
    // logged.
    const auto entries = log::GetLogger()->GetEntriesByCategory("RUNTIME", 100);
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
      const auto step = e->fields.find("step");
      // Durations vary from run to run, so only the presence of the field is kept, as " ms". A
      // missing step name becomes "?", which matches no expected line.
      logged.push_back(e->Message + " " + (step == e->fields.end() ? "?" : step->second.ToString()) +
                       (e->fields.contains("duration_ms") ? " ms" : ""));
    }
    // For the command line the expected list stays empty, so a single entry in the RUNTIME
    // category fails the case.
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
  // Shows where the key ring stands in the opening order: after the logger and the scratch folder,
  // before the database, whose DB.Close is absent. A close after the failed open then has just
  // these two steps to run.
  EXPECT_THAT(runtime.ShutdownSteps(), ElementsAreArray({"Logger.Close", "ReleaseScratchFolder"}));
  runtime.Close();
  log::testing::ResetLoggingForTest();
}

TEST(RuntimeTest, ItsSchedulerAndServicesKeepTimeAndWaitOnTheClockItIsGiven) {
  using namespace std::chrono_literals;
  log::testing::ResetLoggingForTest();
  const veltrane::testing::ScratchDir scratch("runtime_clock");
  // Declared before the runtime, which gets only a pointer to it through the hooks and so must be
  // destroyed first.
  veltrane::testing::FakeEnv env;
  common::ManualClock& clock = env.manual_clock();
  RuntimeHooks hooks;
  hooks.env = &env;
  Runtime runtime((fs::path(scratch.path()) / "data").string(), RuntimeKind::kCommandLine, hooks);
  auto opened = runtime.Open();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();

  auto task = std::make_shared<core::Task>();
  task->Type = core::kTaskTypeCheck;
  task->Execute = [](const common::ContextPtr&, core::Task&) -> common::Status { return {}; };
  ASSERT_TRUE(runtime.scheduler->Submit(task).has_value());
  // Exact equality works because the manual clock stands still until the test advances it.
  EXPECT_EQ(task->CreatedAt(), clock.Now());

  // A record no task of this process parses is read again as the clock moves, and the wait
  // gives up only once the clock has passed its time-out.
  auto project = runtime.projectService->CreateProject({"P", ""});
  ASSERT_TRUE(project.has_value()) << project.error().message();
  document::Document doc;
  doc.ID = "doc_untracked";
  doc.Name = "a.txt";
  doc.Format = "txt";
  doc.Status = document::kParseStatusPending;
  // Saved straight into the store, bypassing the import, so the record stays pending and the wait
  // can end only by its time-out.
  ASSERT_TRUE(runtime.documentStore->Save(doc, project->ID).has_value());
  // Runs on another thread because the wait blocks until this thread moves the clock.
  auto waited =
      std::async(std::launch::async, [&] { return runtime.docService->WaitForParseComplete(doc.ID, 10s); });
  // The clock may move only once the other thread is waiting on it. Advancing sooner could let the
  // 10 s begin after the jump, and the sums below would no longer hold.
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(9s);
  // Waiting again proves that the thread woke at 9 s, looked at the record and went back to sleep.
  // Without this, the check below could pass merely because the thread had not run yet.
  ASSERT_TRUE(clock.AwaitWaiters(1));
  EXPECT_EQ(waited.wait_for(0s), std::future_status::timeout) << "gave up before its time-out";
  // 9 s + 1 s + 2 ms makes 10.002 s, just past the 10 s limit.
  clock.Advance(1s + 2ms);
  // These 30 s are real time, a guard against a hang, and play no part in the time-out under test.
  ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
  auto result = waited.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(common::ErrorCode::kDeadlineExceeded)) << result.error().message();

  runtime.Close();
  log::testing::ResetLoggingForTest();
}

// What a user sees stamped, a project's times, a document's record, a comparison's run and a
// report's date, is the runtime's time at that step, not the machine's.
TEST(RuntimeTest, TheStampsUsersSeeAreTheTimesOfItsClock) {
  using namespace std::chrono_literals;
  veltrane::testing::WiredRuntime wired(RuntimeKind::kDesktop, "runtime_stamps");
  ASSERT_OK(wired.Open());
  Runtime& rt = wired.runtime();
  common::ManualClock& clock = wired.env().manual_clock();
  // Each step an hour after the one before, so that a stamp taken at the wrong step shows.
  clock.Advance(24h * 40);
  const common::Time created = clock.Now();
  auto project = rt.projectService->CreateProject({.Name = "道路照明", .Description = ""});
  ASSERT_OK(project);

  clock.Advance(1h);
  const common::Time configured = clock.Now();
  document::ProjectConfig config;
  config.SimilarityThreshold = 0.7;
  ASSERT_OK(rt.projectService->UpdateProjectConfig(project->ID, config));
  auto stored = rt.projectService->GetProject(project->ID);
  ASSERT_OK(stored);
  auto listed = rt.projectService->ListProjects();
  ASSERT_OK(listed);
  ASSERT_EQ(listed->size(), 1u);

  clock.Advance(1h);
  // Both imports happen at this one clock time, so checking the first document's record is enough.
  const common::Time imported = clock.Now();
  // The sentence both files share, well over the 10 set as MinMatchWords, while their opening
  // lines differ by file name.
  const std::string shared = "本项目实施团队由具有十年以上行业经验的高级工程师组成，负责全部设备的安装调试与售后维护工作。";
  std::vector<document::DocumentPtr> docs;
  for (const char* name : {"a.txt", "b.txt"}) {
    const std::string path = wired.root() + "/" + name;
    ASSERT_OK(common::WriteFile(path, std::string(name) + "投标书开头。\n" + shared + "\n"));
    auto doc = rt.docService->ImportDocument(
        {.ProjectID = project->ID, .FilePath = path, .DocType = document::kDocTypeTender});
    ASSERT_OK(doc);
    auto parsed = rt.docService->WaitForParseComplete(doc->ID, 60s);
    ASSERT_OK(parsed);
    docs.push_back(*parsed);
  }
  // Read from the table itself, so the stamp checked is the stored one.
  auto recorded = rt.db->QueryRow("SELECT created_at FROM documents WHERE id = ?", {docs[0]->ID});
  ASSERT_OK(recorded);
  auto recorded_at = recorded->TimeValue(0);
  ASSERT_OK(recorded_at);

  clock.Advance(1h);
  const common::Time compared = clock.Now();
  StartComparisonRequest request;
  request.ProjectID = project->ID;
  request.Config.Mode = kModeManyToMany;
  request.Config.MinMatchWords = 10;
  request.Docs = docs;
  auto task = rt.checkService->StartComparison(request);
  ASSERT_OK(task);
  ASSERT_TRUE(rt.checkService->WaitForEnd(*task, 60s));
  // The scheduler stamps the task's end after the results are complete.
  ASSERT_TRUE(rt.scheduler->WaitIdle(core::kTaskTypeCheck));
  auto run = rt.scheduler->GetStatus(*task);
  ASSERT_OK(run);
  auto results = rt.checkService->GetResults(*task, 0);
  ASSERT_OK(results);

  clock.Advance(1h);
  const common::Time reported = clock.Now();
  auto report = rt.reportService->GenerateReport(
      ProjectReportRequest(*task, *stored, *results, kReportFormatHtml, 0));
  ASSERT_OK(report);
  auto page = common::ReadFile(*report);
  ASSERT_OK(page);
  const std::string footer = "生成时间: ";
  // Searches from the end, so the same words earlier in the page cannot be taken for the footer.
  // The position must be checked before substr uses it.
  const std::size_t at = page->rfind(footer);
  ASSERT_NE(at, std::string::npos);

  // Shown as the faces show them: to the second, in the time's own offset.
  const auto shown = [](const std::optional<common::Time>& t) { return t ? t->FormatDateTime() : "none"; };
  // Start and completion of the comparison share one expected time because the clock does not move
  // while it runs. The report's date is cut to 19 characters, the length of a date and time to the
  // second, such as "2024-01-02 03:04:05".
  struct Case {
    const char* stamp;
    std::string got;
    common::Time want;
  };
  const Case cases[] = {
      {"project created, as returned", shown(project->CreateTime), created},
      {"project created, as stored", shown(stored->CreateTime), created},
      {"project modified by its settings", shown(stored->ModifyTime), configured},
      {"project modified, as listed", shown(listed->front().ModifyTime), configured},
      {"document recorded", shown(*recorded_at), imported},
      {"comparison started", shown((*run)->StartedAt()), compared},
      {"comparison completed", shown((*run)->CompletedAt()), compared},
      {"report generated", page->substr(at + footer.size(), 19), reported},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want.FormatDateTime()) << c.stamp;
  wired.Close();
}

// Two runtimes in one process each remove the folders their own conversions handed over:
// closing one runs its removals and leaves the other's waiting.
TEST(RuntimeTest, EachRuntimeRemovesOnlyTheFoldersHandedToIt) {
  using namespace std::chrono_literals;
  veltrane::testing::WiredRuntime a(RuntimeKind::kCommandLine, "runtime_removals_a");
  veltrane::testing::WiredRuntime b(RuntimeKind::kCommandLine, "runtime_removals_b");
  ASSERT_TRUE(a.Open().has_value());
  ASSERT_TRUE(b.Open().has_value());
  const veltrane::testing::ScratchDir folders("runtime_removals");
  for (const char* name : {"a", "b"}) {
    fs::create_directories(folders / name);
    std::ofstream(fs::path(folders / name) / "page.html") << name;
  }
  // With an hour's delay neither removal falls due during the test, so a folder that disappears
  // was removed by a close.
  a->removals->Schedule(folders / "a", 1h);
  b->removals->Schedule(folders / "b", 1h);

  a.Close();
  EXPECT_FALSE(fs::exists(folders / "a"));
  EXPECT_TRUE(fs::exists(folders / "b"));
  // The folder's survival alone would not show that its removal is still queued; the count does.
  EXPECT_EQ(b->removals->Pending(), 1u);
  b.Close();
  EXPECT_FALSE(fs::exists(folders / "b"));
}

// The scratch folder is made through the runtime's platform door, not around it.
TEST(RuntimeTest, OpensOnThePlatformItIsGiven) {
  log::testing::ResetLoggingForTest();
  const veltrane::testing::ScratchDir scratch("runtime_env");
  veltrane::testing::FakeEnv env;
  // Makes the next attempt to create exactly this folder fail as if the disk were full.
  env.FailNext(veltrane::testing::Fault::kMakeDir, scratch / "data/tmp", ENOSPC);
  RuntimeHooks hooks;
  hooks.env = &env;
  Runtime runtime(scratch / "data", RuntimeKind::kCommandLine, hooks);
  EXPECT_EQ(&runtime.env(), &env);
  auto opened = runtime.Open();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(),
            "创建临时目录失败: " + common::OsError("mkdir", scratch / "data/tmp", ENOSPC).message());
  // The scratch folder's release step is registered only once the folder exists, so here the
  // logger's step stands alone.
  EXPECT_THAT(runtime.ShutdownSteps(), ElementsAreArray({"Logger.Close"}));
  runtime.Close();
  log::testing::ResetLoggingForTest();
}

}  // namespace
}  // namespace veltrane::service
