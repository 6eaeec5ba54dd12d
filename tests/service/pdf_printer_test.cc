// PDF printing with a fake browser and a fake soffice.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/file_url.h"
#include "service/convert/delayed_removal.h"
#include "service/convert/html_converter.h"
#include "fake_tools.h"
#include "test_support.h"

namespace veltrane::service {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A browser that logs its arguments; $pdf is the --print-to-pdf path.
std::string FakeBrowser(const std::string& path, const std::string& log, const std::string& body) {
  WriteText(path,
            "#!/bin/sh\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log + "'; done\n"
            "echo --- >> '" + log + "'\n"
            "for a in \"$@\"; do case \"$a\" in --print-to-pdf=*) pdf=\"${a#--print-to-pdf=}\";; esac; done\n" +
                body + "\n",
            true);
  return path;
}

class PdfPrinterTest : public ::testing::Test {
 protected:
  PdfPrinterTest() : tmp_override_(tmp_ / "sys tmp") {
    fs::create_directories(tmp_ / "sys tmp");
    WriteText(page_, "<html><body><p>Report</p></body></html>");
  }
  std::string Soffice(const std::string& body) {
    const std::string path = tmp_ / "bin/soffice";
    WriteText(path, FakeSofficeScript(soffice_log_, body), true);
    return path;
  }
  void ExpectTempEmpty() {
    DelayedRemover::Instance().Drain();
    EXPECT_TRUE(fs::is_empty(tmp_ / "sys tmp"));
  }

  ScratchDir tmp_{"pdf"};
  TempDirOverride tmp_override_;
  std::string page_ = tmp_ / "D/report.html";
  std::string browser_log_ = tmp_ / "browser.log", soffice_log_ = tmp_ / "soffice.log";
};

TEST_F(PdfPrinterTest, BrowserPrintsWithTheExpectedArguments) {
  WriteText(tmp_ / "D/report.pdf", "old");
  // The old PDF must be gone before the browser runs.
  const std::string browser =
      FakeBrowser(tmp_ / "bin/msedge", browser_log_, "[ -e \"$pdf\" ] && exit 3; printf '%%PDF-1.4' > \"$pdf\"");
  HtmlConverter conv("", FastTiming(), browser);
  auto r = conv.ConvertToPdf(page_, tmp_ / "D");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, tmp_ / "D/report.pdf");
  EXPECT_EQ(ReadText(*r), "%PDF-1.4");

  const auto runs = LoggedRuns(browser_log_);
  ASSERT_EQ(runs.size(), 1u);
  std::vector<std::string> expected = {"--headless=new", "--disable-gpu", "--disable-extensions",
                                       "--disable-dev-shm-usage", "--disable-pdf-tagging"};
  if (::geteuid() == 0) expected.push_back("--no-sandbox");
  ASSERT_EQ(runs[0].size(), expected.size() + 4);
  EXPECT_EQ(std::vector<std::string>(runs[0].begin(), runs[0].begin() + expected.size()), expected);
  const auto rest = std::vector<std::string>(runs[0].begin() + expected.size(), runs[0].end());
  EXPECT_TRUE(rest[0].starts_with("--user-data-dir=" + tmp_ / "sys tmp/vt_chromium_profile_")) << rest[0];
  EXPECT_EQ(rest[1], "--print-to-pdf=" + tmp_ / "D/report.pdf");
  EXPECT_EQ(rest[2], "--no-pdf-header-footer");
  EXPECT_EQ(rest[3], common::FileURL(page_));
  ExpectTempEmpty();
}

// A fixed time-out killed the print of any report of more than a few pairs.
TEST_F(PdfPrinterTest, BigPageGetsTheLongerTimeout) {
  // A browser slower than the base time-out still prints a page of over 1 MB.
  std::string big = "<html><body>";
  while (big.size() < (std::size_t{1} << 20) + 1000) big += "<p>重复段落的文本</p>";
  WriteText(page_, big + "</body></html>");
  ConverterTiming t = FastTiming();
  t.timeout = 200ms;
  t.print_time_per_mb = 20s;
  HtmlConverter conv("", t, FakeBrowser(tmp_ / "bin/chromium", browser_log_, "sleep 1; printf '%%PDF-1.4' > \"$pdf\""));
  auto r = conv.ConvertToPdf(page_, tmp_ / "D");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(ReadText(*r), "%PDF-1.4");
  ExpectTempEmpty();
}

