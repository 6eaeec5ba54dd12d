// check start waiting on a task over two stored bid documents, run as the built program and as
// the same command line over a comparison that always fails.
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_runner.h"
#include "common/file_util.h"
#include "log/logger_testing.h"
#include "service/runtime.h"

namespace veltrane::cli {
namespace {

using testing::Outcome;

class CheckStartProcessTest : public testing::ScratchTest {
 protected:
  // A project with two bid documents of the same text, written through the program's own stores
  // so that no import (and no conversion) is needed.
  std::string SeedProject() {
    log::testing::ResetLoggingForTest();
    std::string id;
    {
      service::Runtime runtime(data_, service::RuntimeKind::kCommandLine);
      EXPECT_TRUE(runtime.Open());
      auto project = runtime.projectService->CreateProject({.Name = "两家投标", .Description = ""});
      EXPECT_TRUE(project.has_value());
      id = project->ID;
      for (const char* name : {"bid_a", "bid_b"}) {
        document::Document d;
        d.ID = std::string("doc_") + name;
        d.Name = std::string(name) + ".docx";
        d.Type = document::kDocTypeTender;
        d.Format = "docx";
        d.Status = document::kParseStatusDone;
        d.Content = "本项目施工组织设计由我公司技术部编制，施工工期为一百二十日历天，质量标准为合格。";
        EXPECT_TRUE(runtime.documentStore->Save(d, id));
      }
      runtime.Close();
    }
    log::testing::ResetLoggingForTest();
    return id;
  }
};

TEST_F(CheckStartProcessTest, WaitEndsWithTheTasksEnd) {
  const std::string project = SeedProject();
  const std::vector<std::string> args = {"check", "start", "--project", project, "--timeout", "30"};

  const Outcome done = testing::RunProgram(args, opts_);
  ASSERT_EQ(done.status, 0) << done.err;
  const auto j = nlohmann::json::parse(done.out);
  EXPECT_EQ(j["totalPairs"], 1);
  EXPECT_NE(done.err.find("正在等待比对完成"), std::string::npos) << done.err;

  // A failed task ends the wait with the failure, not with the time-out. Log lines may stand
  // among the dots.
  testing::Child child(args, opts_, "failing", VELTRANE_FAILING_COMPARISON_BINARY);
  const Outcome failed = child.Wait();
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("正在等待比对完成"), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("\n错误: 比对任务执行失败，任务ID: check_"), std::string::npos) << failed.err;
  EXPECT_EQ(failed.err.find("超时"), std::string::npos) << failed.err;
}

// A fault on a worker of the command line leaves the crash file that the desktop leaves, and the
// process still ends by its signal.
TEST_F(CheckStartProcessTest, FatalSignalLeavesACrashFile) {
  const std::string project = SeedProject();
  struct Case {
    int sig;
    const char* panic;
  };
  const Case cases[] = {
      {SIGSEGV, "Panic: signal SIGSEGV: segmentation violation"},
      {SIGBUS, "Panic: signal SIGBUS: bus error"},
      {SIGABRT, "Panic: signal SIGABRT: abort"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panic);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps these to itself and reports them its own way.
    if (c.sig != SIGABRT) continue;
#endif
    const std::string logs = data_ + "/logs";
    for (const std::string& name : common::ListDir(logs).value_or(std::vector<std::string>{})) {
      if (name.starts_with("crash_")) std::filesystem::remove(logs + "/" + name);
    }
    testing::RunOptions opts = opts_;
    opts.env["FAULT_SIGNAL"] = std::to_string(c.sig);
    testing::Child child({"check", "start", "--project", project, "--timeout", "30"}, opts, "fault",
                         VELTRANE_FAILING_COMPARISON_BINARY);
    const Outcome ended = child.Wait();
    EXPECT_EQ(ended.signal, c.sig) << ended.err;
    std::string crash;
    for (const std::string& name : common::ListDir(logs).value_or(std::vector<std::string>{})) {
      if (name.starts_with("crash_")) crash = common::ReadFile(logs + "/" + name).value_or("");
    }
    EXPECT_NE(crash.find(c.panic), std::string::npos) << crash;
  }
}

// Two bids that share a picture, imported by one process and compared by the next, score as
// the one-step check scores them in a single process: the comparison takes the pictures
// stored with the documents, not only those its own process indexed.
TEST_F(CheckStartProcessTest, PicturesImportedByAnEarlierProcessCount) {
  const std::string samples = std::string(VELTRANE_SOURCE_DIR) + "/samples";
  const std::string files = samples + "/bid_a.docx," + samples + "/bid_b.docx";
  const Outcome created = Run({"project", "create", "--name", "两个进程"});
  ASSERT_EQ(created.status, 0) << created.err;
  const std::string project = nlohmann::json::parse(created.out)["id"];
  const Outcome imported = Run({"document", "load-tender", "--project", project, "--paths", files});
  ASSERT_EQ(imported.status, 0) << imported.err;

  const Outcome started = Run({"check", "start", "--project", project, "--timeout", "60"});
  ASSERT_EQ(started.status, 0) << started.err;
  const Outcome one_process = Run({"check", "run", "--files", files, "--no-report"});
  ASSERT_EQ(one_process.status, 0) << one_process.err;

  const auto apart = nlohmann::json::parse(started.out)["results"];
  const auto together = nlohmann::json::parse(one_process.out)["results"];
  ASSERT_EQ(apart.size(), 1u);
  ASSERT_EQ(together.size(), 1u);
  EXPECT_EQ(together[0]["sameImages"], 1) << "the bids share one picture";
  for (const char* key : {"sameImages", "imageSimilarity", "similarity", "imageMatches"}) {
    EXPECT_EQ(apart[0][key], together[0][key]) << key;
  }
}

}  // namespace
}  // namespace veltrane::cli
