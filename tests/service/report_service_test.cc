#include "service/report/report_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/file_util.h"
#include "imagecheck/codec/picture.h"
#include "parser/pdf/pdf_file.h"
#include "report_test_util.h"
#include "service/convert/html_converter.h"
#include "service/process_scratch.h"
#include "service/report/report_html.h"
#include "storage/crypto.h"
#include "storage/db.h"
#include "storage/stores.h"
#include "testing/pdf_builder.h"
#include "testing/pictures.h"
#include "testing/result_matchers.h"
#include "testing/fake_env.h"

extern char** environ;

namespace veltrane::service {
namespace {

using testing::Pair;

// Writes a fixed PDF, optionally holding the caller until it is let go.
class FakeConverter : public ReportPdfConverter {
 public:
  bool available = true;
  std::promise<void> entered;
  std::shared_future<void> release;
  std::atomic<int> calls{0};
  std::string seen_dir;
  std::string seen_html;  // the page it was given

  bool IsAvailable() const override { return available; }
  common::Result<std::string> ConvertToPdf(const std::string& htmlPath, const std::string& outDir) override {
    if (calls++ == 0 && release.valid()) {
      entered.set_value();
      release.wait();
    }
    seen_dir = outDir;
    if (!common::PathExists(htmlPath)) return common::Fail("no page");
    seen_html = common::ReadFile(htmlPath).value_or("");
    std::string pdf = outDir + "/report.pdf";
    if (auto st = common::WriteFile(pdf, "%PDF-1.4 fake"); !st) return std::unexpected(st.error());
    return pdf;
  }
};

// Prints every page it is given as a real one-page PDF that names the page's file, and keeps
// the markup of each page in the order given.
class PagePrinter : public ReportPdfConverter {
 public:
  int fail_at = -1;  // the call that fails, from 0
  std::vector<std::string> pages;

  bool IsAvailable() const override { return true; }
  common::Result<std::string> ConvertToPdf(const std::string& htmlPath, const std::string& outDir) override {
    const int call = static_cast<int>(pages.size());
    pages.push_back(common::ReadFile(htmlPath).value_or(""));
    if (call == fail_at) return common::Fail("打印失败");
    const std::string stem = std::filesystem::path(htmlPath).stem().string();
    const std::string pdf = outDir + "/" + stem + ".pdf";
    veltrane::testing::PdfBuilder b;
    b.AddPage(veltrane::testing::TextContent({stem}));
    b.Write(pdf);
    return pdf;
  }
};

// Prints parts at once: a call returns only when its wave of `at_once` calls is in, and the
// later calls of a wave finish first. Each PDF is one page naming its file; the calls for the
// names in `fail` fail with the name as the message. A printer that is not called at once
// fails its calls after a few seconds instead of hanging the test.
class ConcurrentPrinter : public ReportPdfConverter {
 public:
  int at_once = 1;
  std::size_t expected = 0;  // the parts of the report
  std::set<std::string> fail;
  std::mutex mu;
  std::condition_variable cv;
  std::size_t entered = 0;
  std::vector<bool> done;
  int inside = 0, most_inside = 0;
  std::vector<std::string> pages;     // markup, in the order the calls came
  std::vector<std::string> started;   // page file names, in the order the calls came
  std::vector<std::string> finished;  // page file names, in the order the calls ended

