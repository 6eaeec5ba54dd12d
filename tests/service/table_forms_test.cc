// One price list as bidders send it: a sheet of an XLSX workbook, a table of a Word or WPS
// DOCX, and the PDF LibreOffice prints from the DOCX. Read by the real readers and compared by
// the text check, the list must align across forms as well as two copies in one form do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "algorithm/numeric/extractor.h"
#include "check/text_check_engine.h"
#include "common/utf8.h"
#include "parser/docx_parser.h"
#include "parser/pdf/pdf_parser.h"
#include "parser/xlsx_parser.h"
#include "service/convert/html_converter.h"
#include "testing/docx_builder.h"
#include "testing/result_matchers.h"
#include "testing/scratch_dir.h"
#include "testing/text.h"
#include "testing/zip_builder.h"

namespace veltrane::service {
namespace {

namespace pt = veltrane::testing;

using Rows = std::vector<std::vector<std::string>>;

// Goods, specifications and sums as a price list gives them; the sums are stored as a
// spreadsheet stores them, so that the cells read alike in every form.
const Rows kPrices = {
    {"序号", "货物名称", "规格型号", "单位", "数量", "单价（元）", "合价（元）", "备注"},
    {"1", "LED路灯", "LD-120W 6米灯杆", "套", "120", "1580.5", "189660", "含安装调试"},
    {"2", "智能单灯控制器", "KZ-8 NB-IoT", "个", "120", "365", "43800", "含平台接入"},
    {"3", "集中控制箱", "JK-4 户外防水型", "台", "6", "8650", "51900", "含防雷模块"},
    {"4", "铠装电力电缆", "YJV22-4×25", "米", "1500", "86.2", "129300", "含敷设"},
    {"5", "热镀锌钢管", "DN50 壁厚3.5", "米", "1500", "42.8", "64200", "穿线保护"},
    {"6", "灯杆基础", "C25混凝土 600×600", "座", "120", "760", "91200", "含开挖回填"},
    {"7", "接地装置", "L50×5角钢 2.5米", "组", "120", "210", "25200", "接地电阻≤4Ω"},
    {"8", "检修井", "砖砌 700×700", "座", "40", "980", "39200", "含井盖"},
    {"9", "监控平台软件", "V3.2 标准版", "套", "1", "68000", "68000", "三年升级服务"},
    {"10", "安装调试费", "", "项", "1", "45000", "45000", "含旧灯拆除"},
};
const std::vector<int> kWidths = {600, 1500, 1900, 600, 800, 1100, 1100, 1200};

// A list of clauses whose numbers stand right beside a page number, and a date written with
// blanks, as a response table gives them.
const Rows kClauses = {
    {"页码", "条款号", "响应内容"},
    {"22", "12.3.2.2.", "设备安装与调试要求完全响应"},
    {"23", "6.4. pbuilder", "构建环境与依赖说明完全响应"},
    {"24", "7.1.", "售后服务承诺"},
};
const char* kDated = "投标日期：2024 年 8 月 26 日";

std::string Title(const std::string& text) {
  return "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// The cells of the list with their white space taken out, in reading order.
std::string ListCharacters() {
  std::string out;
  for (const auto& row : kPrices) {
    for (const auto& cell : row) out += pt::WithoutSpace(cell);
  }
  return out;
}

class TableForms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<pt::ScratchDir>("tables");
    const std::string& d = dir_->path();
    pt::WriteZip(d + "/list.xlsx", pt::XlsxWorkbook("报价明细表", kPrices));
    pt::WriteZip(d + "/copy.xlsx", pt::XlsxWorkbook("分项报价", kPrices));
    pt::WriteZip(d + "/word.docx", pt::MinimalDocx(Title("分项报价明细表") + pt::WordTable(kPrices, kWidths) +
                                                   "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
                                                   "<w:pgMar w:top=\"1440\" w:right=\"1000\" w:bottom=\"1440\" "
                                                   "w:left=\"1000\"/></w:sectPr>"));
    pt::WriteZip(d + "/wps.docx", pt::MinimalDocx(Title("报价一览") + pt::WordTable(kPrices, kWidths, true)));
    pt::WriteZip(d + "/clauses.docx", pt::MinimalDocx(Title("技术条款响应表") + pt::WordTable(kClauses, {700, 1400, 2600}) +
                                                      Title(kDated)));
    if (detectLibreOfficePath().empty()) return;
    const std::string cmd = "cd '" + d + "' && '" + detectLibreOfficePath() + "' -env:UserInstallation=file://" + d +
                            "/profile --headless --convert-to pdf word.docx clauses.docx >/dev/null 2>&1 && '" +
                            detectLibreOfficePath() + "' -env:UserInstallation=file://" + d +
                            "/profile --headless --convert-to docx --outdir saved word.docx >/dev/null 2>&1";
    (void)std::system(cmd.c_str());
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static document::Document Read(const std::string& name) {
    const std::string path = *dir_ / name;
    const parser::ParseOptions opts{true, true, 0, 0};
    common::Result<document::Document> doc = common::Fail("unknown form");
    if (name.ends_with(".xlsx")) doc = parser::NewXLSXParser(common::SystemClock()).Parse(path);
    if (name.ends_with(".docx")) doc = parser::NewDocxParser(opts, common::SystemClock()).Parse(path);
    if (name.ends_with(".pdf")) doc = parser::PDFParser(opts, common::SystemClock()).Parse(path);
    EXPECT_OK(doc) << name;
    return doc.value_or(document::Document{});
  }

  // The characters of the list that the text check finds shared, white space not counted.
  static std::size_t Aligned(const std::string& a, const std::string& b) {
    const check::TextCheckEngine engine(check::DefaultTextCheckConfig());
    const auto result = engine.Check(Read(a), Read(b));
    std::size_t n = 0;
    for (const auto& block : result.MatchBlocks) n += common::RuneCount(pt::WithoutSpace(block.LeftText));
    return n;
  }

  static bool HaveLibreOfficeForms() {
    return pt::Exists(*dir_ / "word.pdf") && pt::Exists(*dir_ / "clauses.pdf") && pt::Exists(*dir_ / "saved/word.docx");
  }

  // The text's lines without their white space, blank ones left out.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t nl = text.find('\n', start);
      if (nl == std::string::npos) nl = text.size();
      const std::string line = pt::WithoutSpace(std::string_view(text).substr(start, nl - start));
      if (!line.empty()) out.push_back(line);
      start = nl + 1;
    }
    return out;
  }

