// The check and report commands' refusals, run as the built program in a fresh data folder:
// each message on standard error with status 1 and nothing on standard output; a task is known
// only to the process that started it.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_runner.h"
#include "common/file_util.h"

namespace veltrane::cli {
namespace {

using testing::Outcome;

using CheckReportProcessTest = testing::ScratchTest;

// Table-driven: each row is one command line and its refusal. The cases share one data folder, so
// the checks after the loop cover the side effects of them all together.
TEST_F(CheckReportProcessTest, RefusalsEachWithItsMessage) {
  struct Case {
    std::vector<std::string> args;
    // Holds the text between the "错误: " prefix and the line end; the loop adds both, so a row has
    // to give the message through to its last character.
    std::string err;  // the whole error line
  };
  // Several rows pin which check speaks first. A page of -5, or the largest 64-bit page with a
  // page size of -1, still yields the missing task, and an export without a project is refused
  // before its task is looked up.
  const std::vector<Case> cases = {
      {{"check", "run"}, "文件路径不能为空，请使用 --files 参数"},
      {{"check", "run", "--files", "only.docx"}, "至少需要2个文件才能进行查重比对"},
      {{"check", "run", "--files", "a.docx,b.docx", "--mode", "2:2"}, "不支持的比对模式: 2:2（支持: 1:1, 1:N, N:N）"},
      {{"check", "start"}, "项目ID不能为空，请使用 --project 参数"},
      {{"check", "start", "--project", "proj_1", "--mode", "n:n"}, "不支持的比对模式: n:n（支持: 1:1, 1:N, N:N）"},
      {{"check", "start", "--project", "proj_2"}, "至少需要2个文档才能进行比对，当前只有 0 个"},
      {{"check", "progress"}, "任务ID不能为空，请使用 --task 参数"},
      {{"check", "progress", "--task", "check_1"}, "查询进度失败: 任务不存在: check_1"},
      {{"check", "results", "--task", "check_1", "--min-similarity", "0.5"}, "获取比对结果失败: 任务不存在: check_1"},
      {{"check", "cancel", "--task", "check_1"}, "取消比对任务失败: 任务不存在: check_1"},
      {{"check", "detail", "--task", "check_1", "--index", "-1"}, "获取查重结果失败: 任务不存在: check_1"},
      {{"check", "text-matches", "--task", "check_1", "--page", "-5"}, "获取文本匹配详情失败: 任务不存在: check_1"},
      {{"check", "text-matches", "--task", "check_1", "--page", "9223372036854775807", "--page-size", "-1"},
       "获取文本匹配详情失败: 任务不存在: check_1"},
      {{"check", "text-matches"}, "任务ID不能为空，请使用 --task 参数"},
      {{"report", "export", "--task", "check_1"}, "任务ID和项目ID不能为空，请使用 --task 和 --project 参数"},
      {{"report", "export", "--task", "check_1", "--project", "proj_1", "--format", "docx"},
       "获取查重结果失败: 任务不存在: check_1"},
      {{"report", "delete"}, "文件名不能为空，请使用 --filename 参数"},
      {{"report", "delete", "--filename", "../keep.txt"}, "删除报告失败: 删除报告文件失败: 不是报告文件名: ../keep.txt"},
      {{"report", "delete", "--filename", "report_x_project.html"},
       "删除报告失败: 删除报告文件失败: remove " + dir_ + "/data/reports/report_x_project.html: no such file or directory"},
  };
  ASSERT_TRUE(common::MkdirAll(dir_ + "/data"));
  // This is the file that "../keep.txt" reaches from data/reports, so it has to exist before the
  // loop for its survival to prove anything.
  ASSERT_TRUE(common::WriteFile(dir_ + "/data/keep.txt", "x"));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    // A search, because other lines may stand on standard error. The closing newline pins the end
    // of the message: a line ending in check_12 would not pass for check_1.
    EXPECT_NE(o.err.find("错误: " + c.err + "\n"), std::string::npos) << o.err;
  }
  EXPECT_TRUE(common::PathExists(dir_ + "/data/keep.txt"));
  // No refusal made a project or wrote into the working folder.
  EXPECT_TRUE(std::filesystem::is_empty(work_));
  (void)Run({"report", "list"});
  // Neither the refused deletes nor the listing just above may create the report folder.
  EXPECT_FALSE(common::PathExists(dir_ + "/data/reports"));
  for (const auto& e : std::filesystem::directory_iterator(dir_ + "/data")) {
    EXPECT_FALSE(e.path().filename().string().starts_with("proj_")) << e.path();
  }
}

// The steps build on each other: an empty listing, two files put straight into the folder, then a
// delete that the last checks rely on.
TEST_F(CheckReportProcessTest, ReportListReadsTheGlobalFolderWhateverTheProject) {
  const Outcome empty = Run({"report", "list"});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "[]\n");
  const Outcome table = Run({"--output", "table", "report", "list"});
  // Dashes count two per Chinese character, padding counts characters: 文件名 gets 6 dashes, and its
  // 3 characters take 3 spaces to reach 6 plus 2 between columns, hence 5.
  EXPECT_EQ(table.out, "文件名     格式    大小    创建时间\n------  ----  ----  --------\n");

  const std::string reports = dir_ + "/data/reports";
  ASSERT_TRUE(common::MkdirAll(reports));
  ASSERT_TRUE(common::WriteFile(reports + "/report_a_project.html", std::string(1024, 'x')));
  ASSERT_TRUE(common::WriteFile(reports + "/report_b_project.pdf", std::string(1024 * 1024, 'x')));
  // No such project was created here, yet both reports must be listed.
  const Outcome listed = Run({"report", "list", "--project", "proj_3_0123456789ab"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const auto list = nlohmann::json::parse(listed.out);
  ASSERT_EQ(list.size(), 2u);
  std::map<std::string, nlohmann::json> by_name;
  // Keyed by name so that the test does not depend on the order of the listing.
  for (const auto& entry : list) by_name[entry["filename"]] = entry;
  EXPECT_EQ(by_name["report_a_project.html"]["format"], "html");
  EXPECT_EQ(by_name["report_a_project.html"]["size"], 1024);
  EXPECT_EQ(by_name["report_b_project.pdf"]["path"], reports + "/report_b_project.pdf");
  // The time differs from run to run, so only its length is checked.
  EXPECT_EQ(by_name["report_b_project.pdf"]["createdAt"].get<std::string>().size(), 19u);

  const Outcome sized = Run({"--output", "table", "report", "list"});
  // Both sizes sit on a unit boundary: 1024 bytes stay in bytes, and 1024 * 1024 bytes stay in KB
  // instead of becoming 1.0 MB.
  EXPECT_NE(sized.out.find("1024 B"), std::string::npos) << sized.out;
  EXPECT_NE(sized.out.find("1024.0 KB"), std::string::npos) << sized.out;

  const Outcome deleted = Run({"report", "delete", "--filename", "report_a_project.html"});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  // Comparing parsed values leaves key order and spacing free.
  EXPECT_EQ(nlohmann::json::parse(deleted.out),
            nlohmann::json::parse(R"({"message":"报告 report_a_project.html 已删除","success":true})"));
  EXPECT_FALSE(common::PathExists(reports + "/report_a_project.html"));
  EXPECT_TRUE(common::PathExists(reports + "/report_b_project.pdf"));
}

}  // namespace
}  // namespace veltrane::cli
