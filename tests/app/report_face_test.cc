// The report face through the registry: export under the report key, finding, listing and
// deleting report files, and property removal with its output names.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <sys/stat.h>


#include <gmock/gmock.h>

#include "common/file_util.h"
#include "face_fixture.h"
#include "service/cleaned_output.h"

namespace veltrane::app {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;
using testing::kShared;

class NoPrinter : public service::ReportPdfConverter {
 public:
  bool IsAvailable() const override { return false; }
  common::Result<std::string> ConvertToPdf(const std::string&, const std::string&) override {
    return common::Fail("no printer");
  }
};

class ReportFaceTest : public testing::FaceTest {
 protected:
  // A finished comparison of two bids in the open project; the task and the pair's ids.
  std::string CompareTwo(std::string& left, std::string& right) {
    project_ = OpenNewProject();
    Json rows = CallJson("LoadTenderDocuments",
                         Json::array({Json::array({WriteFile("a.txt", std::string("甲。\n") + kShared),
                                                   WriteFile("b.txt", std::string("乙。\n") + kShared)})})
                             .dump());
    left = rows[0]["id"];
    right = rows[1]["id"];
    const std::string task = CallJson("StartComparison", R"([{"mode":"N:N","wordThreshold":10}])");
    // The progress thread sends its last event before the test ends.
    EXPECT_TRUE(WaitProgressEnded(task));
    return task;
  }
  std::string project_;
};

TEST_F(ReportFaceTest, ExportFindListDelete) {
  std::string left, right;
  const std::string task = CompareTwo(left, right);
  Json results = CallJson("GetComparisonResults", Json::array({task}).dump());
  ASSERT_EQ(results["results"].size(), 1u) << results.dump();
  Json exported = CallJson("ExportReport", Json::array({{{"taskId", task}, {"format", ""}}}).dump());
  ASSERT_TRUE(exported["success"]) << exported.dump();
  const std::string path = exported["filePath"];
  EXPECT_THAT(path, ::testing::MatchesRegex((root_ / "data" / project_ / "reports").string() + "/report_" + task +
                                            "_project_[0-9a-f]{8}\\.html"));
  EXPECT_FALSE(exported.contains("error"));
  EXPECT_TRUE(fs::exists(path));

  // The key keeps the request's own format: an empty one is not "html".
  EXPECT_EQ(Call("GetTaskReport", Json::array({task, "", "", "html"}).dump()), R"({"success":false,"filePath":""})");
  EXPECT_EQ(CallJson("GetTaskReport", Json::array({task, "", "", ""}).dump())["filePath"], path);

  // A pair report finds its pair with the ids in either order.
  Json pair = CallJson("ExportReport", Json::array({{{"taskId", task}, {"leftDocId", right}, {"rightDocId", left},
                                                      {"format", "html"}}}).dump());
  EXPECT_TRUE(pair["success"]) << pair.dump();
  EXPECT_TRUE(CallJson("GetTaskReport", Json::array({task, right, left, "html"}).dump())["success"]);
  Json missing = CallJson("ExportReport", Json::array({{{"taskId", task}, {"leftDocId", left}, {"rightDocId", "doc_x"}}}).dump());
  EXPECT_EQ(missing.dump(), Json({{"success", false}, {"filePath", ""},
                                  {"error", "未找到指定文档对的比对结果: " + left + " / doc_x"}}).dump());

  Json list = CallJson("GetReportList", "[]");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].contains("Filename") && list[0].contains("CreatedAt") && list[0].contains("Path"));

  const std::string name = fs::path(path).filename().string();
  EXPECT_EQ(Call("DeleteReport", Json::array({name}).dump()), "null");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(CallJson("GetTaskReport", Json::array({task, "", "", ""}).dump())["success"], false)
      << "a deleted file is not found again";
  EXPECT_THAT(Call("DeleteReport", R"(["../veltrane.db"])"), StartsWith("rejected: "));
  EXPECT_TRUE(fs::exists(root_ / "data" / "veltrane.db"));
}

