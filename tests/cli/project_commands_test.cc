// The project and document commands run as child processes: refusals that leave the data
// folder as it was, a project's round trip in JSON and table form, the move of an old plain
// database, and concurrent first starts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "common/file_util.h"
#include "testing/archive_builder.h"
#include "testing/small_tmpfs.h"

namespace veltrane::cli {
namespace {

using testing::Child;
using testing::Outcome;

class ProjectCommandsTest : public testing::ScratchTest {
 protected:
  nlohmann::json RunJson(const std::vector<std::string>& args) {
    const Outcome o = Run(args);
    EXPECT_EQ(o.status, 0) << ::testing::PrintToString(args) << o.err;
    return nlohmann::json::parse(o.out, nullptr, /*allow_exceptions=*/false);
  }

  std::string CreateProject(const std::string& name, const std::string& desc = "") {
    const nlohmann::json p = RunJson({"project", "create", "--name", name, "--desc", desc});
    return p.is_object() ? p.value("id", "") : "";
  }

  // A command the option parser refuses, with the option set whose usage it lists and its
  // complaint ("" for -help, which lists the usage alone).
  struct ParserRefusal {
    std::vector<std::string> args;
    std::string set;
    std::string complaint;
  };
  // Each command ends before it acts: the complaint as the only error and the usage listing on
  // standard error, status 1, nothing on standard output, the data folder as `before`.
  void ExpectEachRefused(const std::vector<ParserRefusal>& cases, const std::set<std::string>& before) {
    for (const ParserRefusal& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.args));
      const Outcome o = Run(c.args);
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.out, "");
      EXPECT_NE(o.err.find("Usage of " + c.set + ":\n"), std::string::npos) << o.err;
      std::size_t errors = 0;
      for (std::size_t at = o.err.find("错误: "); at != std::string::npos; at = o.err.find("错误: ", at + 1)) ++errors;
      if (c.complaint.empty()) {
        EXPECT_EQ(errors, 0u) << o.err;
      } else {
        EXPECT_NE(o.err.find("错误: " + c.complaint + "\n"), std::string::npos) << o.err;
        EXPECT_EQ(errors, 1u) << o.err;
      }
      EXPECT_EQ(Snapshot(), before);
    }
  }

  // Everything in the data folder except the logs and the database files, which every run
  // touches.
  std::set<std::string> Snapshot() const {
    std::set<std::string> entries;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(data_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::string rel = std::filesystem::relative(it->path(), data_).string();
      if (rel == "logs" || rel.starts_with("logs/") || rel.starts_with("veltrane.db")) continue;
      entries.insert(rel);
    }
    return entries;
  }
};