  bool IsAvailable() const override { return true; }
  common::Result<std::string> ConvertToPdf(const std::string&, const std::string&) override {
    return common::Fail("a report in parts is printed part by part");
  }
  int PartsAtOnce(std::size_t) const override { return at_once; }
  common::Result<std::string> ConvertPartToPdf(const std::string& htmlPath, const std::string& outDir) override {
    const std::string stem = std::filesystem::path(htmlPath).stem().string();
    std::unique_lock lock(mu);
    done.resize(expected);
    pages.push_back(common::ReadFile(htmlPath).value_or(""));
    started.push_back(stem);
    const std::size_t k = entered++, n = static_cast<std::size_t>(at_once);
    const std::size_t waveEnd = std::min(expected, (k / n + 1) * n);
    most_inside = std::max(most_inside, ++inside);
    cv.notify_all();
    const auto limit = std::chrono::seconds(10);
    bool ok = cv.wait_for(lock, limit, [&] { return entered >= waveEnd; });
    ok = ok && cv.wait_for(lock, limit, [&] {
      for (std::size_t j = k + 1; j < waveEnd; ++j)
        if (!done[j]) return false;
      return true;
    });
    common::Result<std::string> out = outDir + "/" + stem + ".pdf";
    if (!ok) {
      out = common::Fail("not printed at once");
    } else if (fail.contains(stem)) {
      out = common::Fail(stem);
    } else {
      veltrane::testing::PdfBuilder b;
      b.AddPage(veltrane::testing::TextContent({stem}));
      b.Write(*out);
    }
    --inside;
    done[k] = true;
    finished.push_back(stem);
    cv.notify_all();
    return out;
  }
};

// Every pair's details block of a printed page, in order.
std::string DetailBlocks(const std::string& page) {
  constexpr std::string_view kOpen = "<details class=\"detail\" open>", kClose = "</details>";
  std::string blocks;
  for (std::size_t at = page.find(kOpen); at != std::string::npos; at = page.find(kOpen, at + 1)) {
    const std::size_t end = page.find(kClose, at);
    if (end == std::string::npos) break;
    blocks += page.substr(at, end + kClose.size() - at);
  }
  return blocks;
}

class ReportServiceTest : public testing::ReportTempDirTest {
 protected:
  void SetUp() override {
    ReportTempDirTest::SetUp();
    auto db = storage::NewDB(dir_ + "/veltrane.db",
                             "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    ASSERT_OK(db);
    db_ = *db;
    store_ = storage::NewReportStore(db_);
    converter_ = std::make_shared<FakeConverter>();
    service_ = NewReportService(common::SystemEnv(), dir_ + "/reports", store_, converter_);
  }
  void TearDown() override {
    service_.reset();
    store_.reset();
    if (db_) (void)db_->Close();
    ReportTempDirTest::TearDown();
  }

  GenerateReportRequest Request(std::string task, std::string format, std::string project = "proj_x") {
    GenerateReportRequest r;
    r.TaskID = std::move(task);
    r.Format = ParseReportFormat(format).value();
    r.ProjectID = std::move(project);
    r.ProjectName = "测试项目";
    r.Results = {Pair("doc_1", "doc_2", 0.7)};
    // A full report, named without a settings tag.
    r.IncludeTextDetails = r.IncludeImageDetails = r.IncludeMetadataDetails = r.IncludeBiddingStats = true;
    return r;
  }

  storage::DBPtr db_;
  std::shared_ptr<storage::ReportStore> store_;
  std::shared_ptr<FakeConverter> converter_;
  std::unique_ptr<ReportService> service_;
};

TEST_F(ReportServiceTest, FileNamesAndFolders) {
  struct Case {
    std::string task, left, right, format, project;
    bool data_dir;
    std::string path;
  } cases[] = {
      {"check_1", "doc_1", "doc_2", "html", "proj_x", true, "/proj_x/reports/report_check_1_doc_1_doc_2.html"},
      {"check_1", "", "", "pdf", "proj_x", true, "/proj_x/reports/report_check_1_project.pdf"},
      {"check_1", "doc_1", "", "html", "proj_x", true, "/proj_x/reports/report_check_1_project.html"},
      {"a:b/c", "", "", "html", "proj_x", true, "/proj_x/reports/report_a_b_c_project.html"},
      {"t<>\"\\|?*", "", "", "html", "proj_x", true, "/proj_x/reports/report_t________project.html"},
      {"check_1", "", "", "html", "", true, "/reports/report_check_1_project.html"},
      {"check_1", "", "", "html", "proj_x", false, "/reports/report_check_1_project.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    service_->SetDataDir(c.data_dir ? dir_ : "");
    GenerateReportRequest req = Request(c.task, c.format, c.project);
    req.LeftDocID = c.left;
    req.RightDocID = c.right;
    auto path = service_->GenerateReport(req);
    ASSERT_OK(path);
    EXPECT_EQ(*path, dir_ + c.path);
    EXPECT_TRUE(common::PathExists(*path));
  }
  // The temporary PDF folder is gone afterwards.
  EXPECT_FALSE(converter_->seen_dir.empty());
  EXPECT_FALSE(common::PathExists(converter_->seen_dir));
  auto pdf = common::ReadFile(dir_ + "/proj_x/reports/report_check_1_project.pdf");
  ASSERT_TRUE(pdf.has_value());
  EXPECT_EQ(*pdf, "%PDF-1.4 fake");
}

TEST_F(ReportServiceTest, RegeneratingReplacesAndBadFormatTouchesNothing) {
  service_->SetDataDir(dir_);
  ASSERT_TRUE(common::MkdirAll(dir_ + "/proj_x/reports").has_value());
  std::string path = dir_ + "/proj_x/reports/report_check_1_project.html";
  ASSERT_TRUE(common::WriteFile(path, "old").has_value());
  ASSERT_TRUE(service_->GenerateReport(Request("check_1", "html")).has_value());
  EXPECT_NE(*common::ReadFile(path), "old");

  // The faces read the format's word before they ask the service.
  auto bad = RequestedReportFormat("docx");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "不支持的报告格式: docx");
  EXPECT_FALSE(common::PathExists(dir_ + "/proj_new"));
  EXPECT_EQ(service_->ExportResults({}, "docx", dir_ + "/x").error().message(), "不支持的格式: docx");
}

// A report made with other settings is a file of its own: an earlier export is never replaced
// by a different one, and the same settings made again replace their own file.
TEST_F(ReportServiceTest, OtherSettingsGetTheirOwnFile) {
  service_->SetDataDir(dir_);
  using Change = std::function<void(GenerateReportRequest&)>;
  const std::vector<std::pair<std::string, Change>> variants = {
      {"full", [](GenerateReportRequest&) {}},
      {"minimum", [](GenerateReportRequest& r) { r.MinSimilarity = 0.5; }},
      {"no text", [](GenerateReportRequest& r) { r.IncludeTextDetails = false; }},
      {"no pictures", [](GenerateReportRequest& r) { r.IncludeImageDetails = false; }},
      {"no properties", [](GenerateReportRequest& r) { r.IncludeMetadataDetails = false; }},
      {"no filter stats", [](GenerateReportRequest& r) { r.IncludeBiddingStats = false; }},
      {"tender paragraphs left out", [](GenerateReportRequest& r) { r.FilterBiddingParagraphs = true; }},
  };
  for (const char* format : {"html", "pdf"}) {
    std::map<std::string, std::string> contents;  // path -> bytes as first written
    for (const auto& [what, change] : variants) {
      SCOPED_TRACE(std::string(format) + " " + what);
      GenerateReportRequest req = Request("check_1", format);
      change(req);
      auto path = service_->GenerateReport(req);
      ASSERT_OK(path);
      EXPECT_FALSE(contents.contains(*path)) << *path;
      if (what == "full") {
        EXPECT_EQ(*path, dir_ + "/proj_x/reports/report_check_1_project." + format);
      }
      EXPECT_EQ(*path, service_->GetReportPath("proj_x", generateFilename(req)));
      if (format == std::string("pdf")) {
        ASSERT_TRUE(common::WriteFile(*path, "%PDF " + what));
      }
      contents[*path] = *common::ReadFile(*path);
    }
    for (const auto& [path, bytes] : contents) EXPECT_EQ(*common::ReadFile(path), bytes) << path;
    // The same settings again: the same file, written anew.
    GenerateReportRequest again = Request("check_1", format);
    again.MinSimilarity = 0.5;
    const std::string before = dir_ + "/proj_x/reports/" + generateFilename(again);
    ASSERT_TRUE(common::WriteFile(before, "stale"));
    EXPECT_EQ(service_->GenerateReport(again).value_or(""), before);
    EXPECT_NE(*common::ReadFile(before), "stale");
  }
  GenerateReportRequest pair = Request("check_1", "html");
  pair.LeftDocID = "doc_1";
  pair.RightDocID = "doc_2";
  pair.MinSimilarity = 0.5;
  EXPECT_THAT(generateFilename(pair), ::testing::MatchesRegex("report_check_1_doc_1_doc_2_[0-9a-f]{8}\\.html"));
  EXPECT_EQ(service_->GetReportList("proj_x")->size(), 2 * variants.size());
  // The printed settings of the comparison belong to its task, which the name holds already.
  GenerateReportRequest printed = Request("check_1", "html");
  printed.CheckConfig.MinMatchWords = 10;
  EXPECT_EQ(generateFilename(printed), "report_check_1_project.html");
}

// A report that the disk cannot take, while it is written or as it is made durable, fails
// with the disk's reason and leaves nothing a listing would show.
TEST_F(ReportServiceTest, FullDiskLeavesNoHalfReport) {
  using veltrane::testing::Fault;
  struct Case {
    const char* format;
    Fault fault;
  };
  for (const Case& c : {Case{"html", Fault::kWrite}, Case{"html", Fault::kSync}, Case{"pdf", Fault::kWrite},
                        Case{"pdf", Fault::kSync}}) {
    SCOPED_TRACE(std::string(c.format) + (c.fault == Fault::kWrite ? " write" : " sync"));
    veltrane::testing::FakeEnv env(common::SystemClock());
    const std::string reports = dir_ + "/full";
    ASSERT_TRUE(common::MkdirAll(reports).has_value());
    auto service = NewReportService(env, reports, store_, converter_);
    env.FailNext(c.fault, reports, ENOSPC, veltrane::testing::FakeEnv::kUntilCleared);
    auto got = service->GenerateReport(Request("check_1", c.format));
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().message().find("磁盘空间不足"), std::string::npos) << got.error().message();
    auto listed = service->GetReportList("proj_x");
    ASSERT_TRUE(listed.has_value());
    EXPECT_TRUE(listed->empty());
    EXPECT_TRUE(std::filesystem::is_empty(reports));
    ASSERT_TRUE(common::RemoveAll(reports));
  }
}

// A service without a data folder (the command line's) still writes to the global folder but
// shows the stored pictures of the matched images.
TEST_F(ReportServiceTest, GlobalFolderReportsShowStoredPictures) {
  imagecheck::codec::Picture pic = imagecheck::codec::NewPicture(8, 8);
  for (auto& b : pic.pixels) b = 120;
  const std::string png = *imagecheck::codec::EncodePng(pic);
  constexpr const char* kTestKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  constexpr const char* kOtherKey = "ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  const auto crypto = storage::InitImageCrypto(kTestKey);
  ASSERT_TRUE(common::MkdirAll(dir_ + "/proj_x/images"));
  for (const char* name : {"/proj_x/images/doc_1_img1.dat", "/proj_x/images/doc_2_img2.dat"}) {
    ASSERT_TRUE(common::WriteFile(dir_ + name, crypto->EncryptImage(png).value()));
  }
  GenerateReportRequest req = Request("check_1", "html");
  req.IncludeImageDetails = true;
  req.Results[0].ImageMatches = {{"doc_1", "img1", 1, "png", "doc_2", "img2", 1, "png", 2, 0.95}};
  req.Results[0].TotalImageMatches = 1;

  struct Case {
    bool pictures;
    const char* hex_key;  // of the data folder whose service writes the report
    bool shown;
  };
  for (const Case c : {Case{false, kTestKey, false}, Case{true, kTestKey, true}, Case{true, kOtherKey, false}}) {
    SCOPED_TRACE(std::string(c.hex_key) + (c.pictures ? " with pictures" : ""));
    auto service = NewReportService(common::SystemEnv(), dir_ + "/reports", store_, converter_, {.pictureDataDir = c.pictures ? dir_ : ""},
                                    storage::InitImageCrypto(c.hex_key));
    auto path = service->GenerateReport(req);
    ASSERT_OK(path);
    EXPECT_EQ(*path, dir_ + "/reports/report_check_1_project.html");
    const std::string html = *common::ReadFile(*path);
    EXPECT_EQ(html.find("data:image/png;base64,") != std::string::npos, c.shown);
    EXPECT_EQ(html.find("无图片") == std::string::npos, c.shown);
  }
}

// The HTML report builds a pair's details when it is opened; the page a PDF is printed from
// has every pair's details written out, for a printer that runs no script.
// The HTML report has its first pairs open and written out, the later ones kept as data that
// the page builds on demand; the PDF's source has every pair written out.
TEST_F(ReportServiceTest, HtmlReportOpensTheFirstPairsAndPdfSourceHasAllDetails) {
  GenerateReportRequest req = Request("check_1", "html");
  req.IncludeTextDetails = true;
  req.Results.clear();
  auto spans = [](int i) {
    const std::string mark = "第" + std::to_string(i) + "段甲";
    return "<span class=\"hl-equal\">" + mark + "</span><span class=\"hl-left-only\">乙</span>";
  };
  for (int i = 0; i < 7; ++i) {
    ComparisonResult r = Pair("doc_" + std::to_string(i), "doc_" + std::to_string(i + 10), 0.9);
    const std::string mark = "第" + std::to_string(i) + "段甲";
    r.ParagraphMatches = {testing::Block(mark + "乙", mark + "丙", 0.9)};
    req.Results.push_back(std::move(r));
  }

  auto path = service_->GenerateReport(req);
  ASSERT_OK(path);
  const std::string html = *common::ReadFile(*path);
  auto count = [](const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(html, "<details class=\"detail\" open>"), 5);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(html.find(spans(i)) != std::string::npos, i < 5) << i;
  for (const char* closed : {"5", "6"}) {
    EXPECT_NE(html.find(std::string("<details class=\"detail\" data-vt-pair=\"") + closed + "\">"), std::string::npos);
    EXPECT_NE(html.find(std::string("<script type=\"application/json\" id=\"vt-pair-") + closed + "\">"),
              std::string::npos);
  }
  EXPECT_EQ(count(html, "id=\"vt-pair-"), 2);
  EXPECT_EQ(count(html, "<noscript>"), 1);

  req.Format = kReportFormatPdf;
  ASSERT_TRUE(service_->GenerateReport(req).has_value());
  EXPECT_EQ(count(converter_->seen_html, "<details class=\"detail\" open>"), 7);
  for (int i = 0; i < 7; ++i) EXPECT_NE(converter_->seen_html.find(spans(i)), std::string::npos) << i;
  EXPECT_EQ(converter_->seen_html.find("id=\"vt-pair-"), std::string::npos);
  EXPECT_EQ(converter_->seen_html.find("<noscript>"), std::string::npos);
}

// A file or project name shows what it is made of, in the HTML report and in the page its PDF is
// printed from: controls and bidirectional overrides as escapes, and each name isolated, so that
// an override cannot turn "U\u202eXCOD.docx 88.0%" into "U %0.88 xcod.DOCX".
TEST_F(ReportServiceTest, NamesShowTheirControlsAndCannotReorderTheTextBesideThem) {
  GenerateReportRequest req = Request("check_names", "html");
  req.ProjectName = "项目\u2066甲";
  req.NotCompared = {{.Name = "丙\r.pdf",
                      .Path = "/in/丙\r.pdf",
                      .Reason = "与 \u202e丁.docx 内容相同",
                      .Type = document::kDocTypeTender,
                      .Format = "pdf"}};
  ComparisonResult& r = req.Results[0];
  r.LeftDocName = "bid_a.docx";
  r.RightDocName = "U\u202eXCOD.docx";
  r.Similarity = 0.88;
  check::TextMatchBlock tender = testing::Block("投标人应当按照招标文件要求编制", "投标人应按招标文件的要求编制", 0.9, 0.9, true);
  tender.BiddingMatchedDocNames = {"招标\x1b]0;x\x07\r.docx"};
  tender.BiddingCoverageRatio = 0.5;
  r.ParagraphMatches = {tender};

  auto html = service_->GenerateReport(req);
  ASSERT_OK(html);
  req.Format = kReportFormatPdf;
  ASSERT_OK(service_->GenerateReport(req));
  const std::pair<const char*, std::string> pages[] = {{"html report", *common::ReadFile(*html)},
                                                       {"pdf source", converter_->seen_html}};
  for (const auto& [form, page] : pages) {
    SCOPED_TRACE(form);
    const std::pair<const char*, const char*> raws[] = {
        {"RLO", "\u202e"}, {"LRI", "\u2066"}, {"ESC", "\x1b"}, {"BEL", "\x07"}, {"CR", "\r"}};
    for (const auto& [name, raw] : raws) EXPECT_EQ(page.find(raw), std::string::npos) << name << " stands raw";
    for (const char* shown : {
             "<title>查重报告 - \u2068项目\\u2066甲\u2069</title>",
             "<div class=\"project-name\"><bdi>项目\\u2066甲</bdi></div>",
             "<td><bdi>丙\\r.pdf</bdi></td><td>与 \\u202e丁.docx 内容相同</td>",
             "<td><bdi>bid_a.docx</bdi></td><td><bdi>U\\u202eXCOD.docx</bdi></td>",
             "<summary><bdi>bid_a.docx</bdi> vs <bdi>U\\u202eXCOD.docx</bdi> <span class=\"sim\"",
             "招标文件内容 · 覆盖率50% · <bdi>招标\\x1b]0;x\\x07\\r.docx</bdi>",
         }) {
      EXPECT_NE(page.find(shown), std::string::npos) << shown;
    }
  }
}

// A picture that matches in many pairs is thumbnailed once a report, not once a match, and
// the page is the same as with a thumbnail made for every match.
TEST_F(ReportServiceTest, APictureMatchedInManyPairsIsThumbnailedOnce) {
  GenerateReportRequest req = Request("check_pics", "html");
  req.Results.clear();
  constexpr int kDocs = 6;
  std::vector<document::DocumentPtr> docs;
  for (int i = 0; i < kDocs; ++i) {
    auto doc = std::make_shared<document::Document>();
    doc->ID = "doc_" + std::to_string(i);
    // Larger pictures are shrunk, smaller ones encoded again; JPEG and PNG thumbnails.
    document::Image picture = veltrane::testing::StoredPicture("img_1", static_cast<std::uint32_t>(i + 1));
    if (i % 2 == 0) picture.Data = veltrane::testing::Png(400 + i, 300, i + 1);
    if (i % 3 == 0) picture.Format = "jpg";
    doc->Images = {picture};
    docs.push_back(doc);
  }
  for (int i = 0; i < kDocs; ++i) {
    for (int j = i + 1; j < kDocs; ++j) {
      ComparisonResult r = Pair(docs[i]->ID, docs[j]->ID, 0.6);
      r.LeftDoc = docs[i];
      r.RightDoc = docs[j];
      r.ImageMatches = {{docs[i]->ID, "img_1", 1, docs[i]->Images[0].Format, docs[j]->ID, "img_1", 2,
                         docs[j]->Images[0].Format, 3, 0.95}};
      r.TotalImageMatches = 1;
      req.Results.push_back(std::move(r));
    }
  }
  std::map<std::string, int> made;  // by picture bytes
  service_->SetThumbnailMaker([&made](std::string_view bytes, const std::string& format, int maxSide) {
    ++made[std::string(bytes)];
    return reportGenerateThumbnail(bytes, format, maxSide);
  });
  for (const char* format : {"html", "pdf"}) {
    SCOPED_TRACE(format);
    made.clear();
    req.Format = ParseReportFormat(format).value();
    ASSERT_OK(service_->GenerateReport(req));
    EXPECT_EQ(made.size(), static_cast<std::size_t>(kDocs));
    for (const auto& [bytes, times] : made) EXPECT_EQ(times, 1);
  }

  // The page from thumbnails shared by the pairs, and from one made for every match.
  const auto kept = keptResults(req.Results, 0);
  const ReportData rows = prepareReportSummary(req, kept, common::SystemClock());
  auto page = [&](bool shared) {
    std::string out;
    ReportThumbnails once;
    ReportResultItem current;
    auto st = writeReportPage(
        rows,
        [&](std::size_t i) -> const ReportResultItem& {
          ReportThumbnails each;
          current = buildReportItem(*kept[i], req, {}, ReportItemParts::kFull, shared ? once : each);
          return current;
        },
        ReportPageForm::kInteractive,
        [&](std::string_view piece) -> common::Status {
          out.append(piece);
          return {};
        });
    EXPECT_TRUE(st.has_value());
    return out;
  };
  const std::string shared = page(true);
  for (const char* thumbnail : {"data:image/jpeg;base64,", "data:image/png;base64,"})
    EXPECT_NE(shared.find(thumbnail), std::string::npos) << thumbnail;
  EXPECT_EQ(shared, page(false));
}

TEST_F(ReportServiceTest, PdfNeedsAPrinter) {
  converter_->available = false;
  ASSERT_TRUE(service_->GenerateReport(Request("check_1", "html")).has_value());
  auto pdf = service_->GenerateReport(Request("check_1", "pdf"));
  ASSERT_FALSE(pdf.has_value());
  EXPECT_EQ(pdf.error().message(), "生成报告失败: Chromium和LibreOffice均不可用，无法生成PDF报告");
  EXPECT_EQ(converter_->calls, 0);
  service_->SetHtmlConverter(nullptr);
  EXPECT_FALSE(service_->GenerateReport(Request("check_1", "pdf")).has_value());
}

TEST_F(ReportServiceTest, SecondPdfWaitsForTheTokenAndTimesOut) {
  std::promise<void> go;
  converter_->release = go.get_future().share();
  auto entered = converter_->entered.get_future();
  service_->SetPdfQueueTimeout(std::chrono::milliseconds(100));
  auto first = std::async(std::launch::async, [&] { return service_->GenerateReport(Request("first", "pdf")); });
  entered.wait();
  auto second = service_->GenerateReport(Request("second", "pdf"));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "生成报告失败: PDF生成排队超时，当前有其他PDF任务正在执行，请稍后重试");
  go.set_value();
  ASSERT_TRUE(first.get().has_value());
  // The token was given back.
  EXPECT_TRUE(service_->GenerateReport(Request("third", "pdf")).has_value());
}

// A printed page past the part size goes to the printer in parts, each a whole page, and the
// PDFs are joined in order; together the parts hold exactly the one page's details.
TEST_F(ReportServiceTest, LargePdfSourceIsPrintedInPartsAndJoinedInOrder) {
  GenerateReportRequest req = Request("check_parts", "pdf");
  req.IncludeTextDetails = true;
  req.Results.clear();
  for (int i = 0; i < 3; ++i) {
    ComparisonResult r = Pair("doc_" + std::to_string(i), "doc_" + std::to_string(i + 10), 0.9);
    const std::string mark = "第" + std::to_string(i) + "对";
    r.ParagraphMatches = {testing::Block(mark + "甲乙", mark + "甲丙", 0.9)};
    req.Results.push_back(std::move(r));
  }
  auto printer = std::make_shared<PagePrinter>();
  service_->SetHtmlConverter(printer);
  ASSERT_TRUE(service_->GenerateReport(req).has_value());
  ASSERT_EQ(printer->pages.size(), 1u) << "a small report is one page";
  const std::string whole = printer->pages[0];
  const std::string head = whole.substr(0, whole.find("<body>"));

  printer->pages.clear();
  service_->SetPdfPartBytes(1);
  auto path = service_->GenerateReport(req);
  ASSERT_OK(path);
  ASSERT_EQ(printer->pages.size(), 3u);
  std::string details;
  for (std::size_t i = 0; i < printer->pages.size(); ++i) {
    const std::string& page = printer->pages[i];
    EXPECT_TRUE(page.starts_with(head)) << i;
    EXPECT_TRUE(page.ends_with("</body>\n</html>\n")) << i;
    EXPECT_EQ(page.find("文档查重报告") != std::string::npos, i == 0) << i;
    EXPECT_EQ(page.find("本报告由 veltrane") != std::string::npos, i == 2) << i;
    EXPECT_NE(page.find("第" + std::to_string(i) + "对甲"), std::string::npos) << i;
    details += DetailBlocks(page);
  }
  EXPECT_EQ(details, DetailBlocks(whole));

  auto pdf = parser::pdf::PdfFile::Open(*path);
  ASSERT_OK(pdf);
  ASSERT_EQ((*pdf)->PageCount(), 3);
  const char* names[] = {"report", "report-2", "report-3"};
  for (int n = 1; n <= 3; ++n) {
    std::string content;
    (*pdf)->ScanPageContent(n, [&](std::string_view piece) { content.append(piece); });
    EXPECT_NE(content.find(std::string("(") + names[n - 1] + ")"), std::string::npos) << n << content;
  }

  // A part that cannot be printed fails the report: no PDF of the other parts is left.
  printer->pages.clear();
  printer->fail_at = 1;
  auto failed = service_->GenerateReport(req);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "生成报告失败: 生成PDF报告失败: 打印失败");
  EXPECT_EQ(printer->pages.size(), 2u);
  EXPECT_FALSE(common::PathExists(*path));
}

