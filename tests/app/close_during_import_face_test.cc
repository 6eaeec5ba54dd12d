// Closing the window while a batch of bids is being imported (after the first, the eighth and
// the twentieth of 48 files): every chosen file is recorded
// before the first parse starts, so the next start imports what the close left waiting, and a
// file gone by then is named with its reason. Nothing chosen disappears without a word.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>

#include "face_fixture.h"
#include "log/logger_testing.h"
#include "service/convert/html_converter.h"
#include "testing/scratch_dir.h"

namespace veltrane::app {
namespace {

namespace fs = std::filesystem;
using testing::RecordingShell;

// The number of files whose closing event has been sent.
int ClosedFiles(const RecordingShell::Events& events) {
  int n = 0;
  for (const auto& [name, payload] : events) {
    if (name == "document:import:progress" && Json::parse(payload).value("stage", "") == "completed") ++n;
  }
  return n;
}

std::unique_ptr<service::Runtime> OpenRuntime(const std::string& data) {
  service::RuntimeHooks hooks;
  // No previews: the parses are quick, and the close meets them at every step.
  hooks.make_html_converter = [](common::Env& env, std::shared_ptr<service::DelayedRemover> removals) {
    return std::make_shared<service::HtmlConverter>(env, std::move(removals), "");
  };
  auto runtime = std::make_unique<service::Runtime>(data, service::RuntimeKind::kDesktop, std::move(hooks));
  EXPECT_TRUE(runtime->Open().has_value());
  return runtime;
}

TEST(CloseDuringImportFaceTest, EveryChosenFileIsImportedAfterTheNextStartOrNamed) {
  constexpr int kFiles = 48;
  for (const int closeAt : {1, 8, 20}) {
    SCOPED_TRACE("closed at the closing event of file " + std::to_string(closeAt));
    log::testing::ResetLoggingForTest();
    const veltrane::testing::ScratchDir root("close_import");
    const std::string data = root / "data";
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = root / ("in/bid" + std::to_string(i) + ".txt");
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream(path) << "投标人承诺按期交付全部货物第" << i << "批，并提供三年质保服务。\n";
      paths.push_back(path);
    }

    auto first = OpenRuntime(data);
    auto project = first->projectService->CreateProject({"P", ""});
    ASSERT_TRUE(project.has_value());
    std::shared_ptr<App> app =
        NewApp(first->env(), first->projectService, first->docService, first->checkService, first->reportService,
               first->biddingFilterService, data, root / "exe", first->imageCrypto);
    MethodRegistry registry;
    RegisterAppMethods(registry, *app);
    RecordingShell shell;
    registry.Startup(shell);
    ASSERT_TRUE(registry.Call("OpenProject", Json::array({project->ID}).dump()).has_value());
    auto call = std::async(std::launch::async,
                           [&] { return registry.Call("LoadTenderDocuments", Json::array({paths}).dump()); });
    ASSERT_TRUE(shell.WaitForEvents([&](const RecordingShell::Events& e) { return ClosedFiles(e) >= closeAt; }));
    // The window closes while the import goes on.
    first->SetShutdownLimit(std::chrono::seconds(5));
    first->Close();
    (void)call.get();
    registry.Shutdown();
    // The last file goes before the next start; it may have been read already.
    fs::remove(paths.back());
    app.reset();
    first.reset();

    log::testing::ResetLoggingForTest();
    auto second = OpenRuntime(data);
    auto docs = second->docService->GetDocuments(project->ID, "");
    ASSERT_TRUE(docs.has_value());
    std::map<std::string, std::string> byPath;
    for (const auto& d : *docs) byPath[d->Path] = d->ID;
    for (const std::string& path : paths) {
      SCOPED_TRACE(path);
      ASSERT_TRUE(byPath.contains(path)) << "a chosen file left no trace";
      auto parsed = second->docService->WaitForParseComplete(byPath[path], std::chrono::seconds(60));
      if (parsed) continue;
      // Only the file removed before the restart may fail, and it says why, naming itself
      // (kFileGoneBeforeImportMessage when its import had not begun, the reader's when it had).
      EXPECT_EQ(path, paths.back()) << parsed.error().message();
      auto stored = second->docService->GetDocument(byPath[path]);
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(document::ParseStatusText((*stored)->Status), "error");
      EXPECT_NE((*stored)->ErrorMsg.find(path), std::string::npos) << (*stored)->ErrorMsg;
    }
    second->Close();
  }
  log::testing::ResetLoggingForTest();
}

}  // namespace
}  // namespace veltrane::app