// Each refusal says why on standard error, ends with 1, prints nothing on standard output and
// leaves records and folders as they were; ids with "../" reach nothing outside.
TEST_F(ProjectCommandsTest, RefusalsTouchNothing) {
  const std::string project = CreateProject("p");
  ASSERT_FALSE(project.empty());
  ASSERT_TRUE(common::MkdirAll(dir_ + "/victim", 0755));
  ASSERT_TRUE(common::WriteFile(dir_ + "/victim/f.txt", "keep"));
  ASSERT_TRUE(common::WriteFile(dir_ + "/plain", "x"));
  ASSERT_TRUE(common::WriteFile(dir_ + "/t.txt", "招标文件正文\n"));
  const std::set<std::string> before = Snapshot();
  const std::string projects_before = Run({"project", "list"}).out;

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> err_has;
  };
  const std::vector<Case> cases = {
      {{"frob"}, {"未知命令: frob\n使用 'veltrane help' 查看可用命令\n"}},
      {{"project", "frob"}, {"未知命令: frob\n"}},
      {{"project", "create", "--desc", "d"}, {"错误: 项目名称不能为空，请使用 --name 参数\n"}},
      {{"project", "open"}, {"错误: 项目ID不能为空，请使用 --id 参数\n"}},
      {{"project", "save", "--name", "x"}, {"错误: 项目ID不能为空，请使用 --id 参数\n"}},
      {{"project", "close", "--id="}, {"错误: 项目ID不能为空，请使用 --id 参数\n"}},
      {{"project", "delete"}, {"错误: 项目ID不能为空，请使用 --id 参数\n"}},
      {{"project", "stats"}, {"错误: 项目ID不能为空，请使用 --id 参数\n"}},
      {{"document", "load-bidding", "--project", project},
       {"错误: 项目ID和文件路径不能为空，请使用 --project 和 --path 参数\n"}},
      {{"document", "load-tender", "--paths", "a.txt"},
       {"错误: 项目ID和文件路径不能为空，请使用 --project 和 --paths 参数\n"}},
      {{"document", "load-archive", "--path", "a.zip"},
       {"错误: 项目ID和压缩包路径不能为空，请使用 --project 和 --path 参数\n"}},
      {{"document", "list"}, {"错误: 项目ID不能为空，请使用 --project 参数\n"}},
      {{"document", "remove"}, {"错误: 文档ID不能为空，请使用 --id 参数\n"}},
      {{"document", "clear", "--project", ""}, {"错误: 项目ID不能为空，请使用 --project 参数\n"}},
      {{"document", "list", "--project", project, "--output", "xml"},
       {"错误: 不支持的输出格式 'xml'，支持: json, table\n"}},
      {{"--data-dir", dir_ + "/plain/sub", "project", "list"},
       {"初始化服务失败: 创建数据目录失败: mkdir "}},
      // A project identifier has the form the program makes, or it is refused before use.
      {{"project", "delete", "--id", "../victim"}, {"错误: 无效的项目ID: ../victim\n"}},
      {{"project", "open", "--id", "../victim"}, {"错误: 无效的项目ID: ../victim\n"}},
      {{"project", "save", "--id", "logs", "--name", "x"}, {"错误: 无效的项目ID: logs\n"}},
      {{"project", "stats", "--id", "../victim"}, {"错误: 无效的项目ID: ../victim\n"}},
      {{"document", "list", "--project", "../victim"}, {"错误: 无效的项目ID: ../victim\n"}},
      {{"document", "clear", "--project", "../victim"}, {"错误: 无效的项目ID: ../victim\n"}},
      {{"document", "load-tender", "--project", "..", "--paths", dir_ + "/t.txt"}, {"错误: 无效的项目ID: ..\n"}},
      {{"check", "start", "--project", "reports"}, {"错误: 无效的项目ID: reports\n"}},
      {{"report", "export", "--task", "check_1", "--project", "../victim"}, {"错误: 无效的项目ID: ../victim\n"}},
      {{"report", "list", "--project", "../victim"}, {"错误: 无效的项目ID: ../victim\n"}},
      {{"report", "delete", "--project", "../victim", "--filename", "f.txt"}, {"错误: 无效的项目ID: ../victim\n"}},
      {{"document", "remove", "--id", "../victim/f.txt"},
       {"错误: 移除文档失败: 文档不存在: ../victim/f.txt\n"}},
      {{"document", "load-bidding", "--project", "../evil", "--path", dir_ + "/t.txt"},
       {"错误: 无效的项目ID: ../evil\n"}},
      // Documents belong to a stored project: an unknown one is refused.
      {{"document", "load-bidding", "--project", "proj_1_0123456789ab", "--path", dir_ + "/t.txt"},
       {"错误: 项目不存在: proj_1_0123456789ab\n"}},
      {{"document", "load-bidding", "--project", project, "--path", dir_ + "/missing.docx"},
       {"错误: 导入招标文件失败: 检测文件类型失败: 无法打开文件: open " + dir_ +
        "/missing.docx: no such file or directory\n"}},
      {{"document", "load-archive", "--project", project, "--path", dir_ + "/missing.zip"},
       {"错误: 导入压缩包失败: 处理压缩包失败: 检测文件类型失败: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    for (const std::string& part : c.err_has)
      EXPECT_NE(o.err.find(part), std::string::npos) << o.err;
    EXPECT_EQ(Snapshot(), before);
  }
  EXPECT_EQ(Run({"project", "list"}).out, projects_before);
  EXPECT_EQ(common::ReadFile(dir_ + "/victim/f.txt").value_or(""), "keep");
  EXPECT_FALSE(common::PathExists(dir_ + "/plain/sub"));
  EXPECT_FALSE(common::PathExists(dir_ + "/evil"));

  // An archive for a project that does not exist is refused before it is unpacked; nothing is
  // written anywhere.
  const std::string zip = dir_ + "/bids.zip";
  veltrane::testing::WriteArchive(zip,
                                {{"bidderA/", "", 0}, {"bidderA/a.txt", "甲公司投标文件\n", 0}});
  const Outcome absent = Run({"document", "load-archive", "--project", "proj_1", "--path", zip});
  EXPECT_EQ(absent.status, 1);
  EXPECT_EQ(absent.out, "");
  EXPECT_NE(absent.err.find("错误: 项目不存在: proj_1\n"), std::string::npos) << absent.err;
  const Outcome climbing = Run({"document", "load-archive", "--project", "../evil", "--path", zip});
  EXPECT_EQ(climbing.status, 1);
  EXPECT_NE(climbing.err.find("错误: 无效的项目ID: ../evil\n"), std::string::npos) << climbing.err;
  EXPECT_EQ(Snapshot(), before);
  EXPECT_FALSE(common::PathExists(dir_ + "/evil"));

  // A project id that names no project clears nothing.
  const nlohmann::json cleared = RunJson({"document", "clear", "--project", "proj_1"});
  EXPECT_EQ(cleared,
            nlohmann::json::parse(R"({"message":"已清除 0 个文档","removed":0,"success":true})"));
  EXPECT_EQ(common::ReadFile(dir_ + "/victim/f.txt").value_or(""), "keep");
}

// An option that does not parse, is not declared or lies outside its range ends the command
// before it acts: the complaint and the usage listing on standard error, status 1, nothing on
// standard output, no later step reached (no second error), and the project is still there.
TEST_F(ProjectCommandsTest, BadOptionsEndTheCommandBeforeItActs) {
  const std::string project = CreateProject("p", "d");
  ASSERT_FALSE(project.empty());
  ASSERT_TRUE(common::WriteFile(dir_ + "/t.txt", "投标文件正文\n"));
  const std::string t = dir_ + "/t.txt";
  const std::string out_dir = dir_ + "/converted";
  const std::set<std::string> before = Snapshot();
  const std::string projects_before = Run({"project", "list"}).out;

  using Case = ParserRefusal;
  const std::string undefined = "flag provided but not defined: -";
  const std::vector<Case> cases = {
      {{"project", "create", "--name", "n", "--bogus"}, "project create", undefined + "bogus"},
      // Parsing stops at the unknown option, so the name after it is never read.
      {{"project", "create", "--bogus", "x", "--name", "n"}, "project create", undefined + "bogus"},
      {{"project", "list", "--all"}, "project list", undefined + "all"},
      {{"project", "open", "--id", project, "--x"}, "project open", undefined + "x"},
      {{"project", "save", "--id", project, "--name", "新", "--yes"}, "project save", undefined + "yes"},
      {{"project", "close", "--id", project, "-v"}, "project close", undefined + "v"},
      {{"project", "delete", "--id", project, "--yes"}, "project delete", undefined + "yes"},
      {{"project", "delete", "--id", project, "-help"}, "project delete", ""},
      {{"project", "stats", "--id", project, "---id"}, "project stats", "bad flag syntax: ---id"},
      {{"document", "load-bidding", "--project", project, "--path", t, "--force"}, "document load-bidding",
       undefined + "force"},
      {{"document", "load-tender", "--project", project, "--paths", t, "--force"}, "document load-tender",
       undefined + "force"},
      {{"document", "load-archive", "--project", project, "--path", t, "--x"}, "document load-archive", undefined + "x"},
      {{"document", "list", "--project", project, "--type"}, "document list", "flag needs an argument: -type"},
      {{"document", "remove", "--id", "doc_1", "--yes"}, "document remove", undefined + "yes"},
      {{"document", "clear", "--project", project, "--all"}, "document clear", undefined + "all"},
      {{"document", "convert-html", "--path", t, "--output-dir", out_dir, "--inject-paragraph-ids=maybe"},
       "document convert-html", "invalid boolean value \"maybe\" for -inject-paragraph-ids: parse error"},
      {{"document", "strip-metadata", "--input", t, "--overwrite=2"}, "document strip-metadata",
       "invalid boolean value \"2\" for -overwrite: parse error"},
      {{"check", "start", "--project", project, "--threshold", "0,6", "--mode", "1:1"}, "check start",
       "invalid value \"0,6\" for flag -threshold: parse error"},
      {{"check", "start", "--project", project, "--threshold", "1.5"}, "check start",
       "参数 --threshold 的值 \"1.5\" 无效，应在 0 到 1 之间"},
      {{"check", "start", "--project", project, "--threshold", "NaN"}, "check start",
       "参数 --threshold 的值 \"NaN\" 无效，应在 0 到 1 之间"},
      {{"check", "start", "--project", project, "--image-similarity-threshold", "-inf"}, "check start",
       "参数 --image-similarity-threshold 的值 \"-inf\" 无效，应在 0 到 1 之间"},
      {{"check", "start", "--project", project, "--min-words", "0"}, "check start",
       "参数 --min-words 的值 \"0\" 无效，应在 1 到 10000 之间"},
      {{"check", "start", "--project", project, "--ngram-size", "11"}, "check start",
       "参数 --ngram-size 的值 \"11\" 无效，应在 1 到 10 之间"},
      {{"check", "start", "--project", project, "--timeout", "-1"}, "check start",
       "参数 --timeout 的值 \"-1\" 无效，应在 0 到 604800 之间"},
      {{"check", "start", "--project", project, "--timeout", "9223372036854775808"}, "check start",
       "invalid value \"9223372036854775808\" for flag -timeout: value out of range"},
      {{"check", "start", "--project", project, "--threshold", "1e999"}, "check start",
       "invalid value \"1e999\" for flag -threshold: value out of range"},
      {{"check", "run", "--files", t + "," + t, "--threshold", "0,6", "--mode", "1:1"}, "check run",
       "invalid value \"0,6\" for flag -threshold: parse error"},
      {{"check", "run", "--files", t + "," + t, "--min-words", "10001"}, "check run",
       "参数 --min-words 的值 \"10001\" 无效，应在 1 到 10000 之间"},
      {{"check", "run", "--files", t + "," + t, "--name", "n", "--yes"}, "check run", undefined + "yes"},
      {{"check", "progress", "--task", "check_1", "--x"}, "check progress", undefined + "x"},
      {{"check", "results", "--task", "check_1", "--min-similarity", "2"}, "check results",
       "参数 --min-similarity 的值 \"2\" 无效，应在 0 到 1 之间"},
      {{"check", "cancel", "--task", "check_1", "--force"}, "check cancel", undefined + "force"},
      {{"check", "detail", "--task", "check_1", "--index", "x"}, "check detail",
       "invalid value \"x\" for flag -index: parse error"},
      {{"check", "text-matches", "--task", "check_1", "--page", "abc"}, "check text-matches",
       "invalid value \"abc\" for flag -page: parse error"},
      {{"report", "export", "--task", "check_1", "--project", project, "--min-similarity", "inf"}, "report export",
       "参数 --min-similarity 的值 \"inf\" 无效，应在 0 到 1 之间"},
      {{"report", "list", "--all"}, "report list", undefined + "all"},
      {{"report", "delete", "--filename", "r.html", "--yes"}, "report delete", undefined + "yes"},
      {{"system", "save-config", "--bogus"}, "system save-config", undefined + "bogus"},
      // Commands that take nothing refuse a stray word as they refuse an option.
      {{"system", "save-config", "now"}, "system save-config", "多余的参数: now"},
      {{"system", "stats", "--all"}, "system stats", undefined + "all"},
      {{"system", "stats", "all"}, "system stats", "多余的参数: all"},
      {{"system", "clean-storage", "--force"}, "system clean-storage", undefined + "force"},
      {{"system", "clean-storage", "reports"}, "system clean-storage", "多余的参数: reports"},
      {{"system", "version", "--json"}, "system version", undefined + "json"},
      {{"system", "config", "x"}, "system config", "多余的参数: x"},
      {{"system", "formats", "-v"}, "system formats", undefined + "v"},
      {{"log", "clear", "--all"}, "log clear", undefined + "all"},
      {{"log", "clear", "APP"}, "log clear", "多余的参数: APP"},
      {{"log", "stats", "APP"}, "log stats", "多余的参数: APP"},
      {{"log", "recent", "--count", "1e3"}, "log recent", "invalid value \"1e3\" for flag -count: parse error"},
      {{"log", "by-category", "--count", "abc", "--category", "APP"}, "log by-category",
       "invalid value \"abc\" for flag -count: parse error"},
      {{"log", "stats", "--bogus"}, "log stats", undefined + "bogus"},
  };
  ExpectEachRefused(cases, before);
  EXPECT_EQ(Run({"project", "list"}).out, projects_before);
  EXPECT_FALSE(common::PathExists(out_dir));
  EXPECT_EQ(common::ReadFile(t).value_or(""), "投标文件正文\n");
}

// No command takes words besides its options: a word typed anywhere, before options or after
// them, ends the command before it acts, named with the usage listing, also when the options
// after it would have been read; a list typed with blanks gets the hint that it takes commas.
TEST_F(ProjectCommandsTest, StrayWordsEndEveryCommandBeforeItActs) {
  const std::string project = CreateProject("p", "d");
  ASSERT_FALSE(project.empty());
  const std::string a = dir_ + "/a.txt", b = dir_ + "/b.txt";
  ASSERT_TRUE(common::WriteFile(a, "甲公司投标文件正文\n"));
  ASSERT_TRUE(common::WriteFile(b, "乙公司投标文件正文\n"));
  const std::string files = a + "," + b;
  const std::string out_dir = dir_ + "/converted";
  const std::set<std::string> before = Snapshot();
  const std::string projects_before = Run({"project", "list"}).out;

  // Each command with options that it would run with.
  const std::vector<std::vector<std::string>> commands = {
      {"project", "create", "--name", "zz"},
      {"project", "list"},
      {"project", "open", "--id", project},
      {"project", "save", "--id", project, "--name", "新名"},
      {"project", "close", "--id", project},
      {"project", "delete", "--id", project},
      {"project", "stats", "--id", project},
      {"document", "load-bidding", "--project", project, "--path", a},
      {"document", "load-tender", "--project", project, "--paths", files},
      {"document", "load-archive", "--project", project, "--path", a},
      {"document", "list", "--project", project},
      {"document", "remove", "--id", "doc_1"},
      {"document", "clear", "--project", project},
      {"document", "convert-html", "--path", a, "--output-dir", out_dir},
      {"document", "strip-metadata", "--input", a, "--output-dir", out_dir},
      {"check", "start", "--project", project},
      {"check", "run", "--files", files, "--no-report"},
      {"check", "progress", "--task", "check_1"},
      {"check", "results", "--task", "check_1"},
      {"check", "cancel", "--task", "check_1"},
      {"check", "detail", "--task", "check_1", "--index", "0"},
      {"check", "text-matches", "--task", "check_1", "--index", "0"},
      {"report", "export", "--task", "check_1", "--project", project},
      {"report", "list"},
      {"report", "delete", "--filename", "r.html"},
      {"system", "version"},
      {"system", "config"},
      {"system", "save-config"},
      {"system", "formats"},
      {"system", "stats"},
      {"system", "clean-storage"},
      {"log", "recent"},
      {"log", "by-category", "--category", "APP"},
      {"log", "stats"},
      {"log", "clear"},
  };
  using Case = ParserRefusal;
  const std::string split = "（多个文件请用逗号分隔）";
  std::vector<Case> cases;
  for (const auto& c : commands) {
    const std::string set = c[0] + " " + c[1];
    std::vector<std::string> after(c);
    after.push_back("extra");
    // A word right after a list of files reads as a list typed with blanks.
    const bool after_list = c.size() >= 4 && std::set<std::string>{"--files", "--paths", "--input"}.contains(c[c.size() - 2]);
    cases.push_back({after, set, "多余的参数: extra" + (after_list ? split : "")});
    // The options after the word are read, and the command still ends.
    std::vector<std::string> before_options(c.begin(), c.begin() + 2);
    before_options.push_back("extra");
    before_options.insert(before_options.end(), c.begin() + 2, c.end());
    cases.push_back({before_options, set, "多余的参数: extra"});
  }
  const std::vector<Case> typed = {
      {{"check", "run", "--files", files, "c.pdf", "d.pdf"}, "check run", "多余的参数: c.pdf d.pdf" + split},
      {{"check", "run", "--files", files, "c.pdf", "--threshold", "0.99", "--format", "pdf"}, "check run",
       "多余的参数: c.pdf" + split},
      {{"check", "run", "--files=" + a + ",", b}, "check run", "多余的参数: " + b + split},
      {{"document", "load-tender", "--paths", a, b, "--project", project}, "document load-tender",
       "多余的参数: " + b + split},
      {{"document", "strip-metadata", "--input", a, b}, "document strip-metadata", "多余的参数: " + b + split},
      {{"project", "create", "--name", "zz", "extra", "words"}, "project create", "多余的参数: extra words"},
      {{"project", "create", "--name", "zz", "--", "--desc", "d"}, "project create", "多余的参数: --desc d"},
      {{"project", "create", "--name", "zz", "two words", ""}, "project create",
       "多余的参数: \"two words\" \"\""},
  };
  cases.insert(cases.end(), typed.begin(), typed.end());
  ExpectEachRefused(cases, before);
  EXPECT_EQ(Run({"project", "list"}).out, projects_before);
  EXPECT_FALSE(common::PathExists(out_dir));
}

// Names and descriptions keep the window's limits on the command line as well, with the
// window's messages; a refused one makes no project.
TEST_F(ProjectCommandsTest, NamesAndDescriptionsKeepTheWindowsLimits) {
  const std::string project = CreateProject("p");
  ASSERT_FALSE(project.empty());
  std::string cjk50;
  for (int i = 0; i < 50; ++i) cjk50 += "项";
  const std::string huge(120 * 1024, 'n');
  const std::string too_long = "错误: 项目名称长度在1-50个字符\n";
  const std::string blank = "错误: 项目名称不能只包含空白字符\n";
  const std::string long_desc = "错误: 项目描述长度不能超过200个字符\n";
  const std::string files = dir_ + "/a.txt," + dir_ + "/b.txt";
  struct Case {
    std::vector<std::string> args;
    std::string refusal;  // "" for accepted
  };
  const std::vector<Case> cases = {
      {{"project", "create", "--name", huge}, too_long},
      {{"project", "create", "--name", cjk50 + "x"}, too_long},
      {{"project", "create", "--name", " \t\u3000"}, blank},
      {{"project", "create", "--name", "n", "--desc", huge}, long_desc},
      {{"project", "create", "--name", "n", "--desc", std::string(201, 'd')}, long_desc},
      {{"project", "save", "--id", project, "--name", huge}, too_long},
      {{"project", "save", "--id", project, "--name", "  "}, blank},
      {{"project", "save", "--id", project, "--desc", huge}, long_desc},
      {{"check", "run", "--files", files, "--name", huge}, too_long},
      {{"check", "run", "--files", files, "--name", "\u3000"}, blank},
      {{"project", "create", "--name", cjk50, "--desc", std::string(200, 'd')}, ""},
      {{"project", "save", "--id", project, "--name", cjk50, "--desc", std::string(200, 'd')}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args).substr(0, 120));
    const std::string projects_before = Run({"project", "list"}).out;
    const Outcome o = Run(c.args);
    if (c.refusal.empty()) {
      EXPECT_EQ(o.status, 0) << o.err;
      continue;
    }
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(c.refusal), std::string::npos) << o.err.substr(0, 400);
    EXPECT_EQ(Run({"project", "list"}).out, projects_before);
  }
  const auto list = nlohmann::json::parse(Run({"project", "list"}).out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], cjk50);
}