// Parts printed at once, finishing out of order, still join in the parts' order, and together
// hold every pair's details; a failed part fails the report with the earliest part's failure.
TEST_F(ReportServiceTest, PartsPrintedAtOnceJoinInOrder) {
  GenerateReportRequest req = Request("check_at_once", "pdf");
  req.IncludeTextDetails = true;
  req.Results.clear();
  for (int i = 0; i < 7; ++i) {
    ComparisonResult r = Pair("doc_" + std::to_string(i), "doc_" + std::to_string(i + 10), 0.9);
    const std::string mark = "第" + std::to_string(i) + "对";
    r.ParagraphMatches = {testing::Block(mark + "甲乙", mark + "甲丙", 0.9)};
    req.Results.push_back(std::move(r));
  }
  auto whole = std::make_shared<PagePrinter>();
  service_->SetHtmlConverter(whole);
  ASSERT_TRUE(service_->GenerateReport(req).has_value());
  ASSERT_EQ(whole->pages.size(), 1u);

  service_->SetPdfPartBytes(1);
  auto printer = std::make_shared<ConcurrentPrinter>();
  printer->at_once = 3;
  printer->expected = 7;
  service_->SetHtmlConverter(printer);
  auto path = service_->GenerateReport(req);
  ASSERT_OK(path);
  EXPECT_EQ(printer->most_inside, 3);
  ASSERT_EQ(printer->finished.size(), 7u);
  // Each wave ends with the call that came last, so the parts end in another order than they
  // started, whichever part a thread took first.
  EXPECT_NE(printer->finished, printer->started);

  std::vector<std::string> names = {"report"};
  for (int n = 2; n <= 7; ++n) names.push_back("report-" + std::to_string(n));
  auto pdf = parser::pdf::PdfFile::Open(*path);
  ASSERT_OK(pdf);
  ASSERT_EQ((*pdf)->PageCount(), 7);
  for (int n = 1; n <= 7; ++n) {
    std::string content;
    (*pdf)->ScanPageContent(n, [&](std::string_view piece) { content.append(piece); });
    EXPECT_NE(content.find("(" + names[n - 1] + ")"), std::string::npos) << n << content;
  }
  // The calls may come in any order: the parts are put in order by their pairs.
  std::vector<std::string> parts = printer->pages;
  auto pairOf = [](const std::string& page) {
    const std::string blocks = DetailBlocks(page);
    return blocks.substr(blocks.find("第"), 4);
  };
  std::sort(parts.begin(), parts.end(),
            [&](const std::string& a, const std::string& b) { return pairOf(a) < pairOf(b); });
  std::string details;
  for (const std::string& page : parts) details += DetailBlocks(page);
  EXPECT_EQ(details, DetailBlocks(whole->pages[0]));

  auto failing = std::make_shared<ConcurrentPrinter>();
  failing->at_once = 2;
  failing->expected = 7;
  failing->fail = {"report-3", "report-4"};
  service_->SetHtmlConverter(failing);
  auto failed = service_->GenerateReport(req);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "生成报告失败: 生成PDF报告失败: report-3");
  EXPECT_EQ(failing->pages.size(), 4u) << "no part is started after a failure";
  EXPECT_FALSE(common::PathExists(*path));
}

