#include "service/report_html.h"

#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cmath>
#include <functional>

#include "common/file_util.h"
#include "report_test_util.h"
#include "service/report_html_writer.h"

namespace veltrane::service {
namespace {

using testing::Pair;

// The parsed page, walked as a tree.
class Page {
 public:
  explicit Page(const std::string& html)
      : doc_(htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                            HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET)) {}
  ~Page() { xmlFreeDoc(doc_); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  void Each(const std::function<void(xmlNode*)>& fn) const { Walk(xmlDocGetRootElement(doc_), fn); }
  int Count(std::string_view tag) const {
    int n = 0;
    Each([&](xmlNode* node) { n += node->type == XML_ELEMENT_NODE && Name(node) == tag; });
    return n;
  }
  std::vector<xmlNode*> WithClass(std::string_view cls) const {
    std::vector<xmlNode*> out;
    Each([&](xmlNode* node) {
      if (node->type == XML_ELEMENT_NODE && Attr(node, "class") == cls) out.push_back(node);
    });
    return out;
  }
  // Every attribute name in the page.
  std::vector<std::string> AttributeNames() const {
    std::vector<std::string> out;
    Each([&](xmlNode* node) {
      for (xmlAttr* a = node->properties; a != nullptr; a = a->next) out.push_back(reinterpret_cast<const char*>(a->name));
    });
    return out;
  }
  std::string AllText() const {
    std::string out;
    Each([&](xmlNode* node) {
      if (node->type == XML_TEXT_NODE && node->content) out += reinterpret_cast<const char*>(node->content);
    });
    return out;
  }

  static std::string Name(xmlNode* n) { return reinterpret_cast<const char*>(n->name); }
  static std::string Attr(xmlNode* n, const char* name) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
    if (v == nullptr) return "";
    std::string s = reinterpret_cast<const char*>(v);
    xmlFree(v);
    return s;
  }
  static std::string Text(xmlNode* n) {
    xmlChar* v = xmlNodeGetContent(n);
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
  }

 private:
  static void Walk(xmlNode* node, const std::function<void(xmlNode*)>& fn) {
    for (; node != nullptr; node = node->next) {
      fn(node);
      Walk(node->children, fn);
    }
  }
  xmlDoc* doc_;
};

std::string Render(const ReportData& d) {
  auto html = renderReportHTML(d);
  EXPECT_TRUE(html.has_value());
  return html ? *html : std::string();
}

TEST(ReportHtmlTest, NumberFormsAndColours) {
  struct Sim {
    double x;
    const char* colour;
  } sims[] = {{0, "rgb(82, 196, 26)"},   {0.5, "rgb(250, 140, 22)"}, {0.8, "rgb(247, 76, 35)"},
              {1, "rgb(245, 34, 45)"},   {-3, "rgb(82, 196, 26)"},   {7, "rgb(245, 34, 45)"},
              {std::nan(""), "rgb(82, 196, 26)"}};
  for (const Sim& s : sims) EXPECT_EQ(simColor(s.x).value(), s.colour) << s.x;
  EXPECT_EQ(percent1(0.856), "85.6%");
  EXPECT_EQ(percent0(0.856), "86%");
  EXPECT_EQ(cssWidthPercent(mul100(0.856)).value(), "width: 86%");
  EXPECT_EQ(pct(1, 3), 100.0 / 3);
  EXPECT_EQ(pct(5, 0), 0);
  EXPECT_EQ(numCatLabel("count"), "数量/人员");
  EXPECT_EQ(numCatLabel("other"), "other");
  EXPECT_EQ(formatCoverDate(common::Time::FromUnix(1704164645, 0, 8 * 3600)), "2024年1月2日 11:04:05");
}

TEST(ReportHtmlTest, DataUrlCheck) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {{"data:image/png;base64,iVBORw0KGgo=", true}, {"data:image/jpeg;base64,/9j/4A+=", true},
               {"data:image/svg+xml;base64,PHN2Zz4=", false}, {"javascript:alert(1)", false},
               {"data:image/png;base64,AA\" onerror=\"x", false}, {"", false}};
  for (const Case& c : cases) {
    SafeDataUrl u = SafeDataUrl::Check(c.url);
    EXPECT_EQ(u.accepted(), c.ok) << c.url;
    EXPECT_EQ(u.value(), c.ok ? c.url : "#ZgotmplZ");
  }
}