TEST_F(ProjectCommandsTest, ProjectRoundTrip) {
  const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  const nlohmann::json created =
      RunJson({"project", "create", "--name", "测试项目", "--desc", "第一"});
  ASSERT_TRUE(created.is_object());
  const std::string id = created["id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("proj_[0-9]+_[0-9a-f]{12}"))) << id;
  EXPECT_EQ(created["config"], nlohmann::json::parse(R"({"imageCheckEnabled":true,"ngramSize":3,
      "similarityThreshold":0.8,"textCheckEnabled":true})"));
  EXPECT_TRUE(std::regex_match(created["createTime"].get<std::string>(), stamp));
  EXPECT_TRUE(std::regex_match(created["modifyTime"].get<std::string>(), stamp));
  EXPECT_TRUE(common::IsDirectory(data_ + "/" + id));
  const std::string other = CreateProject("b");

  // Most recently changed first; the keys of each entry in byte order.
  const Outcome listed = Run({"project", "list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const auto list = nlohmann::json::parse(listed.out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], other);
  EXPECT_EQ(list[1]["id"], id);
  EXPECT_EQ(list[1]["docCount"], 0);
  EXPECT_EQ(list[1]["description"], "第一");
  EXPECT_LT(listed.out.find("\"createTime\""), listed.out.find("\"description\""));
  EXPECT_LT(listed.out.find("\"docCount\""), listed.out.find("\"id\""));

  // Columns line up by code points: the creation time starts at the same character in every
  // row, and the time has no seconds.
  const Outcome table = Run({"--output", "table", "project", "list"});
  ASSERT_EQ(table.status, 0);
  std::vector<std::u32string> rows;
  std::string line;
  for (char ch : table.out) {
    if (ch != '\n') {
      line.push_back(ch);
      continue;
    }
    std::u32string wide;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const auto b = static_cast<unsigned char>(line[i]);
      if ((b & 0xC0) != 0x80) wide.push_back(b);
    }
    rows.push_back(wide);
    line.clear();
  }
  ASSERT_EQ(rows.size(), 4u) << table.out;
  EXPECT_TRUE(table.out.starts_with("ID  ")) << table.out;
  const std::size_t time_col = rows[0].size() - std::u32string(U"创建时间").size();
  EXPECT_EQ(rows[1].size(), time_col + std::u32string(U"--------").size());
  EXPECT_EQ(rows[3].size(), time_col + std::string("2006-01-02 15:04").size());
  EXPECT_NE(table.out.find(created["createTime"].get<std::string>().substr(0, 16) + "\n"),
            std::string::npos);
  EXPECT_NE(table.out.find("测试项目  第一"), std::string::npos) << table.out;

  // Save: an empty value leaves its field; only --id still counts as a save.
  EXPECT_EQ(RunJson({"project", "save", "--id", id, "--name", "改名"}),
            nlohmann::json::parse(R"({"message":"项目 )" + id + R"( 已保存","success":true})"));
  EXPECT_EQ(RunJson({"project", "save", "--id", id})["success"], true);
  const nlohmann::json opened = RunJson({"project", "open", "--id", id});
  EXPECT_EQ(opened["name"], "改名");
  EXPECT_EQ(opened["description"], "第一");
  EXPECT_EQ(opened["createTime"], created["createTime"]);
  EXPECT_EQ(opened["biddingDocCount"], 0);
  EXPECT_EQ(opened["tenderDocCount"], 0);
  EXPECT_EQ(RunJson({"project", "list"})[0]["id"], id);  // saved last, so listed first

  EXPECT_EQ(RunJson({"project", "stats", "--id", id}),
            nlohmann::json::parse(R"({"biddingDocCount":0,"projectId":")" + id +
                                  R"(","tenderDocCount":0,"totalDocCount":0})"));
  // Close asks nothing of the services: an unknown id is fine. Table output is JSON here.
  EXPECT_EQ(RunJson({"--output", "table", "project", "close", "--id", "nope"}),
            nlohmann::json::parse(R"({"message":"项目 nope 已关闭","success":true})"));

  // Delete: the folder is gone when the process has ended, the record with it.
  EXPECT_EQ(RunJson({"project", "delete", "--id", id})["message"], "项目 " + id + " 已删除");
  EXPECT_FALSE(common::PathExists(data_ + "/" + id));
  const Outcome reopened = Run({"project", "open", "--id", id});
  EXPECT_EQ(reopened.status, 1);
  EXPECT_NE(reopened.err.find("错误: 打开项目失败: 项目不存在: " + id + "\n"), std::string::npos);
  EXPECT_EQ(RunJson({"project", "list"}).size(), 1u);

  // A project without documents lists as [] or the two header rows.
  EXPECT_EQ(Run({"document", "list", "--project", other}).out, "[]\n");
  EXPECT_EQ(
      Run({"document", "list", "--project", other, "--type", "foo", "--output", "table"}).out,
      "ID  名称    类型    格式    字数    页数    状态\n--  ----  ----  ----  ----  ----  ----\n");
}

// Deleting a project that does not exist fails and makes nothing in the data folder.
TEST_F(ProjectCommandsTest, DeletingAnUnknownProjectLeavesNothing) {
  ASSERT_EQ(Run({"project", "list"}).status, 0);
  const Outcome o = Run({"project", "delete", "--id", "proj_1_0123456789ab"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("错误: 删除项目失败: 项目不存在: proj_1_0123456789ab\n"), std::string::npos) << o.err;
  EXPECT_FALSE(common::PathExists(data_ + "/proj_1_0123456789ab"));
}

// A damaged database (a byte flipped near the end, the file cut short, the file emptied) is
// never written to: every command ends with 1 and says so, and the file stays as it was.
TEST_F(ProjectCommandsTest, DamagedDatabaseIsRefusedByEveryCommand) {
  const std::string project = CreateProject("p");
  ASSERT_FALSE(project.empty());
  for (int i = 0; i < 30; ++i) ASSERT_FALSE(CreateProject("项目" + std::to_string(i), std::string(200, 'd')).empty());
  ASSERT_TRUE(common::WriteFile(dir_ + "/bid.txt", "投标文件正文\n"));
  const std::string db_path = data_ + "/veltrane.db";
  const std::string whole = *common::ReadFile(db_path);
  struct Case {
    std::string what;
    std::string bytes;
    std::string says;
  };
  std::string flipped = whole;
  flipped.replace(flipped.size() - 100, 1, 1, static_cast<char>(flipped[flipped.size() - 100] ^ 0x01));
  const std::vector<Case> cases = {
      {"flipped", flipped, "数据库文件已损坏: " + db_path + ": 第 "},
      {"cut", whole.substr(0, whole.size() - 1234), "数据库文件已损坏: " + db_path + ": 长度 "},
      {"emptied", "", "数据库文件 " + db_path + " 为空（0 字节）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(common::WriteFile(db_path, c.bytes));
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"document", "load-tender", "--project", project, "--paths", dir_ + "/bid.txt"},
             {"document", "list", "--project", project},
             {"project", "create", "--name", "n"}}) {
      const Outcome o = Run(args);
      EXPECT_EQ(o.status, 1) << ::testing::PrintToString(args);
      EXPECT_EQ(o.out, "");
      EXPECT_NE(o.err.find("初始化服务失败: 初始化数据库失败: " + c.says), std::string::npos) << o.err;
      EXPECT_EQ(common::ReadFile(db_path).value_or("?"), c.bytes);
      EXPECT_FALSE(common::PathExists(db_path + "-wal"));
    }
  }
  ASSERT_TRUE(common::WriteFile(db_path, whole));
  EXPECT_EQ(RunJson({"project", "list"}).size(), 31u);
}