// At least one run, never more than one per core, and fewer when memory is short.
TEST(PdfPartsAtOnce, CoresAndHalfTheFreeMemoryBoundTheRuns) {
  constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
  constexpr std::size_t part = std::size_t{2} << 20;
  struct Case {
    int cores;
    std::uint64_t available;
    int runs;
  };
  for (const Case& c : {Case{8, 20 * GiB, 5}, Case{8, 0, 1}, Case{2, 64 * GiB, 2}, Case{0, 64 * GiB, 1},
                        Case{64, 64 * GiB, 17}}) {
    EXPECT_EQ(pdfPartsAtOnce(c.cores, c.available, part), c.runs) << c.cores << " cores, " << c.available / GiB << " GiB";
  }
}

TEST_F(ReportServiceTest, ReportIndex) {
  service_->SetDataDir(dir_);
  auto path = service_->GenerateReport(Request("check_1", "html"));
  ASSERT_TRUE(path.has_value());
  const std::string key = "check_1|doc_1|doc_2|html";
  service_->RegisterReport("", *path, "check_1", "proj_x", "html");
  EXPECT_EQ(*store_->Get(""), "");
  service_->RegisterReport(key, *path, "check_1", "proj_x", "html");
  EXPECT_EQ(service_->GetReportByKey(key), *path);
  EXPECT_EQ(service_->GetReportByKey("unknown"), "");

  // A file deleted by hand: no path, and the row is gone.
  ASSERT_EQ(::unlink(path->c_str()), 0);
  EXPECT_EQ(service_->GetReportByKey(key), "");
  EXPECT_EQ(*store_->Get(key), "");

  // Without a store every index operation is a no-op.
  ReportService bare(common::SystemEnv(), dir_ + "/reports", nullptr, nullptr);
  bare.RegisterReport(key, *path, "check_1", "proj_x", "html");
  EXPECT_EQ(bare.GetReportByKey(key), "");
  bare.DeleteByProject("proj_x");
}

