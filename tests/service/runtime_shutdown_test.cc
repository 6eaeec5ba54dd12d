// The desktop's shut-down during an import whose previews hang in LibreOffice, or while a
// deleted project's folder is still being removed: it keeps to its time limit, and the next
// start parses every document the close cut off or never began, and finishes the removal.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "fake_tools.h"
#include "import_test_support.h"
#include "log/logger_testing.h"
#include "service/background_jobs.h"
#include "service/runtime.h"
#include "testing/result_matchers.h"

namespace veltrane::service {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ::testing::IsEmpty;

class RuntimeShutdownSlowTest : public ::testing::Test {
 protected:
  void SetUp() override { log::testing::ResetLoggingForTest(); }
  void TearDown() override { log::testing::ResetLoggingForTest(); }

  // A soffice that writes the preview at once, or, while the file "hang" exists, says so on the
  // named pipe "started" and never ends.
  std::shared_ptr<HtmlConverter> Converter(common::Env& env, std::shared_ptr<DelayedRemover> removals) {
    const std::string soffice = scratch_ / "bin/soffice";
    if (!fs::exists(soffice)) {
      WriteText(soffice,
                FakeSofficeScript(scratch_ / "soffice.log", "[ -e '" + scratch_ / "hang" + "' ] && { echo $$ > '" +
                                                                scratch_ / "started" + "'; exec sleep 600; }\n" +
                                                                kWriteOutput),
                true);
    }
    return std::make_shared<HtmlConverter>(env, std::move(removals), soffice, FastTiming());
  }
  std::unique_ptr<Runtime> Open() {
    RuntimeHooks hooks;
    hooks.make_html_converter = [this](common::Env& env, std::shared_ptr<DelayedRemover> removals) {
      return Converter(env, std::move(removals));
    };
    auto runtime = std::make_unique<Runtime>(scratch_ / "data", RuntimeKind::kDesktop, std::move(hooks));
    auto opened = runtime->Open();
    EXPECT_OK(opened);
    return runtime;
  }
  std::size_t SofficeRuns() { return LoggedRuns(scratch_ / "soffice.log").size(); }

  ScratchDir scratch_{"shutdown"};
};

TEST_F(RuntimeShutdownSlowTest, CloseKeepsToItsLimitAndTheNextStartParsesWhatItCutOff) {
  WriteText(scratch_ / "hang", "");
  // Held open until the close, so that no hanging run waits for a reader.
  ASSERT_EQ(::mkfifo((scratch_ / "started").c_str(), 0600), 0);
  const int started = ::open((scratch_ / "started").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(started, 0);
  auto first = Open();
  ASSERT_TRUE(first);
  auto project = first->projectService->CreateProject({"P", ""});
  ASSERT_OK(project);
  // More documents than workers: some parse (and hang in their preview), the rest wait.
  const int workers = first->scheduler->GetWorkerPoolSize();
  std::vector<std::string> ids;
  for (int i = 0; i < workers + 4; ++i) {
    const std::string path = scratch_ / ("bids/bid" + std::to_string(i) + ".docx");
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(Fixture("python-docx.docx"), path);
    auto imported = first->docService->ImportDocumentWithProgress({project->ID, path, document::kDocTypeTender}, nullptr);
    ASSERT_OK(imported);
    ids.push_back(imported->ID);
  }
  pollfd hanging{started, POLLIN, 0};
  ASSERT_EQ(::poll(&hanging, 1, 30'000), 1) << "no preview began";
  // A face's wait for a parse that will not end before the close.
  auto waiting = std::async(std::launch::async, [&] {
    return first->docService->WaitForParseComplete(ids.back(), std::chrono::minutes(5));
  });

  first->SetShutdownLimit(std::chrono::seconds(3));
  const auto closing = Clock::now();
  first->Close();
  const auto took = Clock::now() - closing;
  ::close(started);
  // The previews hang until they are ended: only a close that waits for them comes near this.
  EXPECT_LT(took, std::chrono::seconds(20)) << "a guard well above the limit's own figure";
  EXPECT_FALSE(first->LeftThreadsBehind());
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(waiting.get().has_value());
  // The close ended the previews it found hanging and started no new ones.
  const std::size_t runs = SofficeRuns();
  EXPECT_LE(runs, static_cast<std::size_t>(workers));
  first.reset();

  fs::remove(scratch_ / "hang");
  log::testing::ResetLoggingForTest();
  auto second = Open();
  ASSERT_TRUE(second);
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    auto parsed = second->docService->WaitForParseComplete(id, std::chrono::seconds(60));
    ASSERT_OK(parsed);
    EXPECT_GT((*parsed)->Metadata.WordCount, 0);
    EXPECT_TRUE(fs::exists(scratch_ / ("data/" + project->ID + "/html/" + id + ".html")));
  }
  EXPECT_GT(SofficeRuns(), runs);
  second->Close();
}

// The process folders in a data folder's "tmp".
std::vector<std::string> ProcessFolders(const std::string& tmp) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(tmp)) {
    if (!entry.path().filename().string().starts_with('.')) found.push_back(entry.path());
  }
  return found;
}

// Every path under `dir` whose file name is `name`.
std::vector<std::string> FindAll(const std::string& dir, const std::string& name) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().filename() == name) found.push_back(entry.path());
  }
  return found;
}