// A data folder on a disk too small for the parsed text: the parse's save fails, the command
// prints the document as failed and ends with 1 at once instead of waiting out its time-out. A
// real small disk: the program runs as a process of its own, which no fake env reaches.
TEST_F(ProjectCommandsTest, AResultTheDiskCannotTakeFailsTheImport) {
  veltrane::testing::SmallTmpfs disk(3 << 20);
  VELTRANE_SKIP_UNLESS_MOUNTED(disk);
  testing::RunOptions opts = opts_;
  opts.env["VELTRANE_DATA"] = disk.path() + "/data";
  const Outcome created = testing::RunProgram({"project", "create", "--name", "p"}, opts);
  ASSERT_EQ(created.status, 0) << created.err;
  const std::string project = nlohmann::json::parse(created.out)["id"];
  std::string text;
  while (text.size() < (std::size_t{6} << 20)) text += "投标人应按招标文件要求提交完整的技术方案与报价。\n";
  ASSERT_TRUE(common::WriteFile(dir_ + "/big.txt", text));

  const Outcome o = testing::RunProgram({"document", "load-tender", "--project", project, "--paths", dir_ + "/big.txt"}, opts);
  EXPECT_EQ(o.err.find("等待文档解析超时"), std::string::npos) << "the wait ran to its time-out: " << o.err;
  EXPECT_EQ(o.status, 1) << o.err;
  const auto printed = nlohmann::json::parse(o.out, nullptr, false);
  ASSERT_TRUE(printed.is_array()) << o.out;
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0]["status"], "error");
  EXPECT_NE(o.err.find("big.txt: 保存解析结果失败: 保存文档失败: 磁盘空间不足"), std::string::npos) << o.err;
}