TEST_F(ReportServiceTest, ListAndDelete) {
  service_->SetDataDir(dir_);
  auto none = service_->GetReportList("proj_empty");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  auto older = service_->GenerateReport(Request("check_1", "html"));
  auto newer = service_->GenerateReport(Request("check_2", "pdf"));
  ASSERT_TRUE(older && newer);
  struct timespec times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, older->c_str(), times, 0), 0);
  ASSERT_TRUE(common::MkdirAll(dir_ + "/proj_x/reports/sub").has_value());
  ASSERT_TRUE(common::WriteFile(dir_ + "/proj_x/reports/notes", "x").has_value());
  struct timespec oldest[2] = {{10, 0}, {10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ + "/proj_x/reports/notes").c_str(), oldest, 0), 0);

  auto list = service_->GetReportList("proj_x");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Filename, "report_check_2_project.pdf");
  EXPECT_EQ((*list)[0].Format, "pdf");
  EXPECT_EQ((*list)[0].Size, 13);
  EXPECT_EQ((*list)[0].Path, *newer);
  EXPECT_EQ((*list)[1].Filename, "report_check_1_project.html");
  EXPECT_EQ((*list)[1].CreatedAt.Unix(), 1000);
  EXPECT_EQ((*list)[2].Format, "");

  service_->RegisterReport("k1", *older, "check_1", "proj_x", "html");
  for (const char* refused : {"../report_check_1_project.html", "a/b.html", "", ".", "..", "a\\b", "c:d"}) {
    auto st = service_->DeleteReport("proj_x", refused);
    ASSERT_FALSE(st.has_value()) << refused;
    EXPECT_TRUE(st.error().message().starts_with("删除报告文件失败: ")) << refused;
  }
  EXPECT_TRUE(common::PathExists(*older));
  auto missing = service_->DeleteReport("proj_x", "report_none.html");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("删除报告文件失败: "));
  EXPECT_EQ(*store_->Get("k1"), *older);

  ASSERT_TRUE(service_->DeleteReport("proj_x", "report_check_1_project.html").has_value());
  EXPECT_FALSE(common::PathExists(*older));
  EXPECT_EQ(*store_->Get("k1"), "");

  service_->RegisterReport("k2", *newer, "check_2", "proj_x", "pdf");
  service_->DeleteByProject("proj_x");
  EXPECT_EQ(*store_->Get("k2"), "");
  EXPECT_TRUE(common::PathExists(*newer));  // the files stay
}

