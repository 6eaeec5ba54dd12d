// Runs the built program as a child in a fresh data folder and checks its streams and status.
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_runner.h"
#include "common/file_util.h"

namespace veltrane::cli {
namespace {

using testing::Child;
using testing::Outcome;

using CliProcessTest = testing::ScratchTest;

// The shell's paths: help and unknown commands without start-up (no data folder is made for
// them), refusals before start-up, dispatch and its errors.
TEST_F(CliProcessTest, ShellCases) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_has;  // empty: standard output must be empty
    std::string err_has;
    bool data_made;
  };
  const std::vector<Case> cases = {
      {{"--help", "project", "create"}, 0, "veltrane - 文档查重工具\n", "", false},
      {{"--output", "xml", "--help"}, 0, "可用命令:\n", "", false},
      {{"--output=xml", "project", "list"}, 1, "", "错误: 不支持的输出格式 'xml'，支持: json, table\n", false},
      {{"--output=", "log", "recent"}, 1, "", "错误: 不支持的输出格式 ''，支持: json, table\n", false},
      {{"help"}, 0, "  log          日志管理\n", "", false},
      {{"--output", "table"}, 0, "示例:\n", "", false},
      {{"project", "foo"}, 1, "", "未知命令: foo\n使用 'veltrane help' 查看可用命令\n", false},
      {{"-help"}, 1, "", "未知命令: -help\n", false},
      {{"project", "--id", "x"}, 0, "project - 项目管理\n\n项目的创建、查询、修改、删除等操作\n", "", false},
      {{"log", "recent", "-h"}, 0, "recent - 获取最近的日志\n\n用法: veltrane log recent [--count <条数>]\n\n", "", false},
      {{"log", "by-category"}, 1, "", "错误: 日志分类不能为空，请使用 --category 参数\n", true},
      {{"system", "save-config", "--bogus"}, 1, "", "错误: flag provided but not defined: -bogus\nUsage of system save-config:\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    (void)common::RemoveAll(data_);
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, c.status);
    if (c.out_has.empty()) {
      EXPECT_EQ(o.out, "");
    } else {
      EXPECT_NE(o.out.find(c.out_has), std::string::npos) << o.out;
    }
    EXPECT_NE(o.err.find(c.err_has), std::string::npos) << o.err;
    EXPECT_EQ(common::IsDirectory(data_), c.data_made);
  }
}

TEST_F(CliProcessTest, DataFolderThatCannotBeMadeFails) {
  ASSERT_TRUE(common::WriteFile(dir_ + "/file", "x"));
  const Outcome o = Run({"--data-dir", dir_ + "/file", "system", "version"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("初始化服务失败: 创建数据目录失败: mkdir " + dir_ + "/file: not a directory"), std::string::npos)
      << o.err;
}

// Results are one JSON value on standard output; the data folder holds the encrypted
// database, the private key ring and the daily logs afterwards.
TEST_F(CliProcessTest, SystemAndLogResultsAndDataFolder) {
  const Outcome formats = Run({"system", "formats"});
  ASSERT_EQ(formats.status, 0);
  EXPECT_EQ(nlohmann::json::parse(formats.out), nlohmann::json::parse(R"(["docx","doc","pdf","txt","xlsx","xls","zip"])"));

  const Outcome verbose = Run({"log", "recent", "--verbose", "--count", "0x5"});
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  const auto entries = nlohmann::json::parse(verbose.out);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["message"], "执行命令: recent [--count 0x5]");
  EXPECT_EQ(entries[0]["category"], "CLI");
  EXPECT_EQ(entries[1]["message"], "CLI模式启动");
  EXPECT_TRUE(entries[1]["fields"].is_null());

  const Outcome stats = Run({"log", "stats"});
  EXPECT_EQ(nlohmann::json::parse(stats.out),
            nlohmann::json::parse(R"({"categoryList":["APP"],"levelCounts":{"INFO":1},"totalCount":1})"));
  EXPECT_EQ(Run({"log", "by-category", "--category", "NONE"}).out, "[]\n");

  const Outcome config = Run({"--data-dir", dir_ + "/other", "system", "config"});
  EXPECT_EQ(nlohmann::json::parse(config.out)["storagePath"], "./data");

  struct stat st{};
  ASSERT_EQ(::stat((data_ + "/keyring.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string db = common::ReadFile(data_ + "/veltrane.db").value_or("");
  ASSERT_GT(db.size(), 16u);
  EXPECT_NE(db.substr(0, 15), "SQLite format 3");
  EXPECT_TRUE(common::IsDirectory(data_ + "/logs"));
}

// Commands started at once on a fresh folder must all start and agree on one key ring.
TEST_F(CliProcessTest, ConcurrentStartsShareOneKeyRing) {
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < 4; ++i) {
    children.push_back(std::make_unique<Child>(std::vector<std::string>{"system", "version"}, opts_,
                                               "start" + std::to_string(i)));
  }
  for (auto& child : children) {
    const Outcome o = child->Wait();
    EXPECT_EQ(o.status, 0) << o.err;
  }
  const Outcome after = Run({"log", "recent"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_FALSE(common::PathExists(data_ + "/veltrane.db.bak"));
}

}  // namespace
}  // namespace veltrane::cli