  static std::unique_ptr<pt::ScratchDir> dir_;
};

std::unique_ptr<pt::ScratchDir> TableForms::dir_;

TEST_F(TableForms, APriceListAlignsAcrossFormsAsWellAsWithinOne) {
  const std::size_t list = common::RuneCount(ListCharacters());
  const std::size_t within = Aligned("wps.docx", "word.docx");
  EXPECT_GE(within, list * 9 / 10);
  struct Case {
    const char* left;
    const char* right;
    bool libreoffice;
  };
  for (const Case& c : {Case{"list.xlsx", "copy.xlsx", false}, Case{"list.xlsx", "word.docx", false},
                        Case{"list.xlsx", "wps.docx", false}, Case{"list.xlsx", "saved/word.docx", true},
                        Case{"list.xlsx", "word.pdf", true}, Case{"word.pdf", "wps.docx", true}}) {
    if (c.libreoffice && !HaveLibreOfficeForms()) continue;
    const std::size_t across = Aligned(c.left, c.right);
    EXPECT_GE(across * 100, within * 95) << c.left << " against " << c.right << ": " << across << " of " << within;
  }
}

// LibreOffice prints the tables with their cells wrapped in narrow columns and draws the
// columns side by side: the PDF's text gives the cells one a line, row by row, as the DOCX does.
TEST_F(TableForms, APdfTableReadsCellByCellAsItsDocx) {
  if (!HaveLibreOfficeForms()) GTEST_SKIP() << "LibreOffice is not installed";
  for (const char* name : {"word", "clauses"}) {
    const auto docx = Read(std::string(name) + ".docx");
    const auto pdf = Read(std::string(name) + ".pdf");
    EXPECT_EQ(Lines(pdf.Content), Lines(docx.Content)) << name << ":\n" << pdf.Content;
  }
}

// A page number cell beside a clause number makes no date, and a date written with blanks is one.
TEST_F(TableForms, PdfCellsAndSpacedDatesGiveTheirOwnFigures) {
  if (!HaveLibreOfficeForms()) GTEST_SKIP() << "LibreOffice is not installed";
  for (const char* name : {"clauses.docx", "clauses.pdf"}) {
    std::vector<std::string> dates;
    for (const auto& e : algorithm::numeric::Extractor().Extract(Read(name).Content)) {
      if (e.Category == "date") dates.push_back(e.Signature());
    }
    EXPECT_EQ(dates, std::vector<std::string>{"DATE:20240826"}) << name;
  }
}

}  // namespace
}  // namespace veltrane::service