TEST_F(PdfPrinterTest, FailingBrowserFallsBackToLibreOffice) {
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"exit 0 without a PDF", "exit 0"},
      {"exit 1", "echo 'Running as root without --no-sandbox is not supported' >&2; exit 1"},
      {"hangs", "sleep 1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(soffice_log_);
    fs::remove(tmp_ / "D/report.pdf");
    // Long enough for a loaded machine to start the fakes, short enough for the hanging one.
    ConverterTiming t = FastTiming();
    t.timeout = 1500ms;
    HtmlConverter conv(Soffice("printf '%%PDF-lo' > \"$out/$stem.pdf\""), t,
                       FakeBrowser(tmp_ / "bin/chrome", browser_log_, c.body));
    auto r = conv.ConvertToPdf(page_, tmp_ / "D");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(ReadText(tmp_ / "D/report.pdf"), "%PDF-lo");
    const auto runs = LoggedRuns(soffice_log_);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][4], "pdf");
    EXPECT_EQ(runs[0].back(), page_);
  }
  ExpectTempEmpty();
}

TEST_F(PdfPrinterTest, ChromiumErrorsNameTheCause) {
  ConverterTiming t = FastTiming();
  t.timeout = 1500ms;
  HtmlConverter conv("", t);
  struct Case {
    std::string body, message;
  };
  const Case cases[] = {
      {"sleep 1000", "Chromium转换超时(1.5s): signal: killed"},
      {"echo '  bad flag  ' >&2; exit 1", "Chromium转换失败: exit status 1 (stderr: bad flag)"},
      {"echo " + std::string(300, 'x') + "; exit 2",
       "Chromium转换失败: exit status 2 (stderr: " + std::string(200, 'x') + "...(truncated))"},
      {"touch \"$(dirname \"$pdf\")/other.txt\"", "Chromium未生成PDF输出文件, 目录内容: [other.txt report.html]"},
  };
  for (const auto& c : cases) {
    auto r = conv.convertToPdfByChromium(page_, tmp_ / "D", FakeBrowser(tmp_ / "bin/chromium", browser_log_, c.body));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  ExpectTempEmpty();
}

TEST_F(PdfPrinterTest, NonAsciiPagesArePrintedFromAPrivateCopy) {
  const std::string page = tmp_ / "报告/report.html";
  WriteText(page, "<p>报告</p>");
  HtmlConverter conv("", FastTiming(),
                     FakeBrowser(tmp_ / "bin/msedge", browser_log_, "printf P > \"$pdf\""));
  auto r = conv.ConvertToPdf(page, tmp_ / "输出");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, tmp_ / "输出/report.pdf");
  EXPECT_EQ(ReadText(*r), "P");
  const auto runs = LoggedRuns(browser_log_);
  ASSERT_EQ(runs.size(), 1u);
  const std::string url = runs[0].back();
  EXPECT_TRUE(url.starts_with(common::FileURL(tmp_ / "sys tmp/vt_chromium_pdf_"))) << url;
  for (const auto& a : runs[0]) EXPECT_FALSE(containsNonASCII(a)) << a;
  ExpectTempEmpty();

  HtmlConverter lo(Soffice("printf L > \"$out/$stem.pdf\""), FastTiming(), "");
  r = lo.ConvertToPdf(page, tmp_ / "输出2");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(ReadText(tmp_ / "输出2/report.pdf"), "L");
  const auto lo_runs = LoggedRuns(soffice_log_);
  ASSERT_EQ(lo_runs.size(), 1u);
  for (const auto& a : lo_runs[0]) EXPECT_FALSE(containsNonASCII(a)) << a;
  ExpectTempEmpty();
}

TEST_F(PdfPrinterTest, LibreOfficeBranchRetriesOnceAndReportsMissingOutput) {
  HtmlConverter fails(Soffice("exit 5"), FastTiming(), "");
  auto r = fails.ConvertToPdf(page_, tmp_ / "D");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "LibreOffice PDF转换失败(重试2次): LibreOffice转换失败: exit status 5, detail: (无输出，可能是LibreOffice实例冲突)");
  EXPECT_EQ(LoggedRuns(soffice_log_).size(), 2u);

  HtmlConverter silent(Soffice("exit 0"), FastTiming(), "");
  r = silent.ConvertToPdf(page_, tmp_ / "D");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "LibreOffice未生成PDF输出文件: 期望 report.pdf, 目录内容: [report.html]");
  ExpectTempEmpty();
}

}  // namespace
}  // namespace veltrane::service