// A second export with other settings is a report of its own: the first stays as it was, and
// the lookup hands back the file that the last export wrote.
// Documents of the project whose reading failed take no part in the window's check: its result
// and its report name each of them with the user's reason, the tender document as such.
TEST_F(ReportFaceTest, TheResultAndTheReportNameTheDocumentsLeftOut) {
  OpenNewProject();
  const std::string broken = std::string("PK\x03\x04\x14\x00\x00\x00", 8) + "junk";
  EXPECT_EQ(CallJson("LoadBiddingDocument", Json::array({WriteFile("招标.docx", broken)}).dump())["status"], "error");
  Json rows = CallJson("LoadTenderDocuments",
                       Json::array({Json::array({WriteFile("a.txt", std::string("甲。\n") + kShared),
                                                 WriteFile("损坏的投标.docx", broken),
                                                 WriteFile("b.txt", std::string("乙。\n") + kShared)})})
                           .dump());
  ASSERT_EQ(rows.size(), 3u);
  const std::string task = CallJson("StartComparison", R"([{"mode":"N:N","wordThreshold":10}])");
  ASSERT_TRUE(WaitProgressEnded(task));

  Json results = CallJson("GetComparisonResults", Json::array({task}).dump());
  EXPECT_EQ(results["results"].size(), 1u);
  std::map<std::string, std::pair<std::string, std::string>> left_out;  // name: type, reason
  for (const Json& f : results["notCompared"]) left_out[f["name"]] = {f["type"], f["reason"]};
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"招标.docx", {"bidding", "文件已损坏或不是Word（DOCX）文件"}},
      {"损坏的投标.docx", {"tender", "文件已损坏或不是Word（DOCX）文件"}},
  };
  EXPECT_EQ(left_out, expected) << results["notCompared"].dump();

  for (const Json& request : {Json{{"taskId", task}, {"format", "html"}},
                              Json{{"taskId", task}, {"leftDocId", rows[0]["id"]}, {"rightDocId", rows[2]["id"]}}}) {
    Json exported = CallJson("ExportReport", Json::array({request}).dump());
    ASSERT_TRUE(exported["success"]) << exported.dump();
    auto read = common::ReadFile(exported["filePath"].get<std::string>());
    ASSERT_TRUE(read.has_value());
    const std::string& html = *read;
    EXPECT_NE(html.find("未参与比对的文件"), std::string::npos) << request.dump();
    EXPECT_NE(html.find("<bdi>招标.docx</bdi>（招标文件）"), std::string::npos);
    EXPECT_NE(html.find("损坏的投标.docx"), std::string::npos);
    EXPECT_NE(html.find("文件已损坏或不是Word（DOCX）文件"), std::string::npos);
  }
}

TEST_F(ReportFaceTest, ExportsWithOtherSettingsKeepEachOther) {
  std::string left, right;
  const std::string task = CompareTwo(left, right);
  auto exportWith = [&](double minSimilarity, bool text) {
    Json r = CallJson("ExportReport", Json::array({{{"taskId", task}, {"format", "html"}, {"minSimilarity", minSimilarity},
                                                    {"includeTextDetails", text}}}).dump());
    EXPECT_TRUE(r["success"]) << r.dump();
    return r.value("filePath", "");
  };
  const std::string first = exportWith(0, true);
  const std::string firstBytes = *common::ReadFile(first);
  const std::string second = exportWith(0, false);
  EXPECT_NE(second, first);
  EXPECT_EQ(*common::ReadFile(first), firstBytes) << "the earlier export is untouched";
  EXPECT_EQ(CallJson("GetTaskReport", Json::array({task, "", "", "html"}).dump())["filePath"], second);
  EXPECT_EQ(exportWith(0, true), first) << "the same settings make the same file again";
  EXPECT_EQ(CallJson("GetTaskReport", Json::array({task, "", "", "html"}).dump())["filePath"], first);
  EXPECT_EQ(CallJson("GetReportList", "[]").size(), 2u);
}