TEST(ReportHtmlTest, EmptyReport) {
  ReportData d;
  d.ProjectName = "项目甲";
  d.ReportID = "rpt_1";
  d.GeneratedAt = common::Time::FromUnix(1704164645, 0, 8 * 3600);
  d.Statistics.MinSimilarity = 1;
  std::string html = Render(d);
  Page page(html);
  std::string text = page.AllText();
  for (const char* want : {"查重报告 - 项目甲", "文档查重报告", "报告编号: rpt_1", "生成时间: 2024年1月2日 11:04:05",
                           "项目概览", "结果总览", "暂无比对结果", "2024-01-02 11:04:05", "点击任意处或按 Esc 关闭"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want;
  }
  EXPECT_EQ(text.find("比对结果汇总"), std::string::npos);
  EXPECT_EQ(text.find("比对结果明细"), std::string::npos);
  EXPECT_TRUE(page.WithClass("bars").empty());
  EXPECT_EQ(page.Count("script"), 1);
}

ReportData OnePairReport(bool metadata) {
  GenerateReportRequest req;
  ComparisonResult r = Pair("a", "b", 0.856);
  r.TextSimilarity = 0.7;
  r.ParagraphMatches = {testing::Block("第一段ab", "第一段ac", 0.9, 0.9)};
  r.ParagraphMatches[0].LeftParagraphIdx = 3;
  r.ParagraphMatches[0].RightParagraphIdx = 4;
  r.ParagraphMatches[0].RightPage = 2;
  r.ImageMatches = {{"a", "i1", 1, "png", "b", "i2", 2, "png", 3, 0.8}};
  r.TotalImageMatches = 1;
  if (metadata) {
    r.MetadataResult = std::make_shared<check::MetadataCheckResult>();
    r.MetadataResult->Matches.push_back({"Author", std::string("x"), std::string("x"), true, 1, 0.2, ""});
    r.MetaSimilarity = 0.4;
  }
  req.Results = {r};
  req.IncludeTextDetails = req.IncludeImageDetails = req.IncludeMetadataDetails = true;
  return prepareReportData(req, "");
}

TEST(ReportHtmlTest, PairSectionsAndNumberForms) {
  ReportData d = OnePairReport(false);
  Page page(Render(d));
  std::string text = page.AllText();
  EXPECT_NE(text.find("85.6%"), std::string::npos);
  EXPECT_NE(text.find("比对结果汇总"), std::string::npos);
  EXPECT_NE(text.find("重复段落 #1"), std::string::npos);
  // Page 0 shows the paragraph index only.
  EXPECT_NE(text.find("左文档段落3"), std::string::npos);
  EXPECT_EQ(text.find("左文档段落3 P"), std::string::npos);
  EXPECT_NE(text.find("右文档段落4 P2"), std::string::npos);
  EXPECT_NE(text.find("(1对重复图片)"), std::string::npos);

  // The overall bar is 86 % wide and coloured by simColor(0.856).
  bool bar = false;
  for (xmlNode* n : page.WithClass("fill")) {
    if (Page::Attr(n, "style") == "width: 86%; background: #e74c3c") bar = true;
  }
  EXPECT_TRUE(bar);
  // Risk bars: one pair, high risk, and none narrower than 40 px.
  auto bars = page.WithClass("bar");
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(Page::Attr(bars[0], "style"), "width: 100%; background: #e74c3c; min-width: 40px");
  EXPECT_EQ(Page::Text(bars[0]), "1对");
  EXPECT_EQ(Page::Attr(bars[1], "style"), "width: 0%; background: #f39c12; min-width: 40px");

  // No pictures were had: two placeholders and still the similarity tag.
  EXPECT_EQ(page.WithClass("no-image").size(), 2u);
  auto tags = page.WithClass("sim-tag");
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(Page::Text(tags[0]), "80.0%");
  EXPECT_EQ(Page::Attr(tags[0], "style"), "background: rgb(247, 76, 35)");

  // The highlighted spans are elements.
  EXPECT_EQ(page.WithClass("hl-left-only").size(), 1u);
  EXPECT_EQ(page.WithClass("hl-right-only").size(), 1u);

  // Property check absent from every result: none of its parts.
  for (const char* absent : {"属性相似度", "重复属性", "属性异常对数", "属性查重结果"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
  Page with_meta(Render(OnePairReport(true)));
  std::string meta_text = with_meta.AllText();
  for (const char* present : {"属性相似度", "重复属性", "属性异常对数", "属性查重结果", "作者"}) {
    EXPECT_NE(meta_text.find(present), std::string::npos) << present;
  }
}

TEST(ReportHtmlTest, OutsideTextCannotInjectMarkup) {
  const std::string evil = "<script>alert(1)</script><img src=x onerror=1>\"'javascript:alert(2)";
  GenerateReportRequest req;
  req.ProjectName = evil;
  req.ProjectDescription = evil;
  req.CheckMode = evil;
  ComparisonResult r = Pair("a", "b", 0.9);
  r.LeftDocName = evil;
  r.RightDocName = evil;
  r.MatchedAttributes = {evil};
  r.ParagraphMatches = {testing::Block(evil, evil + "x", 0.9, 0.9, true)};
  r.ParagraphMatches[0].BiddingMatchedDocNames = {evil};
  r.ParagraphMatches[0].BiddingMatchedText = evil;
  r.ParagraphMatches[0].BiddingCoverageRatio = 0.5;
  r.NumericMatches = {{evil, "amount\" onmouseover=\"x", 1, evil, evil, 0, 0, 1, 1, 0, 0, "", ""}};
  r.MetadataResult = std::make_shared<check::MetadataCheckResult>();
  r.MetadataResult->Matches.push_back({evil, evil, evil, true, 1, 0.2, evil});
  const std::string png = "data:image/png;base64,iVBORw0KGgo=";
  req.Results = {r};
  req.IncludeTextDetails = req.IncludeMetadataDetails = req.IncludeImageDetails = true;
  ReportData d = prepareReportData(req, "");
  d.Results[0].ImageMatches = {ImageMatchDetail{1, 2, 0.9, 0, png, "javascript:alert(3)", png, png, "png", "png", 1, 1, 1, 1}};

  std::string html = Render(d);
  Page page(html);
  EXPECT_EQ(page.Count("script"), 1);
  // The only pictures are the one thumbnail; the right side's bad URL shows no picture.
  ASSERT_EQ(page.Count("img"), 2);  // the thumbnail and the viewer's own image
  int seen = 0;
  page.Each([&](xmlNode* n) {
    if (n->type == XML_ELEMENT_NODE && Page::Name(n) == "img" && !Page::Attr(n, "src").empty()) {
      EXPECT_EQ(Page::Attr(n, "src"), png);
      EXPECT_EQ(Page::Attr(n, "data-original"), png);
      ++seen;
    }
  });
  EXPECT_EQ(seen, 1);
  for (const std::string& name : page.AttributeNames()) {
    EXPECT_FALSE(name.starts_with("on")) << name;
  }
  EXPECT_EQ(html.find("javascript:alert(3)"), std::string::npos);
  // The texts stand as text, the category inside its class attribute.
  std::string text = page.AllText();
  EXPECT_NE(text.find(evil), std::string::npos);
  bool category = false;
  page.Each([&](xmlNode* n) {
    if (n->type == XML_ELEMENT_NODE && Page::Attr(n, "class") == "num-cat num-cat-amount\" onmouseover=\"x") category = true;
  });
  EXPECT_TRUE(category);
  EXPECT_EQ(page.WithClass("hl-right-only").size(), 1u);
}

class ReportHtmlFileTest : public testing::ReportTempDirTest {};

TEST_F(ReportHtmlFileTest, WritesTheFileAndReportsCreationFailures) {
  ReportData d;
  std::string path = dir_ + "/r.html";
  ASSERT_TRUE(common::WriteFile(path, std::string(100000, 'x')).has_value());
  ASSERT_TRUE(generateHTMLReport(d, path).has_value());
  auto body = common::ReadFile(path);
  ASSERT_TRUE(body.has_value());
  EXPECT_TRUE(body->starts_with("<!DOCTYPE html>"));
  EXPECT_EQ(body->find("xxxx"), std::string::npos);
  auto missing = generateHTMLReport(d, dir_ + "/no/such/r.html");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(common::ErrorCode::kNotFound));
}

}  // namespace
}  // namespace veltrane::service