int RunTool(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ReportServiceTest, RealPdfReportCarriesChineseText) {
  auto converter = NewReportPdfConverter(common::SystemEnv(), std::make_shared<DelayedRemover>(common::SystemEnv()));
  if (!converter->IsAvailable() || RunTool({"sh", "-c", "command -v pdftotext && command -v pdftoppm"}) != 0) {
    GTEST_SKIP() << "LibreOffice or poppler-utils missing";
  }
  service_->SetHtmlConverter(converter);
  service_->SetDataDir(dir_);
  GenerateReportRequest req = Request("check_pdf", "pdf");
  req.IncludeTextDetails = true;
  req.Results[0].ParagraphMatches = {testing::Block("投标人应当按照招标文件要求编制", "投标人应按招标文件的要求编制", 0.8, 0.8)};
  auto path = service_->GenerateReport(req);
  ASSERT_OK(path);
  std::string text_file = dir_ + "/report.txt";
  ASSERT_EQ(RunTool({"pdftotext", *path, text_file}), 0);
  auto text = common::ReadFile(text_file);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("文档查重报告"), std::string::npos);
  EXPECT_NE(text->find("测试项目"), std::string::npos);
  ASSERT_EQ(RunTool({"pdftoppm", "-png", "-r", "30", "-f", "1", "-l", "1", *path, dir_ + "/page"}), 0);
  bool page = false;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    page |= e.path().filename().string().starts_with("page") && e.path().extension() == ".png";
  }
  EXPECT_TRUE(page);
}