TEST_F(ReportFaceTest, ExportRefusals) {
  EXPECT_EQ(Call("ExportReport", R"([{"taskId":"x"}])"), "rejected: 获取查重结果失败: 任务不存在: x");
  std::string left, right;
  const std::string task = CompareTwo(left, right);
  Json below = CallJson("ExportReport", Json::array({{{"taskId", task}, {"leftDocId", left}, {"rightDocId", right},
                                                       {"minSimilarity", 1.1}}}).dump());
  EXPECT_FALSE(below["success"]);
  EXPECT_EQ(Call("ExportReport", Json::array({{{"taskId", task}, {"format", "docx"}}}).dump()),
            "rejected: 生成报告失败: 不支持的报告格式: docx");
  {
    // Neither a browser nor LibreOffice: the PDF export says so and writes nothing.
    runtime_->reportService->SetHtmlConverter(std::make_shared<NoPrinter>());
    Json pdf = CallJson("ExportReport", Json::array({{{"taskId", task}, {"format", "pdf"}}}).dump());
    EXPECT_FALSE(pdf["success"]);
    EXPECT_THAT(pdf["error"].get<std::string>(), ::testing::HasSubstr("Chromium和LibreOffice均不可用"));
  }
  CallJson("CloseProject", Json::array({project_}).dump());
  EXPECT_THAT(Call("ExportReport", Json::array({{{"taskId", task}}}).dump()), StartsWith("rejected: 获取项目信息失败: "));
  EXPECT_EQ(Call("GetReportList", "[]"), "[]") << "the global folder has no reports";
}

TEST_F(ReportFaceTest, StripReportsEachFile) {
  EXPECT_EQ(Call("StripFileMetadata", R"([{"files":[]}])"), "rejected: 请选择要处理的文件");
  const fs::path in = root_ / "strip";
  fs::create_directories(in);
  fs::copy_file(std::string(VELTRANE_SOURCE_DIR) + "/tests/fixtures/python-docx.docx", in / "ok.docx");
  fs::copy_file(in / "ok.docx", in / "ro.docx");
  fs::permissions(in / "ro.docx", fs::perms::owner_read);
  const std::string txt = WriteFile("a.txt", "text");
  Json got = CallJson("StripFileMetadata",
                      Json::array({{{"files", {(in / "missing.docx").string(), txt, (in / "ok.docx").string(),
                                               (in / "ro.docx").string()}}}}).dump());
  EXPECT_EQ(got["total"], 4);
  EXPECT_EQ(got["success"], 2);
  EXPECT_EQ(got["skipped"], 2);
  EXPECT_EQ(got["failed"], 0);
  const Json& items = got["items"];
  EXPECT_EQ(items[0]["error"], "文件不存在或不可读");
  EXPECT_EQ(items[0]["outputPath"], "");
  EXPECT_EQ(items[1]["status"], "skipped");
  EXPECT_FALSE(items[1]["error"].get<std::string>().empty());
  EXPECT_EQ(items[2]["status"], "success") << items[2].dump();
  EXPECT_EQ(items[2]["outputPath"], (in / "ok_cleaned.docx").string());
  EXPECT_TRUE(items[2].contains("error"));
  EXPECT_EQ(items[3]["outputPath"], (in / "ro_cleaned.docx").string()) << "a read-only input is read, not written";
  EXPECT_TRUE(fs::exists(in / "ro.docx"));

  // A second run picks the next free name.
  got = CallJson("StripFileMetadata", Json::array({{{"files", {(in / "ok.docx").string()}}}}).dump());
  EXPECT_EQ(got["items"][0]["outputPath"], (in / "ok_cleaned(1).docx").string());
}

