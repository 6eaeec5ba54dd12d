// The one-step check from files to report on the sample procurement, run as the built program:
// the planted copy between bids A and B comes out as the riskiest pair, and the report written
// into the global report folder holds the copied passages.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/file_util.h"
#include "cli_runner.h"
#include "service/convert/html_converter.h"
#include "testing/docx_builder.h"
#include "testing/pictures.h"

namespace veltrane::cli {
namespace {

using testing::Outcome;

const std::string kSamples = std::string(VELTRANE_SOURCE_DIR) + "/samples";
const std::string kTender = kSamples + "/tender.docx";
const std::string kA = kSamples + "/bid_a.docx";
const std::string kB = kSamples + "/bid_b.docx";
const std::string kC = kSamples + "/bid_c.pdf";
const std::string kD = kSamples + "/bid_d.pdf";

// Passages written word for word into both A and B.
const std::string kPlantedPlan = "一千二百八十六套、黑板灯一百二十四套";
const std::string kPlantedSafety = "专职安全员，高处作业全部使用带";

class CheckRunProcessTest : public testing::ScratchTest {
 protected:
  bool HasProject() const {
    if (!common::IsDirectory(data_)) return false;
    for (const auto& e : std::filesystem::directory_iterator(data_)) {
      if (e.path().filename().string().starts_with("proj_")) return true;
    }
    return false;
  }
};

std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

TEST_F(CheckRunProcessTest, SamplesFromFilesToReportSlow) {
  if (!service::IsLibreOfficeAvailable()) GTEST_SKIP() << "the import's previews need LibreOffice";
  const Outcome o = Run({"check", "run", "--bidding", kTender, "--files", Join({kA, kB, kC, kD}), "--name", "样例"});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto j = nlohmann::json::parse(o.out);
  EXPECT_EQ(j["totalPairs"], 6);  // four bids N:N; the tender document is left out
  EXPECT_EQ(j["projectName"], "样例");
  ASSERT_EQ(j["results"].size(), 6u);
  const auto& top = j["results"][0];
  EXPECT_EQ(top["leftFile"]["name"], "bid_a.docx");
  EXPECT_EQ(top["rightFile"]["name"], "bid_b.docx");
  double best_other = 0;
  for (std::size_t i = 1; i < 6; ++i) best_other = std::max(best_other, j["results"][i]["similarity"].get<double>());
  EXPECT_GT(top["similarity"].get<double>(), 0.5);
  EXPECT_GT(top["similarity"].get<double>(), best_other);
  EXPECT_EQ(top["sameImages"], 1);
  EXPECT_EQ(top["metaSimilarity"], 1);
  std::string matched;
  for (const auto& m : top["textMatches"]) matched += m["leftText"].get<std::string>();
  EXPECT_NE(matched.find(kPlantedPlan), std::string::npos) << matched;

  const std::string report = j["reportPath"];
  EXPECT_TRUE(std::regex_match(report, std::regex(data_ + "/reports/report_check_[0-9]+_[0-9a-f]{12}_project\\.html"))) << report;
  const std::string html = common::ReadFile(report).value_or("");
  EXPECT_NE(html.find(kPlantedPlan), std::string::npos);
  EXPECT_NE(html.find(kPlantedSafety), std::string::npos);
  EXPECT_NE(html.find("招标文件过滤: 已启用"), std::string::npos) << "the filter ran on the tender document";
  // Every file was compared: nothing says otherwise.
  EXPECT_FALSE(j.contains("notCompared")) << j["notCompared"];
  EXPECT_EQ(html.find("未参与比对的文件"), std::string::npos);
  for (const char* line : {"[步骤1/4] 创建项目...\n", "  导入招标文件: tender.docx\n", "  导入投标文件: bid_c.pdf\n",
                           "[步骤3/4] 执行查重比对...\n", "[步骤4/4] 导出报告...\n", "完成! 总耗时: "}) {
    EXPECT_NE(o.err.find(line), std::string::npos) << line;
  }

  // The stored documents compare again in a new process; its task is its own.
  const std::string project = j["projectId"];
  const Outcome start = Run({"check", "start", "--project", project, "--enable-image-check=false"});
  ASSERT_EQ(start.status, 0) << start.err;
  const auto again = nlohmann::json::parse(start.out);
  EXPECT_EQ(again["totalPairs"], 6);
  EXPECT_NE(start.err.find("正在等待比对完成."), std::string::npos) << start.err;
  const std::string task = again["taskId"];
  const Outcome elsewhere = Run({"check", "results", "--task", task});
  EXPECT_EQ(elsewhere.status, 1);
  EXPECT_NE(elsewhere.err.find("错误: 获取比对结果失败: 任务不存在: " + task), std::string::npos) << elsewhere.err;

  // A time-out of 0 reads the status once; the task may or may not have finished by then.
  const Outcome no_wait = Run({"check", "start", "--project", project, "--timeout", "0"});
  if (no_wait.status != 0) {
    EXPECT_EQ(no_wait.status, 1);
    EXPECT_NE(no_wait.err.find("错误: 等待比对完成超时（0秒），任务ID: check_"), std::string::npos) << no_wait.err;
  }

  const Outcome submitted = Run({"check", "start", "--project", project, "--wait=false"});
  ASSERT_EQ(submitted.status, 0) << submitted.err;
  const auto s = nlohmann::json::parse(submitted.out);
  EXPECT_EQ(s["status"], "submitted");
  EXPECT_EQ(s["message"], "任务已提交，使用 'check progress --task " + s["taskId"].get<std::string>() + "' 查看进度");

  const Outcome listed = Run({"report", "list", "--project", project});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const auto reports = nlohmann::json::parse(listed.out);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["path"], report);
}

// A piece that cannot be imported is skipped; a report the service cannot write fails the
// command after the results are printed.
TEST_F(CheckRunProcessTest, UnreadablePieceAndUnknownReportFormatSlow) {
  if (!service::IsLibreOfficeAvailable()) GTEST_SKIP() << "the import's previews need LibreOffice";
  const Outcome o = Run({"check", "run", "--files", Join({kA, "missing.docx", kB}), "--format", "docx"});
  ASSERT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.err.find("错误: 导出报告失败: 不支持的报告格式: docx\n"), std::string::npos) << o.err;
  const auto j = nlohmann::json::parse(o.out);
  EXPECT_EQ(j["totalPairs"], 1);
  EXPECT_FALSE(j.contains("reportPath"));
  EXPECT_NE(o.err.find("[ERROR] [CLI] 导入文件失败 missing.docx: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("  报告导出失败: 不支持的报告格式: docx\n"), std::string::npos) << o.err;
  EXPECT_FALSE(common::PathExists(data_ + "/reports"));

  const Outcome short_of_two = Run({"check", "run", "--files", Join({kA, "missing.docx"}), "--no-report"});
  EXPECT_EQ(short_of_two.status, 1);
  EXPECT_EQ(short_of_two.out, "");
  EXPECT_NE(short_of_two.err.find("错误: 成功导入的文档不足2个，无法进行查重比对\n"), std::string::npos) << short_of_two.err;
  EXPECT_TRUE(HasProject());  // made before the imports, and kept
}

// Bids that cannot be read (random bytes as a PDF, a binary text file) are named with the
// reason their records keep, on standard error, in the result and in the report, and the
// readable ones are compared; with a single readable bid left there is nothing to compare.
TEST_F(CheckRunProcessTest, UnreadableBidsAreNamedAndTheRestComparedSlow) {
  if (!service::IsLibreOfficeAvailable()) GTEST_SKIP() << "the import's previews need LibreOffice";
  std::string noise(3000, '\0');
  std::uint32_t x = 40;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  const std::string random_pdf = dir_ + "/random.pdf", binary_txt = dir_ + "/binary.txt";
  const std::string a = dir_ + "/a.txt", b = dir_ + "/b.txt";
  ASSERT_TRUE(common::WriteFile(random_pdf, noise));
  ASSERT_TRUE(common::WriteFile(binary_txt, noise));
  const std::string shared = "本项目施工期间设专职安全员三名，高处作业全部使用带双钩的安全带并每日检查。\n";
  ASSERT_TRUE(common::WriteFile(a, "甲公司投标文件。\n" + shared));
  ASSERT_TRUE(common::WriteFile(b, "乙公司投标文件。\n" + shared));

  const Outcome o = Run({"check", "run", "--files", Join({a, random_pdf, binary_txt, b})});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto j = nlohmann::json::parse(o.out);
  ASSERT_EQ(j["totalPairs"], 1);
  ASSERT_EQ(j["notCompared"].size(), 2u) << j["notCompared"];
  const std::string html = common::ReadFile(j["reportPath"].get<std::string>()).value_or("");
  EXPECT_NE(html.find("<h2>未参与比对的文件</h2>"), std::string::npos);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& left_out = j["notCompared"][i];
    EXPECT_EQ(left_out["name"], i == 0 ? "random.pdf" : "binary.txt");
    EXPECT_EQ(left_out["path"], i == 0 ? random_pdf : binary_txt);
    EXPECT_EQ(left_out["type"], "tender");
    const std::string reason = left_out["reason"];
    EXPECT_FALSE(reason.empty());
    EXPECT_NE(html.find("<td><bdi>" + left_out["name"].get<std::string>() + "</bdi></td><td>" + reason + "</td>"),
              std::string::npos)
        << reason;
  }
  EXPECT_EQ(j["notCompared"][1]["reason"], "检测文件编码失败: 文件内容不是 UTF-8、GBK 或 UTF-16 编码的文本");
  EXPECT_EQ(j["results"][0]["leftFile"]["name"], "a.txt");
  EXPECT_EQ(j["results"][0]["rightFile"]["name"], "b.txt");
  EXPECT_GT(j["results"][0]["similarity"].get<double>(), 0);
  EXPECT_NE(o.err.find("  解析失败: random.pdf: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("  解析失败: binary.txt: 检测文件编码失败: 文件内容不是 UTF-8、GBK 或 UTF-16 编码的文本\n"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("尚未解析完成"), std::string::npos) << o.err;

  // The stored records say the same.
  const auto docs = nlohmann::json::parse(Run({"document", "list", "--project", j["projectId"]}).out);
  ASSERT_EQ(docs.size(), 4u);
  for (const auto& d : docs) {
    const bool unreadable = d["name"] == "random.pdf" || d["name"] == "binary.txt";
    EXPECT_EQ(d["status"], unreadable ? "error" : "done") << d;
    if (unreadable) {
      EXPECT_NE(o.err.find("  解析失败: " + d["name"].get<std::string>() + ": " + d["error"].get<std::string>() + "\n"),
                std::string::npos)
          << d;
    }
  }

  const Outcome one_left = Run({"check", "run", "--files", Join({a, random_pdf}), "--no-report"});
  EXPECT_EQ(one_left.status, 1);
  EXPECT_EQ(one_left.out, "");
  EXPECT_NE(one_left.err.find("  解析失败: random.pdf: "), std::string::npos) << one_left.err;
  EXPECT_NE(one_left.err.find("错误: 成功导入的文档不足2个，无法进行查重比对\n"), std::string::npos) << one_left.err;
}

// A file named twice (another spelling of its path, a link to it, the tender document among the
// bids) is compared once and named as not compared, instead of scoring against itself; a copy
// with the same bytes stays a bid of its own.
TEST_F(CheckRunProcessTest, AFileNamedTwiceIsComparedOnceSlow) {
  if (!service::IsLibreOfficeAvailable()) GTEST_SKIP() << "the import's previews need LibreOffice";
  const std::string shared = "本项目施工期间设专职安全员三名，高处作业全部使用带双钩的安全带并每日检查。\n";
  const std::string a = dir_ + "/a.txt", b = dir_ + "/b.txt", copy = dir_ + "/copy.txt", link = dir_ + "/link.txt";
  ASSERT_TRUE(common::WriteFile(a, "甲公司投标文件。\n" + shared));
  ASSERT_TRUE(common::WriteFile(b, "乙公司投标文件。\n" + shared));
  ASSERT_TRUE(common::WriteFile(copy, "甲公司投标文件。\n" + shared));
  ASSERT_EQ(::symlink(a.c_str(), link.c_str()), 0);
  const std::string respelled = dir_ + "/./a.txt";

  const Outcome o = Run({"check", "run", "--files", Join({a, respelled, b, link, copy}), "--no-report"});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto j = nlohmann::json::parse(o.out);
  EXPECT_EQ(j["totalPairs"], 3);  // a, b and the copy
  const std::string reason = "与 " + a + " 是同一个文件，只取一次";
  EXPECT_EQ(j["notCompared"], (nlohmann::json{{{"name", "a.txt"}, {"path", respelled}, {"reason", reason}, {"type", "tender"}},
                                              {{"name", "link.txt"}, {"path", link}, {"reason", reason}, {"type", "tender"}}}));
  // The result names files, not paths: a file against itself would show one name twice.
  for (const auto& pair : j.at("results")) {
    EXPECT_NE(pair.at("leftFile").at("name"), pair.at("rightFile").at("name")) << pair;
  }
  EXPECT_NE(o.err.find("  跳过重复文件: " + link + "（" + reason + "）\n"), std::string::npos) << o.err;

  // The tender document named again among the bids is the tender document only.
  const Outcome tender = Run({"check", "run", "--bidding", a, "--files", Join({b, copy, link}), "--no-report"});
  ASSERT_EQ(tender.status, 0) << tender.err;
  const auto t = nlohmann::json::parse(tender.out);
  EXPECT_EQ(t["totalPairs"], 1);
  EXPECT_EQ(t["notCompared"][0]["path"], link);

  const Outcome one = Run({"check", "run", "--files", Join({a, link}), "--no-report"});
  EXPECT_EQ(one.status, 1);
  EXPECT_NE(one.err.find("错误: 至少需要2个文件才能进行查重比对（" + link + ": " + reason + "）\n"), std::string::npos)
      << one.err;
}

// The table says how many files were left out, and the printed report names them.
TEST_F(CheckRunProcessTest, PdfReportSlow) {
  if (!service::IsLibreOfficeAvailable()) GTEST_SKIP() << "PDF reports need LibreOffice";
  const std::string broken = dir_ + "/broken_bid.docx";
  ASSERT_TRUE(common::WriteFile(broken, std::string("PK\x03\x04", 4) + std::string(500, 'x')));
  const Outcome o =
      Run({"--output", "table", "check", "run", "--files", Join({kA, broken, kB}), "--format", "pdf"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(std::regex_search(o.out, std::regex("^任务ID: check_[0-9]+_[0-9a-f]{12}  状态: completed  进度: 100%\n总比对对数: 1  ")))
      << o.out;
  EXPECT_NE(o.out.find("\n未参与比对的文件: 1 个\n"), std::string::npos) << o.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(o.err, m, std::regex("\n报告路径: (.*\\.pdf)\n"))) << o.err;
  const std::string pdf = m[1];
  EXPECT_EQ(pdf.rfind(data_ + "/reports/report_check_", 0), 0u) << pdf;
  const std::string head = common::ReadFile(pdf).value_or("").substr(0, 5);
  EXPECT_EQ(head, "%PDF-");
  if (std::system("command -v pdftotext >/dev/null 2>&1") == 0) {
    const std::string txt = dir_ + "/report.txt";
    const std::string cmd = "pdftotext -enc UTF-8 '" + pdf + "' '" + txt + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string text = common::ReadFile(txt).value_or("");
    std::erase(text, '\n');
    EXPECT_NE(text.find("一千二百八十六套"), std::string::npos);
    EXPECT_NE(text.find("未参与比对的文件"), std::string::npos);
    EXPECT_NE(text.find("broken_bid.docx"), std::string::npos);
  }
}

// A disk that is full for the pictures: the bid whose pictures could not be stored is named
// with the disk, listed beside the unreadable one, the rest compared and reported, and the run
// fails once all that is written.
TEST_F(CheckRunProcessTest, BidsLostToAFullDiskFailTheRunAfterItsResultsSlow) {
  if (!service::IsLibreOfficeAvailable()) GTEST_SKIP() << "the import's previews need LibreOffice";
  const std::string pictures = dir_ + "/pictures.docx", broken = dir_ + "/broken.pdf";
  const std::string a = dir_ + "/a.txt", b = dir_ + "/b.txt";
  veltrane::testing::WriteDocx(pictures, {"投标函", "我方承诺按招标文件要求供货。"}, {veltrane::testing::Png(200, 150, 5)});
  ASSERT_TRUE(common::WriteFile(broken, "%PDF-1.4 broken"));
  const std::string shared = "本项目施工期间设专职安全员三名，高处作业全部使用带双钩的安全带并每日检查。\n";
  ASSERT_TRUE(common::WriteFile(a, "甲公司投标文件。\n" + shared));
  ASSERT_TRUE(common::WriteFile(b, "乙公司投标文件。\n" + shared));
  testing::RunOptions opts = opts_;
  opts.env["FULL_DISK_FOLDER"] = "images";
  testing::Child child({"check", "run", "--files", Join({a, pictures, broken, b})}, opts, "full", VELTRANE_FULL_DISK_BINARY);
  const Outcome o = child.Wait();
  EXPECT_EQ(o.status, 1) << o.err;
  const auto j = nlohmann::json::parse(o.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << o.out;
  EXPECT_EQ(j["totalPairs"], 1);
  ASSERT_EQ(j["notCompared"].size(), 2u) << j;
  EXPECT_EQ(j["notCompared"][0]["name"], "pictures.docx");
  EXPECT_NE(j["notCompared"][0]["reason"].get<std::string>().find("磁盘空间不足"), std::string::npos) << j;
  EXPECT_EQ(j["notCompared"][1]["name"], "broken.pdf");
  const std::string html = common::ReadFile(j.value("reportPath", "")).value_or("");
  EXPECT_NE(html.find("<td><bdi>pictures.docx</bdi></td>"), std::string::npos);
  EXPECT_NE(html.find("<td><bdi>broken.pdf</bdi></td>"), std::string::npos);
  EXPECT_TRUE(std::regex_search(o.err, std::regex("错误: 1 个文件未能导入: pictures.docx: [^\n]*磁盘空间不足"))) << o.err;

  // Without the full disk the same files compare, and the unreadable one alone fails nothing.
  const Outcome whole = Run({"check", "run", "--files", Join({a, pictures, broken, b}), "--no-report"});
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(nlohmann::json::parse(whole.out)["totalPairs"], 3);
}

}  // namespace
}  // namespace veltrane::cli