TEST_F(ProjectCommandsTest, OldPlainDatabaseIsMovedAsideQuietly) {
  ASSERT_TRUE(common::MkdirAll(data_, 0755));
  // Only the plain header marks an old database; the rest may be anything.
  const std::string old_db("SQLite format 3\0old plain bytes", 31);
  ASSERT_TRUE(common::WriteFile(data_ + "/veltrane.db", old_db));
  ASSERT_TRUE(common::WriteFile(data_ + "/veltrane.db-shm", "shm"));

  const Outcome o = Run({"project", "list"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "[]\n");
  // A log entry (echoed with its category), not the desktop's printed notice.
  EXPECT_EQ(o.err.find("[INFO] 检测到旧明文数据库"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("[INFO] [MIGRATION] 检测到旧明文数据库，已备份为: "), std::string::npos) << o.err;
  EXPECT_EQ(common::ReadFile(data_ + "/veltrane.db.bak").value_or(""), old_db);
  EXPECT_FALSE(common::PathExists(data_ + "/veltrane.db-shm"));
  EXPECT_TRUE(common::PathExists(data_ + "/keyring.bin"));

  std::string logs;
  for (const auto& e : std::filesystem::directory_iterator(data_ + "/logs")) {
    if (e.path().filename().string().starts_with("info_"))
      logs += common::ReadFile(e.path().string()).value_or("");
  }
  EXPECT_NE(logs.find("检测到旧明文数据库，已备份为: "), std::string::npos) << logs;
  EXPECT_NE(logs.find("MIGRATION"), std::string::npos);

  // The next start finds the key ring and leaves the new database alone.
  EXPECT_EQ(Run({"project", "list"}).out, "[]\n");
  EXPECT_FALSE(common::PathExists(data_ + "/veltrane.db.bak.1"));
}

// Two first starts race to make the key ring; both must end up on the same key and database.
TEST_F(ProjectCommandsTest, ConcurrentFirstStartsBothSucceed) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    (void)common::RemoveAll(data_);
    Child a({"project", "create", "--name", "A"}, opts_, "a");
    Child b({"project", "create", "--name", "B"}, opts_, "b");
    const Outcome oa = a.Wait(), ob = b.Wait();
    EXPECT_EQ(oa.status, 0) << oa.err;
    EXPECT_EQ(ob.status, 0) << ob.err;
    const Outcome listed = Run({"project", "list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(nlohmann::json::parse(listed.out).size(), 2u);
    EXPECT_FALSE(common::PathExists(data_ + "/veltrane.db.bak"));
    std::size_t keyrings = 0;
    for (const auto& e : std::filesystem::directory_iterator(data_)) {
      if (e.path().filename().string().starts_with("keyring")) ++keyrings;
    }
    EXPECT_EQ(keyrings, 1u);
  }
}

}  // namespace
}  // namespace veltrane::cli