TEST_F(ReportFaceTest, AReportDeletedByHandIsNotFoundAgain) {
  std::string left, right;
  const std::string task = CompareTwo(left, right);
  Json exported = CallJson("ExportReport", Json::array({{{"taskId", task}, {"format", "html"}}}).dump());
  ASSERT_TRUE(exported["success"]) << exported.dump();
  const fs::path path = exported["filePath"].get<std::string>();
  fs::remove(path);
  EXPECT_EQ(Call("GetTaskReport", Json::array({task, "", "", "html"}).dump()), R"({"success":false,"filePath":""})");
  EXPECT_EQ(Call("GetReportList", "[]"), "[]");
  EXPECT_THAT(Call("DeleteReport", Json::array({path.filename().string()}).dump()),
              StartsWith("rejected: 删除报告文件失败: "));
  // A new export writes the file again under the same key.
  EXPECT_TRUE(CallJson("ExportReport", Json::array({{{"taskId", task}, {"format", "html"}}}).dump())["success"]);
  EXPECT_EQ(CallJson("GetTaskReport", Json::array({task, "", "", "html"}).dump())["filePath"], path.string());
}

TEST_F(ReportFaceTest, EncryptedFilesAreLeftAsTheyAre) {
  const fs::path in = root_ / "strip";
  fs::create_directories(in);
  {
    QPDF pdf;
    pdf.emptyPDF();
    const std::string locked = (in / "locked.pdf").string();  // the writer keeps the name, not a copy
    QPDFWriter writer(pdf, locked.c_str());
    writer.setR6EncryptionParameters("user", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
    writer.write();
  }
  // A password-protected Word file: the package sits encrypted inside a compound file.
  std::ofstream(in / "locked.docx", std::ios::binary)
      << std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0') + "EncryptedPackage";
  struct Case {
    std::string file, status;
  };
  const Case cases[] = {{"locked.pdf", "skipped"}, {"locked.docx", "error"}};
  Json files = Json::array();
  for (const Case& c : cases) files.push_back((in / c.file).string());
  Json got = CallJson("StripFileMetadata", Json::array({{{"files", files}}}).dump());
  EXPECT_EQ(got["skipped"], 1);
  EXPECT_EQ(got["failed"], 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Json& item = got["items"][i];
    EXPECT_EQ(item["status"], cases[i].status) << item.dump();
    EXPECT_FALSE(item["error"].get<std::string>().empty()) << item.dump();
    EXPECT_EQ(item["outputPath"], "");
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(in)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"locked.docx", "locked.pdf"})) << "nothing written beside them";
}

TEST(CleanedOutputPathTest, NamesAFreeCopy) {
  const veltrane::testing::ScratchDir scratch("cleaned");
  const fs::path dir = scratch.path();
  std::ofstream(dir / "report_cleaned.docx") << "x";
  std::ofstream(dir / "report_cleaned(1).docx") << "x";
  fs::create_symlink(dir / "nowhere", dir / "link_cleaned.pdf");
  const std::string d = dir.string();
  struct Case {
    std::string input, outputDir;
    bool overwrite;
    std::string want;
  };
  const Case cases[] = {
      {d + "/report.docx", "", false, d + "/report_cleaned(2).docx"},
      {"d/README", "", false, "d/README_cleaned"},
      {"d/.bashrc", "", false, "d/_cleaned.bashrc"},
      {"d/x.pdf", "o", false, "o/x_cleaned.pdf"},
      {"d\\y.pdf", "o", false, "o/y_cleaned.pdf"},
      {d + "/link.pdf", "", false, d + "/link_cleaned(1).pdf"},  // a dangling link is taken
      {"d/x.pdf", "o", true, "d/x.pdf"},
  };
  for (const Case& c : cases) EXPECT_EQ(service::CleanedOutputPath(c.input, c.outputDir, c.overwrite), c.want) << c.input;
}

}  // namespace
}  // namespace veltrane::app
