// Prose that LibreOffice sets in two justified columns, and justified lines whose few words
// stand far apart: the PDF reader reads them as the paragraphs of their DOCX, not as tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "parser/docx_parser.h"
#include "parser/pdf/pdf_parser.h"
#include "testing/commands.h"
#include "testing/docx_builder.h"
#include "testing/scratch_dir.h"
#include "testing/text.h"
#include "testing/zip_builder.h"

namespace veltrane::parser {
namespace {

namespace t = veltrane::testing;

// Justified paragraphs of a bid's technical part.
const std::vector<std::string> kProse = {
    "本项目采用分布式架构，系统由数据采集层、传输层、平台层和应用层组成，各层之间通过标准接口通信，"
    "保证系统的可扩展性和可维护性。数据采集层负责现场设备的数据采集与预处理，支持多种工业协议的接入"
    "。",
    "传输层采用光纤环网与无线专网相结合的方式，关键链路双路由冗余，单点故障不影响整体运行。"
    "平台层提供数据存储、计算分析和服务管理功能，采用容器化部署，支持按需弹性扩容。",
    "应用层面向运维管理人员提供监控、告警、报表和移动巡检等功能，界面简洁，操作便捷，"
    "并提供开放的应用接口供第三方系统调用，满足招标文件的全部技术要求。",
    "我公司承诺在合同签订后按进度计划完成设备供货、安装调试和系统联调，并组织用户培训，"
    "培训内容包括系统操作、日常维护和常见故障处理，确保用户能够独立完成系统的日常运维工作。",
};

// A paragraph whose long Latin names leave a few words on each justified line.
const std::string kWide =
    "Interfaces: OPC-UA-Gateway-Redundant Modbus-TCP-Master-Slave-Bridge "
    "IEC-60870-5-104-Telecontrol "
    "DNP3-Outstation-Secure-Authentication MQTT-Sparkplug-B-Edge-of-Network "
    "BACnet-IP-Building-Automation "
    "PROFINET-IO-Controller-Device EtherNet-IP-Adapter-Scanner-Class1 are supported by the "
    "platform.";

std::string Justified(const std::string& text) {
  return "<w:p><w:pPr><w:jc w:val=\"both\"/></w:pPr><w:r><w:t xml:space=\"preserve\">" +
         t::XmlEscaped(text) + "</w:t></w:r></w:p>";
}

// A paragraph set off from the text above it.
std::string Closing(const std::string& text) {
  return "<w:p><w:pPr><w:spacing w:before=\"240\"/></w:pPr><w:r><w:t>" + t::XmlEscaped(text) +
         "</w:t></w:r></w:p>";
}

std::string Section(int columns, int left_right_margin) {
  return "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" w:right=\"" +
         std::to_string(left_right_margin) + "\" w:bottom=\"1440\" w:left=\"" +
         std::to_string(left_right_margin) + "\"/><w:cols w:num=\"" + std::to_string(columns) +
         "\" w:space=\"567\"/></w:sectPr>";
}

class PdfColumnsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!t::HaveCommand("soffice")) return;
    dir_ = std::make_unique<t::ScratchDir>("columns");
    std::string prose;
    for (int round = 0; round < 3; ++round) {
      for (const std::string& p : kProse) prose += Justified(p);
    }
    // The columns' section ends with a continuous break, so the writer balances its columns.
    const std::string columns_end =
        "<w:p><w:pPr><w:sectPr><w:type w:val=\"continuous\"/><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
        "<w:pgMar w:top=\"1440\" w:right=\"1134\" w:bottom=\"1440\" w:left=\"1134\"/>"
        "<w:cols w:num=\"2\" w:space=\"567\"/></w:sectPr></w:pPr></w:p>";
    t::WriteZip(
        dir_->File("columns.docx"),
        t::MinimalDocx(prose + columns_end + Closing("以上为技术方案。") +
                       "<w:sectPr><w:type w:val=\"continuous\"/>" + Section(1, 1134).substr(10)));
    t::WriteZip(dir_->File("wide.docx"),
                t::MinimalDocx(Justified(kWide) + Justified(kProse[0]) + Section(1, 3400)));
    int status = -1;
    t::RunCommand("cd '" + dir_->path() + "' && soffice -env:UserInstallation=file://" +
                      dir_->path() +
                      "/profile --headless --convert-to pdf columns.docx wide.docx >/dev/null 2>&1",
                  &status);
  }
  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "LibreOffice is not installed";
  }

  static std::vector<std::string> Paragraphs(const std::string& name) {
    const ParseOptions opts{false, false, 0, 0};
    auto doc = name.ends_with(".pdf") ? PDFParser(opts, common::SystemClock()).Parse(dir_->File(name))
                                      : NewDocxParser(opts, common::SystemClock()).Parse(dir_->File(name));
    EXPECT_TRUE(doc) << name;
    std::vector<std::string> out;
    if (!doc) return out;
    std::size_t at = 0;
    const std::string& text = doc->Content;
    while (at <= text.size()) {
      std::size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      const std::string line = t::WithoutSpace(std::string_view(text).substr(at, nl - at));
      if (!line.empty()) out.push_back(line);
      at = nl + 1;
    }
    return out;
  }

  static std::unique_ptr<t::ScratchDir> dir_;
};

std::unique_ptr<t::ScratchDir> PdfColumnsTest::dir_;

// Read row by row, as a table, the two columns' lines would interleave and none would join.
TEST_F(PdfColumnsTest, TwoColumnsReadColumnAfterColumnAsTheirParagraphs) {
  ASSERT_TRUE(t::Exists(dir_->File("columns.pdf")));
  const std::vector<std::string> pdf = Paragraphs("columns.pdf"), docx = Paragraphs("columns.docx");
  std::string pdf_text, docx_text;
  for (const std::string& p : pdf) pdf_text += p;
  for (const std::string& p : docx) docx_text += p;
  EXPECT_EQ(pdf_text, docx_text);
  // A line that ends a sentence may end a paragraph; no paragraph stops in the middle of one.
  for (const std::string& p : pdf) EXPECT_TRUE(p.ends_with("。")) << p;
}

TEST_F(PdfColumnsTest, JustifiedLinesWithWideGapsStayOneParagraph) {
  ASSERT_TRUE(t::Exists(dir_->File("wide.pdf")));
  EXPECT_EQ(Paragraphs("wide.pdf"), Paragraphs("wide.docx"));
}

}  // namespace
}  // namespace veltrane::parser