TEST_F(RuntimeShutdownSlowTest, ADeletedProjectsRemovalNeverHoldsTheCloseAndNothingOfItComesBack) {
  struct Case {
    const char* name;
    bool removal_hangs;  // a large project, or a file system that does not answer
  };
  for (const Case& c : {Case{"quick removal", false}, Case{"hanging removal", true}}) {
    SCOPED_TRACE(c.name);
    log::testing::ResetLoggingForTest();
    auto first = Open();
    ASSERT_TRUE(first);
    auto project = first->projectService->CreateProject({"P", ""});
    ASSERT_OK(project);
    const std::string kept = scratch_ / ("data/" + project->ID + "/docs/deleted_bid.docx");
    fs::copy_file(Fixture("python-docx.docx"), kept);
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    if (c.removal_hangs) {
      // A project service like the runtime's, on its stores and jobs, whose removal does not answer.
      first->projectService = std::make_shared<ProjectService>(
          first->projectStore, first->documentStore, first->dataDir(), first->backgroundJobs, first->env(),
          [answered](const std::string& folder) {
            (void)answered.wait_for(std::chrono::seconds(120));
            return common::RemoveAll(folder);
          });
    }
    ASSERT_OK(first->projectService->DeleteProject(project->ID));

    first->SetShutdownLimit(std::chrono::seconds(3));
    const auto closing = Clock::now();
    first->Close();
    // Only a close that waits for the hanging removal (until the test answers it) comes near this.
    EXPECT_LT(Clock::now() - closing, std::chrono::seconds(20)) << "a guard well above the limit's own figure";
    // A removal that ended in time goes with the process's scratch folder.
    if (!c.removal_hangs) {
      EXPECT_THAT(ProcessFolders(scratch_ / "data/tmp"), IsEmpty());
    }
    // Kept until the end: its jobs drain when it goes, as the desktop's never does.

    log::testing::ResetLoggingForTest();
    auto second = Open();
    ASSERT_TRUE(second);
    EXPECT_THAT(second->projectService->ListProjects(), IsOkAndHolds(IsEmpty()));
    EXPECT_THAT(second->projectService->GetProject(project->ID), FailsWithCode(common::ErrorCode::kNotFound));
    EXPECT_FALSE(Exists(scratch_ / ("data/" + project->ID)));
    EXPECT_THAT(FindAll(scratch_ / "data", "deleted_bid.docx"), IsEmpty());
    answer.set_value();
    first->backgroundJobs->Drain();
    second->Close();
  }
}

}  // namespace
}  // namespace veltrane::service