// The printed PDF reads the pair's heading in its own order: the override in a name shows as an
// escape and turns no text around.
TEST_F(ReportServiceTest, RealPdfReportReadsANameWithAnOverrideInOrder) {
  auto converter = NewReportPdfConverter(common::SystemEnv(), std::make_shared<DelayedRemover>(common::SystemEnv()));
  if (!converter->IsAvailable() || RunTool({"sh", "-c", "command -v pdftotext"}) != 0) {
    GTEST_SKIP() << "no printer or poppler-utils missing";
  }
  service_->SetHtmlConverter(converter);
  service_->SetDataDir(dir_);
  GenerateReportRequest req = Request("check_pdf_names", "pdf");
  req.Results[0].LeftDocName = "bid_a.docx";
  req.Results[0].RightDocName = "U\u202eXCOD.docx";
  req.Results[0].Similarity = 0.88;
  auto path = service_->GenerateReport(req);
  ASSERT_OK(path);
  const std::string text_file = dir_ + "/names.txt";
  ASSERT_EQ(RunTool({"pdftotext", *path, text_file}), 0);
  const std::string text = common::ReadFile(text_file).value_or("");
  EXPECT_NE(text.find("bid_a.docx vs U\\u202eXCOD.docx 88.0% 高风险"), std::string::npos) << text;
  EXPECT_EQ(text.find("xcod"), std::string::npos) << text;
}

// How often each embedded font program's bytes stand in a PDF.
std::map<std::string, int> FontProgramCopies(const std::string& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  std::map<std::string, int> copies;
  for (QPDFObjectHandle object : pdf.getAllObjects()) {
    if (!object.isStream() || !object.getDict().hasKey("/Length1")) continue;
    const auto raw = object.getRawStreamData();
    ++copies[std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize())];
  }
  return copies;
}

