// A desktop face over real stores and services in a fresh data folder: the wired runtime,
// an App with its registry, and a recording shell that has run the start-up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_methods.h"
#include "app/json_decode.h"
#include "cli/cli_runner.h"
#include "recording_shell.h"
#include "service/runtime.h"
#include "testing/wired_runtime.h"

namespace veltrane::app::testing {

// A passage two bids share, long enough to be found as copied.
inline constexpr char kShared[] =
    "本项目实施团队由具有十年以上行业经验的高级工程师组成，负责全部设备的安装调试与售后维护工作，确保系统稳定运行。";

// The comparisons whose progress thread has ended. Shared with the threads, which may outlive
// the test that started them.
class EndedProgress {
 public:
  void Add(const std::string& taskID) {
    std::lock_guard lock(mu_);
    ended_.insert(taskID);
    cv_.notify_all();
  }
  bool Wait(const std::string& taskID, std::chrono::milliseconds cap) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, cap, [&] { return ended_.contains(taskID); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> ended_;
};

class FaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wired_ = std::make_unique<veltrane::testing::WiredRuntime>(service::RuntimeKind::kDesktop, "face");
    root_ = wired_->root();
    std::filesystem::create_directories(root_ / "exe");
    runtime_ = &wired_->runtime();
    ASSERT_TRUE(wired_->Open().has_value());
    app_ = NewApp(runtime_->env(), runtime_->projectService, runtime_->docService, runtime_->checkService, runtime_->reportService,
                  runtime_->biddingFilterService, runtime_->dataDir(), (root_ / "exe").string(), runtime_->imageCrypto,
                  {.progressEnded = [ended = ended_](const std::string& taskID) { ended->Add(taskID); }});
    RegisterAppMethods(registry_, *app_);
    registry_.Startup(shell_);
  }
  void TearDown() override {
    registry_.Shutdown();
    wired_->Close();
    wired_.reset();
  }

  // The result's JSON text, or "rejected: <text>".
  std::string Call(std::string_view method, std::string_view args) {
    auto got = registry_.Call(method, args);
    return got ? *got : "rejected: " + got.error();
  }
  Json CallJson(std::string_view method, std::string_view args) {
    auto got = registry_.Call(method, args);
    EXPECT_TRUE(got.has_value()) << method << ": " << got.error();
    if (!got) return Json();
    return Json::parse(*got);
  }
  // A new project, opened; its identifier.
  std::string OpenNewProject(std::string_view name = "P") {
    Json p = CallJson("CreateProject", Json::array({name, ""}).dump());
    const std::string id = p.value("id", "");
    CallJson("OpenProject", Json::array({id}).dump());
    return id;
  }
  std::string WriteFile(const std::string& name, const std::string& text) {
    const auto path = root_ / "in" / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  // The built program run as the command line, in a work, data and temporary folder of its own
  // under `name`: the other face over the same files.
  cli::testing::Outcome RunCommandLine(const std::vector<std::string>& args, const std::string& name = "cli") {
    const std::filesystem::path cli = root_ / name;
    for (const char* sub : {"work", "data", "tmp", "cap"}) std::filesystem::create_directories(cli / sub);
    cli::testing::RunOptions opts;
    opts.cwd = (cli / "work").string();
    opts.env["VELTRANE_DATA"] = (cli / "data").string();
    opts.env["TMPDIR"] = (cli / "tmp").string();
    opts.capture_dir = (cli / "cap").string();
    return cli::testing::RunProgram(args, opts);
  }
  // Waits until the progress thread of `task` has ended: its closing event is sent and its
  // result table made. False after a minute.
  bool WaitProgressEnded(const std::string& task) { return ended_->Wait(task, std::chrono::minutes(1)); }
  // "LEVEL message" of the newest entries of a category, oldest first.
  std::vector<std::string> Logged(const std::string& category, int n = 50) const {
    auto entries = app_->logger()->GetEntriesByCategory(category, n);
    std::vector<std::string> out;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) out.push_back(it->Level + " " + it->Message);
    return out;
  }

  std::unique_ptr<veltrane::testing::WiredRuntime> wired_;
  std::filesystem::path root_;
  service::Runtime* runtime_ = nullptr;
  std::unique_ptr<App> app_;
  MethodRegistry registry_;
  RecordingShell shell_;
  std::shared_ptr<EndedProgress> ended_ = std::make_shared<EndedProgress>();
};

}  // namespace veltrane::app::testing