// A report of a hundred paragraphs runs to a dozen pages and more; its PDF comes from the browser
// (not the fallback), untagged, with every pair's last paragraph printed.
TEST_F(ReportServiceTest, RealPdfReportOfManyParagraphsIsPrinted) {
  auto converter = NewReportPdfConverter(common::SystemEnv(), std::make_shared<DelayedRemover>(common::SystemEnv()));
  if (!converter->IsAvailable() || RunTool({"sh", "-c", "command -v pdftotext && command -v pdfinfo"}) != 0) {
    GTEST_SKIP() << "LibreOffice or poppler-utils missing";
  }
  service_->SetHtmlConverter(converter);
  service_->SetDataDir(dir_);
  GenerateReportRequest req = Request("check_many", "pdf");
  req.IncludeTextDetails = true;
  req.Results.clear();
  std::string sentence;
  for (int k = 0; k < 20; ++k) sentence += "投标人应当按照招标文件要求编制投标文件。";
  for (int pair = 0; pair < 6; ++pair) {
    ComparisonResult r = Pair("doc_" + std::to_string(pair), "doc_" + std::to_string(pair + 10), 0.9);
    for (int para = 0; para < 16; ++para) {
      const std::string mark = "第" + std::to_string(pair) + "对第" + std::to_string(para) + "段";
      r.ParagraphMatches.push_back(testing::Block(mark + sentence, mark + sentence + "另加", 0.9, 0.9));
    }
    req.Results.push_back(std::move(r));
  }
  auto path = service_->GenerateReport(req);
  ASSERT_OK(path);
  const std::string info = dir_ + "/info.txt", text = dir_ + "/report.txt";
  ASSERT_EQ(RunTool({"pdfinfo", *path}, info), 0);
  const std::string props = common::ReadFile(info).value_or("");
  EXPECT_NE(props.find("Skia/PDF"), std::string::npos) << props;
  EXPECT_NE(props.find("Tagged:          no"), std::string::npos) << props;
  ASSERT_EQ(RunTool({"pdftotext", *path, text}), 0);
  const std::string printed = common::ReadFile(text).value_or("");
  for (int pair = 0; pair < 6; ++pair) {
    const std::string last = "第" + std::to_string(pair) + "对第15段";
    EXPECT_NE(printed.find(last), std::string::npos) << last;
  }

  // The last two pairs printed a pair per part: the joined file is still the browser's, the
  // pairs follow each other, and what both parts embed stands in it once.
  ReportResults lastTwo;
  for (std::size_t i = req.Results.size() - 2; i < req.Results.size(); ++i) lastTwo.push_back(req.Results[i]);
  req.Results = lastTwo;
  service_->SetPdfPartBytes(1);
  auto parted = service_->GenerateReport(req);
  ASSERT_OK(parted);
  ASSERT_EQ(RunTool({"pdfinfo", *parted}, info), 0);
  const std::string partedProps = common::ReadFile(info).value_or("");
  EXPECT_NE(partedProps.find("Skia/PDF"), std::string::npos) << partedProps;
  // Each part embedded the fonts it printed with; the joined report holds each program once.
  const std::map<std::string, int> programs = FontProgramCopies(*parted);
  EXPECT_FALSE(programs.empty());
  for (const auto& [program, copies] : programs) EXPECT_EQ(copies, 1) << program.size() << " bytes";
  ASSERT_EQ(RunTool({"pdftotext", *parted, text}), 0);
  const std::string partedText = common::ReadFile(text).value_or("");
  const std::size_t fourth = partedText.find("第4对第0段"), last = partedText.find("第5对第15段");
  ASSERT_NE(fourth, std::string::npos);
  ASSERT_NE(last, std::string::npos);
  EXPECT_LT(fourth, last);
}

// The size of each page of a PDF in points, and the program that wrote it.
struct PrintedPdf {
  std::vector<std::pair<double, double>> pages;
  std::string producer;
};

PrintedPdf ReadPrinted(const std::string& path) {
  PrintedPdf out;
  auto file = parser::pdf::PdfFile::Open(path);
  if (!file) return out;
  for (QPDFPageObjectHelper& page : (*file)->pages()) {
    const QPDFObjectHandle::Rectangle box = page.getMediaBox().getArrayAsRectangle();
    out.pages.emplace_back(box.urx - box.llx, box.ury - box.lly);
  }
  if (auto info = (*file)->Info()) out.producer = info->Producer;
  return out;
}

// A data folder of 150 characters put the browser's singleton socket past the 107 bytes a socket
// path may have, so every PDF report fell back to LibreOffice; and the browser printed on US
// Letter. Now the browser prints, whole pages and pages in parts, and both printers print A4.
TEST_F(ReportServiceTest, RealPrintersPrintA4FromALongDataFolder) {
  const std::string chromium = detectChromiumPath(), soffice = detectLibreOfficePath();
  if (chromium.empty() || soffice.empty()) GTEST_SKIP() << "Chromium or LibreOffice missing";
  const std::string dataDir = dir_ + "/" + std::string(149 - dir_.size(), 'd');
  ASSERT_EQ(dataDir.size(), 150u);
  ASSERT_TRUE(std::filesystem::create_directories(dataDir));
  common::LinuxEnv env;
  ASSERT_OK(ClaimScratchFolder(dataDir, env));
  struct Release {
    ~Release() { ReleaseScratchFolder(); }
  } release;

  GenerateReportRequest req = Request("check_a4", "pdf");
  req.Results.clear();
  for (ComparisonResult r : {Pair("doc_1", "doc_2", 0.7), Pair("doc_3", "doc_4", 0.9)}) {
    r.ParagraphMatches = {testing::Block("投标人应当按照招标文件要求编制", "投标人应按招标文件的要求编制", 0.8, 0.8)};
    req.Results.push_back(std::move(r));
  }
  struct Case {
    const char* name;
    std::string browser;
    std::size_t partBytes;
    const char* producer;
  };
  const Case cases[] = {
      {"browser, whole page", chromium, std::size_t{2} << 20, "Skia/PDF"},
      {"browser, a part a pair", chromium, 1, "Skia/PDF"},
      {"LibreOffice", "", std::size_t{2} << 20, "LibreOffice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto removals = std::make_shared<DelayedRemover>(env);
    // A real browser's start alone can take a minute on a busy machine.
    ConverterTiming timing;
    timing.timeout = std::chrono::minutes(5);
    auto service = NewReportService(
        env, dataDir + "/reports", nullptr,
        NewReportPdfConverter(std::make_unique<HtmlConverter>(env, removals, soffice, timing, c.browser)));
    service->SetPdfPartBytes(c.partBytes);
    auto path = service->GenerateReport(req);
    ASSERT_OK(path);
    const PrintedPdf printed = ReadPrinted(*path);
    EXPECT_THAT(printed.producer, ::testing::HasSubstr(c.producer));
    ASSERT_FALSE(printed.pages.empty());
    for (const auto& [width, height] : printed.pages) {
      EXPECT_NEAR(width, 595, 1.5);
      EXPECT_NEAR(height, 842, 1.5);
    }
    service.reset();
    removals->Drain();
  }
}

}  // namespace
}  // namespace veltrane::service
