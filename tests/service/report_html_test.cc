/*
 * Reads finished report pages back as a tree and checks what a reader would get. Requests and
 * records made here go through prepareReportData and the renderer, and Page then looks up texts,
 * classes and attributes in the result. The same record can be drawn in two forms: the printed
 * page has all details in place, while the interactive one may hold a pair's details as JSON in
 * script elements, from which the page builds them when needed. The largest fixtures at the end
 * feed a test that writes pages for a browser and is skipped unless an environment variable names
 * a folder.
 */
#include "service/report/report_html.h"
#include "service/report/report_thumbnails.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "common/file_util.h"
#include "common/utf8.h"
#include "imagecheck/codec/picture.h"
#include "report_test_util.h"
#include "service/report/report_html_writer.h"
#include "service/report/report_service.h"
#include "testing/bid_set.h"
#include "testing/pictures.h"
#include "testing/result_matchers.h"

namespace veltrane::service {
namespace {

using testing::Pair;

// The parsed page, walked as a tree.
class Page {
 public:
  // The encoding is given outright, so the Chinese texts do not depend on what the parser would
  // detect. Parse errors are kept quiet because the parser repairs what it can, and it may not
  // reach for the network. Should no tree come of it, the walk visits nothing and each search
  // comes back empty, so a check that something is absent needs one beside it that something is
  // present.
  explicit Page(const std::string& html)
      : doc_(htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                            HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET)) {}
  ~Page() { xmlFreeDoc(doc_); }
  // The tree belongs to one Page and is freed with it; a copy would free it a second time. Nodes
  // handed out by WithClass point into that tree, so the Page must outlive them.
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Visits nodes in document order, texts and comments as well as elements, which is why the
  // callers test a node's type before they read its name or attributes.
  void Each(const std::function<void(xmlNode*)>& fn) const { Walk(xmlDocGetRootElement(doc_), fn); }
  int Count(std::string_view tag) const {
    int n = 0;
    Each([&](xmlNode* node) { n += node->type == XML_ELEMENT_NODE && Name(node) == tag; });
    return n;
  }
  // Compares the whole attribute, not single class names: an element with two classes is found by
  // both together, as in "badge badge-match", and not by "badge".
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
  // Joins the text nodes with nothing between them, so a phrase is found even when elements split
  // it. The bodies of scripts are held in nodes of another type and do not count as page text.
  std::string AllText() const {
    std::string out;
    Each([&](xmlNode* node) {
      if (node->type == XML_TEXT_NODE && node->content) out += reinterpret_cast<const char*>(node->content);
    });
    return out;
  }

  static std::string Name(xmlNode* n) { return reinterpret_cast<const char*>(n->name); }
  // A missing attribute and an empty one both give an empty string; where the difference matters,
  // as for "open", the test asks xmlHasProp instead. The parser hands out a copy that has to be
  // freed here.
  static std::string Attr(xmlNode* n, const char* name) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
    if (v == nullptr) return "";
    std::string s = reinterpret_cast<const char*>(v);
    xmlFree(v);
    return s;
  }
  // Gathers the text of the node and of all that is inside it; the returned buffer is a copy and
  // is freed here.
  static std::string Text(xmlNode* n) {
    xmlChar* v = xmlNodeGetContent(n);
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
  }

 private:
  // Goes along siblings in the loop and recurses for children, so the stack grows with the nesting
  // of the page and not with its length.
  static void Walk(xmlNode* node, const std::function<void(xmlNode*)>& fn) {
    for (; node != nullptr; node = node->next) {
      fn(node);
      Walk(node->children, fn);
    }
  }
  xmlDoc* doc_;
};

// A failed rendering is recorded and gives an empty page, so the calling test goes on and fails at
// its own checks too.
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
  // The colours run in straight lines between three fixed points at 0, 0.5 and 1, with fractions
  // cut off. At 0.8 the way from the middle to the end is 0.6 done: red 250 - 3 = 247, green 140 -
  // 63.6 = 76, blue 22 + 13.8 = 35. Values outside the range take the nearer end, and a value that
  // is not a number takes the colour of 0.
  for (const Sim& s : sims) EXPECT_EQ(simColor(s.x).value(), s.colour) << s.x;
  EXPECT_EQ(percent1(0.856), "85.6%");
  EXPECT_EQ(percent0(0.856), "86%");
  EXPECT_EQ(cssWidthPercent(mul100(0.856)).value(), "width: 86%");
  EXPECT_EQ(pct(1, 3), 100.0 / 3);
  // A share of nothing is 0 rather than a division by zero.
  EXPECT_EQ(pct(5, 0), 0);
  EXPECT_EQ(numCatLabel("count"), "数量/人员");
  // A category without a label of its own is shown by its raw name, which comes from outside and
  // so has to be escaped where it is written.
  EXPECT_EQ(numCatLabel("other"), "other");
  // 1704164645 is 03:04:05 UTC; the time's own offset of eight hours makes it 11:04:05. Month and
  // day carry no leading zeros on the cover, unlike the 2024-01-02 form elsewhere on the page.
  EXPECT_EQ(formatCoverDate(common::Time::FromUnix(1704164645, 0, 8 * 3600)), "2024年1月2日 11:04:05");
}

TEST(ReportHtmlTest, DataUrlCheck) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {{"data:image/png;base64,iVBORw0KGgo=", true}, {"data:image/jpeg;base64,/9j/4A+=", true},
               {"data:image/svg+xml;base64,PHN2Zz4=", false}, {"javascript:alert(1)", false},
               {"data:image/png;base64,AA\" onerror=\"x", false}, {"", false}};
  // Only base64 PNG and JPEG pass. SVG is refused although it is a picture, since it can carry
  // script, and so is a quote that would end the attribute. A refused URL is replaced by a fixed
  // fragment, so the caller has something to write in either case.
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
  // The minimum of a report without pairs is 1, as calculateExtendedStatistics gives it; the field
  // has to be set by hand because this record does not come from prepareReportData.
  d.Statistics.MinSimilarity = 1;
  std::string html = Render(d);
  Page page(html);
  std::string text = page.AllText();
  // The project name in the title stands between two invisible direction marks, which keep a name
  // written right to left from reordering the words around it. A title can hold no elements, so
  // characters do the work there.
  for (const char* want : {"查重报告 - \u2068项目甲\u2069", "文档查重报告", "报告编号: rpt_1", "生成时间: 2024年1月2日 11:04:05",
                           "项目概览", "结果总览", "暂无比对结果", "2024-01-02 11:04:05", "点击任意处或按 Esc 关闭"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want;
  }
  // Without pairs the headings for the summary and the details go as well; the notice found above
  // stands in their place.
  EXPECT_EQ(text.find("比对结果汇总"), std::string::npos);
  EXPECT_EQ(text.find("比对结果明细"), std::string::npos);
  EXPECT_EQ(text.find("未参与比对的文件"), std::string::npos);
  EXPECT_TRUE(page.WithClass("bars").empty());
  EXPECT_EQ(page.Count("script"), 1);
  EXPECT_EQ(text.find("未逐对比对"), std::string::npos);
  // Pairs recall left out are said beside the count of compared ones.
  d.PairsNotCompared = 13;
  EXPECT_NE(Page(Render(d)).AllText().find("另有 13 对无共同内容，未逐对比对"), std::string::npos);

  // Files the comparison went without are listed with their reasons under the overview.
  // A tender document among them is named as one.
  d.NotCompared = {{.Name = "乙公司.pdf", .Path = "/in/乙公司.pdf", .Reason = "解析PDF失败: 文件已损坏",
                    .Type = document::kDocTypeTender, .Format = "pdf"},
                   {.Name = "丙公司.docx", .Path = "/in/丙公司.docx", .Reason = "保存图片文件失败: 磁盘空间不足",
                    .Type = document::kDocTypeBidding, .Format = "docx"}};
  const std::string listed = Page(Render(d)).AllText();
  // The three positions are compared below to fix the order of the sections: overview, files left
  // out, results.
  const std::size_t overview = listed.find("项目概览"), heading = listed.find("未参与比对的文件"),
                    results = listed.find("结果总览");
  ASSERT_NE(heading, std::string::npos);
  EXPECT_LT(overview, heading);
  EXPECT_LT(heading, results);
  EXPECT_EQ(listed.find("乙公司.pdf（招标文件）"), std::string::npos);
  for (const char* want : {"乙公司.pdf", "解析PDF失败: 文件已损坏", "丙公司.docx（招标文件）", "保存图片文件失败: 磁盘空间不足"}) {
    EXPECT_NE(listed.find(want, heading), std::string::npos) << want;
  }
}

// Makes a report of one pair with a known value for each part of the page. The argument turns the
// property check on or off and adds the property results with it; the details switch stays on in
// both cases, so what the page leaves out depends on the check and not on that switch.
ReportData OnePairReport(bool metadata) {
  GenerateReportRequest req;
  ComparisonResult r = Pair("a", "b", 0.856);
  r.TextSimilarity = 0.7;
  std::vector<check::TextMatchBlock> paragraphs = {testing::Block("第一段ab", "第一段ac", 0.9, 0.9)};
  // Indexes count from 0, so 3 and 4 must read as paragraphs 4 and 5. Only the right page is set,
  // which gives the page one side with a page number and one without.
  paragraphs[0].LeftParagraphIdx = 3;
  paragraphs[0].RightParagraphIdx = 4;
  paragraphs[0].RightPage = 2;
  r.ParagraphMatches = paragraphs;
  r.ImageMatches = {{"a", "i1", 1, "png", "b", "i2", 2, "png", 3, 0.8}};
  r.TotalImageMatches = 1;
  if (metadata) {
    r.MetadataResult = std::make_shared<check::MetadataCheckResult>();
    r.MetadataResult->Matches.push_back({"Author", std::string("x"), std::string("x"), true, 1, 0.2, ""});
    // Held by most of the compared documents: listed, but not counted as a repeat.
    r.MetadataResult->Matches.push_back(
        {"Application", std::string("WPS Office"), std::string("WPS Office"), true, 1, 0.1, "多数文档相同，不计入"});
    r.MetaSimilarity = 0.4;
  }
  req.Results = {r};
  req.CheckConfig.EnableMetadataCheck = metadata;
  req.IncludeTextDetails = req.IncludeImageDetails = req.IncludeMetadataDetails = true;
  return prepareReportData(req, {}, common::SystemClock());
}

// Taking tender text out of what a score divides by can raise it: a rise reads as a rise.
TEST(ReportHtmlTest, TheFilterChangeSaysWhichWay) {
  const struct {
    double original, filtered;
    const char* want;
  } cases[] = {{0.95, 0.856, "原始相似度: 95.0% → 过滤后: 85.6% (降低 9.4%)"},
               {0.41, 0.42, "原始相似度: 41.0% → 过滤后: 42.0% (提高 1.0%)"},
               {0.5, 0.5, "原始相似度: 50.0% → 过滤后: 50.0% (降低 0.0%)"},
               {0.5, 0.50004, "原始相似度: 50.0% → 过滤后: 50.0% (降低 0.0%)"}};
  // The direction is taken from the change as printed, not from the raw difference: 0.5 to 0.50004
  // is a rise of 0.004 points, which prints as 0.0% and so reads like no change. The sign is in
  // the word, hence the check below that no minus follows it.
  for (const auto& c : cases) {
    GenerateReportRequest req;
    ComparisonResult r = Pair("a", "b", c.filtered);
    r.BiddingFilterEnabled = true;
    r.OriginalSimilarity = c.original;
    req.Results = {r};
    req.IncludeTextDetails = true;
    const std::string text = Page(Render(prepareReportData(req, {}, common::SystemClock()))).AllText();
    EXPECT_NE(text.find(c.want), std::string::npos) << c.want;
    EXPECT_EQ(text.find("(降低 -"), std::string::npos) << c.want;
  }
}

// A tender picture and a tender figure are labelled; the pair's own are not.
TEST(ReportHtmlTest, TenderPicturesAndFiguresAreLabelled) {
  GenerateReportRequest req;
  ComparisonResult r = Pair("a", "b", 0.6);
  // Each list holds one tender entry and one of the pair's own, told apart by the last flag, so a
  // label put on everything would be counted twice and a label on nothing not at all.
  r.ImageMatches = {{"a", "logo", 1, "png", "b", "logo", 1, "png", 0, 1.0, true},
                    {"a", "own", 2, "png", "b", "own", 3, "png", 2, 0.9, false}};
  r.TotalImageMatches = 2;
  r.NumericMatches = {{"DATE:20240826", "date", 10, "2024年8月26日", "2024 年 8 月 26 日", 0, 0, 1, 1, 0, 0, "", "", true},
                      {"A:1155000", "amount", 7, "115.5万元", "115.5万元", 0, 0, 1, 1, 0, 0, "", "", false}};
  req.Results = {r};
  req.IncludeTextDetails = req.IncludeImageDetails = true;
  const std::string text = Page(Render(prepareReportData(req, {}, common::SystemClock()))).AllText();
  // Steps on by one character after each find, so overlapping places would count too.
  auto count = [&](const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("招标文件图片"), 1);
  EXPECT_EQ(count("日期 · 招标文件"), 1);
  EXPECT_EQ(count("金额 · 招标文件"), 0);
}

TEST(ReportHtmlTest, PairSectionsAndNumberForms) {
  ReportData d = OnePairReport(false);
  Page page(Render(d));
  std::string text = page.AllText();
  EXPECT_NE(text.find("85.6%"), std::string::npos);
  EXPECT_NE(text.find("比对结果汇总"), std::string::npos);
  EXPECT_NE(text.find("重复段落 #1"), std::string::npos);
  // Paragraphs count from 1, as in the window; page 0 (not known) shows the paragraph alone.
  EXPECT_NE(text.find("左文档段落4"), std::string::npos);
  // The text up to the number was found above; this shows that no page mark follows it when the
  // page is not known.
  EXPECT_EQ(text.find("左文档段落4 P"), std::string::npos);
  EXPECT_NE(text.find("右文档段落5 P2"), std::string::npos);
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
  // A level without pairs has a width of 0%, so the smallest width is what keeps its bar on the
  // page.
  EXPECT_EQ(Page::Attr(bars[1], "style"), "width: 0%; background: #f39c12; min-width: 40px");

  // No pictures were had: two placeholders and still the similarity tag.
  EXPECT_EQ(page.WithClass("no-image").size(), 2u);
  auto tags = page.WithClass("sim-tag");
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(Page::Text(tags[0]), "80.0%");
  // The tag shows the picture similarity of 0.8, not the pair's 0.856, and takes the colour that
  // simColor gives for 0.8.
  EXPECT_EQ(Page::Attr(tags[0], "style"), "background: rgb(247, 76, 35)");

  // The highlighted spans are elements.
  EXPECT_EQ(page.WithClass("hl-left-only").size(), 1u);
  EXPECT_EQ(page.WithClass("hl-right-only").size(), 1u);

  // Property check off: none of its parts, and the settings say the properties were not compared.
  for (const char* absent : {"属性相似度", "重复属性", "属性异常对数", "属性查重结果", "属性查重: 已启用"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
  EXPECT_NE(text.find("文档属性未比对（属性查重已关闭）"), std::string::npos);
  Page with_meta(Render(OnePairReport(true)));
  std::string meta_text = with_meta.AllText();
  for (const char* present : {"属性相似度", "重复属性", "属性异常对数", "属性查重结果", "作者", "属性查重: 已启用"}) {
    EXPECT_NE(meta_text.find(present), std::string::npos) << present;
  }
  // The switched-off notice has to go when the check is on; otherwise the page would give results
  // and deny them at once.
  EXPECT_EQ(meta_text.find("未比对"), std::string::npos);
  // Each property's state agrees with its note: the author is a repeat, the common program is not counted.
  std::vector<std::string> repeats, others;
  for (xmlNode* n : with_meta.WithClass("badge badge-match")) repeats.push_back(Page::Text(n));
  for (xmlNode* n : with_meta.WithClass("badge badge-nomatch")) others.push_back(Page::Text(n));
  EXPECT_EQ(repeats, std::vector<std::string>{"重复"});
  EXPECT_EQ(others, std::vector<std::string>{"不计入"});
}

// Holds something for each place where a text could break out: a whole script element, a picture
// with an event handler, both kinds of quotes for attributes, a script URL, and a comment start
// that is left open and would swallow what follows.
const std::string kEvil = "<script>alert(1)</script><img src=x onerror=1>\"'javascript:alert(2)<!--";

// Every text of the record holds markup and script; one picture URL is not a picture.
ReportData EvilReport() {
  const std::string& evil = kEvil;
  GenerateReportRequest req;
  req.ProjectName = evil;
  req.ProjectDescription = evil;
  req.NotCompared = {{.Name = evil, .Path = "/in/" + evil, .Reason = evil, .Type = document::kDocTypeTender, .Format = ""}};
  ComparisonResult r = Pair("a", "b", 0.9);
  r.LeftDocName = evil;
  r.RightDocName = evil;
  r.MatchedAttributes = {evil};
  std::vector<check::TextMatchBlock> paragraphs = {testing::Block(evil, evil + "x", 0.9, 0.9, true)};
  paragraphs[0].BiddingMatchedDocNames = {evil};
  paragraphs[0].BiddingMatchedText = evil;
  paragraphs[0].BiddingCoverageRatio = 0.5;
  r.ParagraphMatches = paragraphs;
  // The category goes into a class attribute and not only into text, so it carries its own quote
  // and handler.
  r.NumericMatches = {{evil, "amount\" onmouseover=\"x", 1, evil, evil, 0, 0, 1, 1, 0, 0, "", ""}};
  r.MetadataResult = std::make_shared<check::MetadataCheckResult>();
  r.MetadataResult->Matches.push_back({evil, evil, evil, true, 1, 0.2, evil});
  const std::string png = "data:image/png;base64,iVBORw0KGgo=";
  req.Results = {r};
  req.IncludeTextDetails = req.IncludeMetadataDetails = req.IncludeImageDetails = true;
  ReportData d = prepareReportData(req, {}, common::SystemClock());
  // Put in after the record is prepared, since prepareReportData makes picture URLs itself and
  // would not let a foreign one through; in this way the page writer meets it. The left thumbnail
  // and both full pictures are proper PNG URLs, and only the right thumbnail is bad.
  d.Results[0].ImageMatches = {ImageMatchDetail{1, 2, 0.9, 0, png, "javascript:alert(3)", png, png, "png", "png", 1, 1, 1, 1}};

  return d;
}

TEST(ReportHtmlTest, OutsideTextCannotInjectMarkup) {
  const std::string& evil = kEvil;
  const std::string png = "data:image/png;base64,iVBORw0KGgo=";
  ReportData d = EvilReport();
  std::string html = Render(d);
  Page page(html);
  EXPECT_EQ(page.Count("script"), 1);
  // The only pictures are the one thumbnail; the right side's bad URL shows no picture.
  ASSERT_EQ(page.Count("img"), 2);  // the thumbnail and the viewer's own image
  int seen = 0;
  // The viewer's own image has an empty source until it is used, so skipping empty sources leaves
  // the thumbnail alone.
  page.Each([&](xmlNode* n) {
    if (n->type == XML_ELEMENT_NODE && Page::Name(n) == "img" && !Page::Attr(n, "src").empty()) {
      EXPECT_EQ(Page::Attr(n, "src"), png);
      EXPECT_EQ(Page::Attr(n, "data-original"), png);
      ++seen;
    }
  });
  EXPECT_EQ(seen, 1);
  // Event handlers are attributes whose names begin with "on"; one such name anywhere would mean
  // that a text had left its attribute or become an element.
  for (const std::string& name : page.AttributeNames()) {
    EXPECT_FALSE(name.starts_with("on")) << name;
  }
  EXPECT_EQ(html.find("javascript:alert(3)"), std::string::npos);
  // The texts stand as text, the category inside its class attribute.
  std::string text = page.AllText();
  EXPECT_NE(text.find(evil), std::string::npos);
  bool category = false;
  // The parser gives back the attribute's decoded value. Finding the quote inside it proves that
  // the quote was escaped and did not end the attribute.
  page.Each([&](xmlNode* n) {
    if (n->type == XML_ELEMENT_NODE && Page::Attr(n, "class") == "num-cat num-cat-amount\" onmouseover=\"x") category = true;
  });
  EXPECT_TRUE(category);
  EXPECT_EQ(page.WithClass("hl-right-only").size(), 1u);
}

// The interactive page keeps each pair's details as inert data: nothing in it can end its
// element, run, or become markup other than the printed page's own.
TEST(ReportHtmlTest, InteractivePageKeepsPairDetailsAsInertData) {
  ReportData d = EvilReport();
  // With both limits at zero no pair is written out, so all details have to travel as data.
  auto rendered = renderReportPage(d, ReportPageForm::kInteractive, ReportOpenStart{0, 0});
  ASSERT_TRUE(rendered.has_value());
  const std::string& html = *rendered;
  Page page(html);

  // One closed block with an empty body, and the page's own script the only one that runs.
  auto blocks = page.WithClass("detail");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(Page::Attr(blocks[0], "open"), "");
  EXPECT_EQ(Page::Attr(blocks[0], "data-vt-pair"), "0");
  // The body holds not even blank text, so nothing of the pair is in the page's markup before its
  // script fills it in.
  for (xmlNode* body : page.WithClass("detail-body")) EXPECT_EQ(body->children, nullptr);
  std::map<std::string, int> script_types;
  std::string pair_json;
  std::vector<std::string> strings;
  std::vector<nlohmann::json> figures;
  std::map<int, std::string> documents;  // a document's text as the page holds it (ASCII here)
  // Sorts the data elements by what they hold: the pair by its identifier, the tables by class. A
  // table may be spread over several elements, so their entries are appended in page order; the
  // indexes used further down count across all of them.
  page.Each([&](xmlNode* n) {
    if (n->type != XML_ELEMENT_NODE || Page::Name(n) != "script") return;
    ++script_types[Page::Attr(n, "type")];
    if (Page::Attr(n, "id") == "vt-pair-0") pair_json = Page::Text(n);
    if (Page::Attr(n, "class") == "vt-s") {
      for (const auto& t : nlohmann::json::parse(Page::Text(n))) strings.push_back(t.get<std::string>());
    }
    if (Page::Attr(n, "class") == "vt-f") {
      for (const auto& f : nlohmann::json::parse(Page::Text(n))) figures.push_back(f);
    }
    if (Page::Attr(n, "class") == "vt-t") {
      for (const auto& piece : nlohmann::json::parse(Page::Text(n))) {
        // A piece is a document's number, an offset and a text. The string grows to the offset
        // first, so gaps between matched stretches are padded and later offsets still fit; writing
        // a piece replaces everything from its offset on, which is right as long as pieces come in
        // rising order.
        std::string& doc = documents[piece[0].get<int>()];
        const std::size_t at = piece[1].get<std::size_t>();
        doc.resize(std::max(doc.size(), at));
        doc.replace(at, std::string::npos, piece[2].get<std::string>());
      }
    }
  });
  // The page's script, the pair's data, the page's three tables (short texts, figures, document
  // texts) and the one picture.
  EXPECT_THAT(script_types, ::testing::UnorderedElementsAre(::testing::Pair("", 1), ::testing::Pair("application/json", 4), ::testing::Pair("text/plain", 1)));
  EXPECT_EQ(html.find("javascript:alert(3)"), std::string::npos);

  // No "</", "<!" or "<script" inside a data element; as many element ends as starts.
  auto count = [&](std::string_view needle) {
    int n = 0;
    for (std::size_t at = html.find(needle); at != std::string::npos; at = html.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<script"), 6);
  EXPECT_EQ(count("</script>"), 6);
  // The page's own script has no type attribute, so this loop meets the five data elements. A
  // comment start followed by a script tag would make a browser read past the real end of the
  // element, which is why those two are barred as well as the end tag.
  for (std::size_t at = html.find("<script type="); at != std::string::npos; at = html.find("<script type=", at + 1)) {
    const std::size_t open_end = html.find('>', at) + 1;
    const std::string inner = html.substr(open_end, html.find("</script>", open_end) - open_end);
    EXPECT_EQ(inner.find("</"), std::string::npos) << inner;
    EXPECT_EQ(inner.find("<!"), std::string::npos) << inner;
    EXPECT_EQ(inner.find("<script"), std::string::npos) << inner;
  }

  // The data: the body's markup holds the texts as text, every other short text is escaped
  // markup in the page's table, and the paragraph's two sides are stretches of the page's
  // document texts that the diff's segments give back.
  auto data = nlohmann::json::parse(pair_json);
  // The pair's markup is parsed on its own, the way the page will insert it, because inside the
  // script element the parser above saw it as mere characters.
  Page body(data["h"].get<std::string>());
  EXPECT_EQ(body.Count("script"), 0);
  for (const std::string& name : body.AttributeNames()) EXPECT_FALSE(name.starts_with("on")) << name;
  EXPECT_NE(body.AllText().find(kEvil), std::string::npos);
  // Short texts are kept once in the page's table, and the data refers to them by index; at()
  // fails the test on an index outside the table.
  auto markup = [&](const nlohmann::json& v) { return strings.at(v.get<std::size_t>()); };
  // Parsing the entry as the content of a paragraph undoes its escaping, so the result can be
  // compared with the original text.
  auto text_of = [&](const nlohmann::json& v) { return Page("<p>" + markup(v) + "</p>").AllText(); };
  ASSERT_EQ(data["p"].size(), 1u);
  const auto& q = data["p"][0];
  EXPECT_EQ(q[0], 1);  // tender text
  EXPECT_EQ(markup(q[1]), "90.0%");
  EXPECT_EQ(text_of(q[6][1]), kEvil);
  EXPECT_EQ(text_of(q[6][2]), kEvil);
  std::string left, right;
  std::size_t l = q[8].get<std::size_t>(), r = q[10].get<std::size_t>();
  const std::string& left_doc = documents[q[7].get<int>()];
  const std::string& right_doc = documents[q[9].get<int>()];
  // Segments are stored flat as type and length. Type 0 is common to both sides, 2 is on the right
  // alone, and the rest are on the left alone. With 0, 71, 2, 1 the first step copies the 71
  // common characters from the left document to both sides and moves both positions on, and the
  // second takes the "x" from the right document.
  for (std::size_t k = 0; k + 1 < q[11].size(); k += 2) {
    const int type = q[11][k].get<int>();
    const std::size_t n = q[11][k + 1].get<std::size_t>();
    if (type == 2) {
      right += right_doc.substr(r, n);
      r += n;
      continue;
    }
    left += left_doc.substr(l, n);
    if (type == 0) right += left_doc.substr(l, n);
    l += n;
    if (type == 0) r += n;
  }
  EXPECT_EQ(left, kEvil);
  EXPECT_EQ(right, kEvil + "x");
  ASSERT_EQ(data["n"].size(), 1u);
  const nlohmann::json& figure = figures.at(data["n"][0][0].get<std::size_t>());
  for (const auto& field : figure) EXPECT_EQ(markup(field).find('<'), std::string::npos) << field;
  EXPECT_EQ(text_of(figure[0]), kEvil);
  // The only elements in the table are the isolates around names.
  for (std::string t : strings) {
    for (std::string_view tag : {"<bdi>", "</bdi>"}) {
      // Starts again from the front after each removal and ends because the text gets shorter each
      // time. It works on a copy, so the table stays as it was.
      for (auto at = t.find(tag); at != std::string::npos; at = t.find(tag)) t.erase(at, tag.size());
    }
    EXPECT_EQ(t.find('<'), std::string::npos) << t;
  }
}

// The interactive page opens its first pairs, written out as the printed page has them, while
// they fit both limits; from the first pair that does not fit on, every block is closed, and
// one line without script says where the details are.
TEST(ReportHtmlTest, InteractivePageOpensTheFirstPairsWithinItsLimits) {
  GenerateReportRequest req;
  req.IncludeTextDetails = true;
  // Each unit is three characters, so the first pair has 1200 before its differing end and the
  // others have 6; this makes the first body much the largest, as the limits below need.
  const int lengths[] = {400, 2, 2, 2};
  for (int i = 0; i < 4; ++i) {
    ComparisonResult r = testing::Pair("a" + std::to_string(i), "b", 0.5);
    std::string text;
    for (int k = 0; k < lengths[i]; ++k) text += "投标人";
    r.ParagraphMatches = {testing::Block(text + "甲", text + "乙", 0.9)};
    req.Results.push_back(r);
  }
  const ReportData data = prepareReportData(req, {}, common::SystemClock());
  // Each pair's body as the printed page writes it.
  const std::string printed = *renderReportPage(data, ReportPageForm::kPrint);
  std::vector<std::string> bodies;
  constexpr std::string_view kBody = "<div class=\"detail-body\">", kEnd = "</div></details>";
  for (auto at = printed.find(kBody); at != std::string::npos; at = printed.find(kBody, at + 1)) {
    const std::size_t from = at + kBody.size();
    bodies.push_back(printed.substr(from, printed.find(kEnd, from) - from));
  }
  ASSERT_EQ(bodies.size(), 4u);
  // One case sets a limit of twice the second body and needs the first to exceed it; this stops
  // the test if the page's markup ever changes that.
  ASSERT_GT(bodies[0].size(), bodies[1].size() * 2);
  const std::size_t all = bodies[0].size() + bodies[1].size() + bodies[2].size() + bodies[3].size();

  struct Case {
    const char* name;
    ReportOpenStart limits;
    std::size_t open;
  };
  // The limit itself still fits: exactly the first two bodies opens 2, one byte less opens 1.
  // Twice the second body would hold two of the short pairs, but the first pair does not fit, and
  // no later one is opened past it, so 0 open.
  const Case cases[] = {
      {"within both", {10, all}, 4},
      {"pair limit", {2, all}, 2},
      {"byte limit exactly", {10, bodies[0].size() + bodies[1].size()}, 2},
      {"byte limit one short", {10, bodies[0].size() + bodies[1].size() - 1}, 1},
      {"first too large, later ones stay closed", {10, bodies[1].size() * 2}, 0},
      {"none", {0, all}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string html = *renderReportPage(data, ReportPageForm::kInteractive, c.limits);
    Page page(html);
    auto blocks = page.WithClass("detail");
    ASSERT_EQ(blocks.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      // Asks whether the attribute is there at all, since an open block may carry it with an empty
      // value.
      const bool open = xmlHasProp(blocks[i], reinterpret_cast<const xmlChar*>("open")) != nullptr;
      EXPECT_EQ(open, i < c.open) << i;
      // The pair's number marks a block that the script still has to fill. A block already written
      // out must lack it, or its details could be built twice.
      EXPECT_EQ(Page::Attr(blocks[i], "data-vt-pair"), i < c.open ? "" : std::to_string(i)) << i;
      if (i < c.open) {
        EXPECT_NE(html.find(std::string(kBody) + bodies[i] + std::string(kEnd)), std::string::npos) << i;
      }
    }
    // The note belongs just before the first closed block: after the body of the last open pair
    // and ahead of the number of the next. With all four open there is nothing to say, and it must
    // be missing.
    const std::size_t note = html.find("<noscript>");
    if (c.open == 4) {
      EXPECT_EQ(note, std::string::npos);
      continue;
    }
    ASSERT_NE(note, std::string::npos);
    EXPECT_EQ(html.find("<noscript>", note + 1), std::string::npos);
    EXPECT_LT(note, html.find("data-vt-pair=\"" + std::to_string(c.open) + "\""));
    if (c.open > 0) {
      EXPECT_GT(note, html.find(bodies[c.open - 1]));
    }
    const std::size_t end = html.find("</noscript>", note);
    // The opening tag is 10 characters long, so note + 10 is where its content starts.
    EXPECT_EQ(Page(html.substr(note + 10, end - note - 10)).AllText(), "以下比对明细需要启用脚本才能显示，PDF 报告包含全部明细。");
  }
}

// The summary rows carry the keys the page sorts by; the two sortable headings are the
// overall similarity and the risk.
TEST(ReportHtmlTest, SummaryRowsCarrySortKeys) {
  GenerateReportRequest req;
  // A pair of 0.8 gets risk key 1, since only scores above 0.8 are high; the keys run from 0 for
  // low to 2 for high. With no limit set, the rows keep the order of the request, so the sorting
  // is left to the page.
  req.Results = {testing::Pair("a", "b", 0.3), testing::Pair("a", "c", 0.9), testing::Pair("b", "c", 0.6),
                 testing::Pair("c", "d", 0.8)};
  for (ReportPageForm form : {ReportPageForm::kPrint, ReportPageForm::kInteractive}) {
    auto html = renderReportPage(prepareReportData(req, {}, common::SystemClock()), form);
    ASSERT_TRUE(html.has_value());
    Page page(*html);
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<std::string> heads;
    page.Each([&](xmlNode* n) {
      if (n->type != XML_ELEMENT_NODE) return;
      // Heading rows have no similarity key and are passed over.
      if (Page::Name(n) == "tr" && !Page::Attr(n, "data-sim").empty()) {
        rows.emplace_back(Page::Attr(n, "data-sim"), Page::Attr(n, "data-risk"));
      }
      if (Page::Name(n) == "th" && Page::Attr(n, "class") == "sortable") heads.push_back(Page::Text(n) + "/" + Page::Attr(n, "data-sort"));
    });
    EXPECT_THAT(rows, ::testing::ElementsAre(::testing::Pair("0.3", "0"), ::testing::Pair("0.9", "2"), ::testing::Pair("0.6", "1"), ::testing::Pair("0.8", "1")));
    EXPECT_THAT(heads, ::testing::ElementsAre("综合相似度/sim", "风险等级/risk"));
  }
}

// The page goes out pair by pair: each pair's details are asked for once, in order, and
// written before the next pair's are made.
TEST(ReportHtmlTest, WritesThePagePairByPair) {
  GenerateReportRequest req;
  req.IncludeTextDetails = true;
  for (int i = 0; i < 5; ++i) {
    ComparisonResult r = testing::Pair("a" + std::to_string(i), "b", 0.5 + i * 0.1);
    r.ParagraphMatches = {testing::Block("甲乙丙" + std::to_string(i), "甲乙丁" + std::to_string(i), 0.9)};
    req.Results.push_back(r);
  }
  const ReportData full = prepareReportData(req, {}, common::SystemClock());
  // Points at the pairs inside the request instead of copying them, so the request must stay alive
  // and unchanged while the page is written.
  const auto kept = keptResults(req.Results, 0);
  ReportData rows = prepareReportSummary(req, kept, common::SystemClock());
  // Identifier and time are made anew at each preparation; they are taken over from the full
  // record so that the two pages can be compared byte for byte.
  rows.ReportID = full.ReportID;
  rows.GeneratedAt = full.GeneratedAt;
  // The summary rows carry no paragraphs, so those on the page can only have come through the
  // callback.
  for (const ReportResultItem& row : rows.Results) EXPECT_TRUE(row.DuplicateParagraphs.empty());
  for (ReportPageForm form : {ReportPageForm::kPrint, ReportPageForm::kInteractive}) {
    std::string out;
    std::vector<std::size_t> asked, written_before;
    // The callback returns a reference, so the item has to live outside it. The next call
    // overwrites it, which is allowed only because the writer has finished with one pair before it
    // asks for another.
    ReportResultItem current;
    ReportThumbnails thumbnails;
    auto st = writeReportPage(
        rows,
        [&](std::size_t i) -> const ReportResultItem& {
          asked.push_back(i);
          written_before.push_back(out.size());
          current = buildReportItem(*kept[i], req, {}, ReportItemParts::kFull, thumbnails);
          return current;
        },
        form,
        [&](std::string_view piece) -> common::Status {
          out.append(piece);
          return {};
        });
    ASSERT_TRUE(st.has_value());
    EXPECT_THAT(asked, ::testing::ElementsAre(0, 1, 2, 3, 4));
    // Output must have grown between two requests; if the writer collected all pairs first, these
    // lengths would be equal.
    for (std::size_t i = 1; i < written_before.size(); ++i) EXPECT_GT(written_before[i], written_before[i - 1]);
    // The same page as from the whole record.
    EXPECT_EQ(out, *renderReportPage(full, form));
  }
}


// Pages for the browser test, written only when it asks for them (VELTRANE_REPORT_PAGES_DIR):
// each fixture in both forms, and the 20-bid procurement's report with, for its pair of most
// duplicated paragraphs, that pair's printed page alone.
ReportData RichReport() {
  GenerateReportRequest req;
  req.IncludeTextDetails = req.IncludeImageDetails = req.IncludeMetadataDetails = req.IncludeBiddingStats = true;
  // Pictures are found through the documents here, so the pairs below must point at these and use
  // the same picture identifiers.
  auto doc = [](std::string id, std::vector<document::Image> images) {
    auto d = std::make_shared<document::Document>();
    d->ID = std::move(id);
    d->Images = std::move(images);
    return d;
  };
  auto picture = [](std::string id, std::uint32_t seed, int w, int h) {
    document::Image image;
    image.ID = std::move(id);
    image.Format = "png";
    image.Data = *imagecheck::codec::EncodePng(veltrane::testing::Textured(w, h, seed));
    return image;
  };
  // The pictures of a and c have the same seed and size and are therefore identical, while b's
  // differs in both; the first two stand for the full match of distance 0 further down.
  auto a = doc("a", {picture("i1", 1, 300, 200)});
  auto b = doc("b", {picture("i2", 2, 120, 90)});
  auto c = doc("c", {picture("i3", 1, 300, 200)});

  ComparisonResult ab = Pair("a", "b", 0.856);
  ab.LeftDoc = a;
  ab.RightDoc = b;
  ab.TextSimilarity = 0.7;
  ab.ImageSimilarity = 0.8;
  ab.BiddingFilterEnabled = true;
  ab.OriginalSimilarity = 0.95;
  ab.BiddingFilteredMatchWords = 120;
  ab.BiddingFilteredBlocks = 2;
  std::string long_left, long_right;
  for (int i = 0; i < 1800; ++i) long_left += "投标人";
  long_right = long_left;
  // Each character takes three bytes, so offset 3000 is the start of character 1000 and three
  // bytes are exactly one character: a single difference deep inside a text of 5400.
  long_right.replace(3000, 3, "甲");
  // The blocks are chosen for the edge cases of the comparison view: a small change, equal sides,
  // an empty side, mixed line ends, bytes that are not valid text, a very long paragraph, and one
  // from the tender.
  std::vector<check::TextMatchBlock> paragraphs = {testing::Block("第一段ab", "第一段ac", 0.9, 0.9),
                         testing::Block("完全相同的一段。", "完全相同的一段。", 1),
                         testing::Block("", "只有右边", 0.5),
                         testing::Block("第一行\r\n第二行\r第三行", "第一行\n第二行X", 0.6),
                         testing::Block(std::string("坏\xff字节\0零", 12), "坏字节零", 0.7),
                         testing::Block(long_left, long_right, 0.99, 0.98),
                         testing::Block("招标文件原文照抄", "招标文件原文照抄。", 0.95, 0, true)};
  paragraphs[0].LeftParagraphIdx = 3;
  paragraphs[0].RightParagraphIdx = 4;
  paragraphs[0].RightPage = 2;
  paragraphs[6].BiddingCoverageRatio = 0.92;
  paragraphs[6].BiddingMatchedDocNames = {"招标文件.docx", "补遗.docx"};
  paragraphs[6].BiddingMatchedText = "招标文件原文";
  paragraphs[2].BiddingCoverageRatio = 0.3;
  ab.ParagraphMatches = paragraphs;
  ab.NumericMatches = {{"amount:1200000", "amount", 1, "120万元", "1,200,000元", 3, 0, 1, 2, 0, 0, "p1", "p2"},
                       {"date:2024-05-01", "date", 1, "2024年5月1日", "2024-05-01", 0, 4, 1, 1, 0, 0, "", ""}};
  // The second match names a picture that neither document has, so the page must show it without
  // pictures.
  ab.ImageMatches = {{"a", "i1", 1, "png", "b", "i2", 2, "png", 3, 0.8}, {"a", "gone", 5, "png", "b", "gone", 6, "png", 9, 0.6}};
  ab.TotalImageMatches = 2;
  ab.MetadataResult = std::make_shared<check::MetadataCheckResult>();
  ab.MetadataResult->Matches.push_back({"Author", std::string("张工"), std::string("张工"), true, 1, 0.2, "相同作者"});
  ab.MetadataResult->Matches.push_back({"Company", std::string("甲公司"), std::string("乙公司"), false, 0.1, 0.2, ""});
  ab.MetaSimilarity = 0.55;
  ab.MetadataAnomaly = true;
  ab.MatchedAttributes = {"Author"};

  ComparisonResult ac = Pair("a", "c", 0.3);
  ac.LeftDoc = a;
  ac.RightDoc = c;
  ac.TextMatches = {testing::Block("同一张图片旁的说明", "同一张图片旁的说明文字", 0.8)};
  ac.ImageMatches = {{"a", "i1", 1, "png", "c", "i3", 7, "png", 0, 1}};
  ac.TotalImageMatches = 1;
  // This pair and the next have scores but no matches, so their details have nothing to list.
  ComparisonResult bc = Pair("b", "c", 0.62);
  ComparisonResult cd = Pair("c", "d", 0.9);
  req.Results = {ab, ac, bc, cd};
  return prepareReportData(req, {}, common::SystemClock());
}

// Three documents whose passages are stretches of the documents' own texts, as a comparison
// finds them: one paragraph matched in every pair, on both sides alike, passages that overlap,
// characters past the basic plane, a stray byte, a tender paragraph and shared figures.
ReportData SharedTextReport() {
  auto text = [](std::string body) { return std::make_shared<const std::string>(std::move(body)); };
  const auto a = text("第一段：投标人应当按照招标文件要求编制投标文件。\n第二段：工期为120天，总价为1,200,000元。\n"
                      "第三段含扩展字𠀀𠀁与表情😀在中间。\n第四段坏字节\xff之后仍可读<b>&amp;\n第五段甲乙丙丁戊己庚辛。\n");
  const auto b = text("第一段：投标人应当按照招标文件要求编制投标文件。\n第二段：工期为90天，总价为1,200,000元。\n"
                      "第三段含扩展字𠀀𠀂与表情😀在两边。\n第五段甲乙丙丁戊己庚辛壬癸。\n");
  const auto c = text("第零段另起一行。\n第一段：投标人应当按照招标文件要求编制投标文件。\n第四段坏字节\xff之后仍可读<i>&amp;\n"
                      "第五段甲乙丙丁戊己。\n");
  // Finds the piece in the document and keeps it as an offset into that document's shared text.
  // The first occurrence is taken, so a piece that repeats would give the earlier place.
  auto span = [](const std::shared_ptr<const std::string>& doc, std::string_view piece) {
    const std::size_t at = doc->find(piece);
    EXPECT_NE(at, std::string::npos) << piece;
    return check::PassageText(doc, at, piece.size());
  };
  auto block = [&](const std::shared_ptr<const std::string>& l, std::string_view lp,
                   const std::shared_ptr<const std::string>& r, std::string_view rp, double sim, int li, int ri) {
    check::TextMatchBlock blk;
    blk.LeftText = span(l, lp);
    blk.RightText = span(r, rp);
    blk.Similarity = sim;
    blk.ParagraphSimilarity = sim;
    // Counts characters and not bytes, which differ threefold in most of these texts.
    blk.MatchWords = static_cast<int>(common::RuneCount(lp));
    blk.LeftParagraphIdx = li;
    blk.RightParagraphIdx = ri;
    blk.LeftPage = 1;
    // A block from the left document's first paragraph gets no page on the right, so the case of
    // an unknown page is covered too.
    blk.RightPage = li == 0 ? 0 : 2;
    return blk;
  };
  const std::string first = "第一段：投标人应当按照招标文件要求编制投标文件。";
  GenerateReportRequest req;
  req.IncludeTextDetails = req.IncludeImageDetails = req.IncludeMetadataDetails = req.IncludeBiddingStats = true;
  ComparisonResult ab = Pair("a", "b", 0.82);
  std::vector<check::TextMatchBlock> abParagraphs = {block(a, first, b, first, 1, 0, 0),
                         block(a, "第二段：工期为120天，总价为1,200,000元。", b, "第二段：工期为90天，总价为1,200,000元。", 0.9, 1, 1),
                         block(a, "第三段含扩展字𠀀𠀁与表情😀在中间。", b, "第三段含扩展字𠀀𠀂与表情😀在两边。", 0.8, 2, 2),
                         block(a, "第五段甲乙丙丁戊己庚辛。", b, "第五段甲乙丙丁戊己庚辛壬癸。", 0.85, 4, 3)};
  abParagraphs[0].FilteredByBidding = true;
  abParagraphs[0].BiddingCoverageRatio = 1;
  abParagraphs[0].BiddingMatchedDocNames = {"招标文件.docx"};
  abParagraphs[0].BiddingMatchedText = "投标人应当按照招标文件要求";
  abParagraphs[3].SharedByMostBidsRatio = 0.4;
  ab.ParagraphMatches = abParagraphs;
  ab.NumericMatches = {{"amount:1200000", "amount", 1, "1,200,000元", "1,200,000元", 40, 38, 1, 1, 1, 1, "p1", "p1"},
                       {"duration:120", "duration", 1, "120天", "90天", 30, 30, 1, 1, 1, 1, "p1", "p1"}};
  ComparisonResult ac = Pair("a", "c", 0.6);
  // Passages only: they overlap each other and cross a paragraph's end.
  ac.TextMatches = {block(a, first, c, first, 1, 0, 1),
                    block(a, "投标文件。\n第二段", c, "投标文件。\n第四段", 0.7, 0, 1),
                    block(a, "第四段坏字节\xff之后仍可读<b>&amp;", c, "第四段坏字节\xff之后仍可读<i>&amp;", 0.9, 3, 2),
                    block(a, "第五段甲乙丙丁戊己", c, "第五段甲乙丙丁戊己", 1, 4, 3)};
  ComparisonResult bc = Pair("b", "c", 0.55);
  bc.ParagraphMatches = {block(b, first, c, first, 1, 0, 1), block(b, "第五段甲乙丙丁戊己庚辛壬癸。", c, "第五段甲乙丙丁戊己。", 0.7, 3, 3)};
  bc.NumericMatches = {{"amount:1200000", "amount", 1, "1,200,000元", "1,200,000元", 40, 0, 1, 0, 1, 0, "p1", ""}};
  req.Results = {ab, ac, bc};
  return prepareReportData(req, {}, common::SystemClock());
}

TEST(ReportBrowserPages, Write) {
  const char* dir_env = std::getenv("VELTRANE_REPORT_PAGES_DIR");
  if (dir_env == nullptr || *dir_env == '\0') GTEST_SKIP() << "written for the browser test only";
  const std::string dir = dir_env;
  // An assertion that fails in here leaves the lambda and not the test; the pages after it are
  // still written.
  auto write = [&](const std::string& name, const ReportData& d, ReportPageForm form) {
    auto page = renderReportPage(d, form);
    ASSERT_TRUE(page.has_value());
    ASSERT_TRUE(common::WriteFile(dir + "/" + name, *page).has_value());
  };
  for (const auto& [name, data] : {std::pair<std::string, ReportData>{"rich", RichReport()}, {"evil", EvilReport()},
                                    {"shared", SharedTextReport()}}) {
    write(name + ".print.html", data, ReportPageForm::kPrint);
    // Every pair closed, so that each is built by the page.
    auto page = renderReportPage(data, ReportPageForm::kInteractive, ReportOpenStart{0, 0});
    ASSERT_TRUE(page.has_value());
    ASSERT_TRUE(common::WriteFile(dir + "/" + name + ".html", *page).has_value());
  }

  // An HTML report of eight pairs, more than start open, for printing from the browser: each
  // pair's paragraphs end with a marker of the pair.
  GenerateReportRequest eight;
  eight.TaskID = "print";
  eight.Format = kReportFormatHtml;
  eight.ProjectName = "打印项目";
  eight.IncludeTextDetails = true;
  for (int i = 0; i < 8; ++i) {
    ComparisonResult r = Pair("left" + std::to_string(i), "right" + std::to_string(i), 0.9 - i * 0.05);
    const std::string mark = "第" + std::to_string(i + 1) + "对末段标记";
    r.ParagraphMatches = {testing::Block("投标人应当按照招标文件要求编制技术方案", "投标人应当按照招标文件要求编制施工方案", 0.9),
                          testing::Block(mark, mark, 1)};
    eight.Results.push_back(std::move(r));
  }
  // The report service picks the file's name, so the path it returns is stored under a fixed name
  // for the browser test to find.
  auto eightPath = NewReportService(common::SystemEnv(), dir, nullptr)->GenerateReport(eight);
  ASSERT_OK(eightPath);
  ASSERT_TRUE(common::WriteFile(dir + "/print.path", *eightPath).has_value());

  auto run = veltrane::testing::RunProcurement(20);
  ASSERT_TRUE(run.has_value());
  GenerateReportRequest req = veltrane::testing::ProcurementReportRequest(*run, 20);
  std::size_t pair = 0, most = 0;
  for (std::size_t i = 0; i < req.Results.size(); ++i) {
    const auto& r = req.Results[i];
    // A pair without paragraph matches is measured by its passages, just as the report shows those
    // in their place.
    const std::size_t n = r.ParagraphMatches.empty() ? r.TextMatches.size() : r.ParagraphMatches.size();
    // A strict comparison keeps the first of several pairs with the same number, so the choice
    // does not change between runs on the same results.
    if (n > most) {
      most = n;
      pair = i;
    }
  }
  // Pair 0 would be chosen by default if nothing matched anywhere, and the page would then show
  // nothing worth comparing.
  ASSERT_GT(most, 0u);
  auto service = NewReportService(common::SystemEnv(), dir, nullptr);
  auto path = service->GenerateReport(req);
  ASSERT_OK(path);
  ASSERT_TRUE(common::WriteFile(dir + "/bid20.path", *path).has_value());
  ASSERT_TRUE(common::WriteFile(dir + "/bid20.pair", std::to_string(pair)).has_value());
  GenerateReportRequest one = req;
  // The same request cut down to the chosen pair, so the settings of this page agree with those of
  // the whole report.
  one.Results = {req.Results[pair]};
  write("bid20-pair.print.html", prepareReportData(one, {}, common::SystemClock()), ReportPageForm::kPrint);
}

class ReportHtmlFileTest : public testing::ReportTempDirTest {};

TEST_F(ReportHtmlFileTest, WritesTheFileAndReportsCreationFailures) {
  ReportData d;
  std::string path = dir_ + "/r.html";
  // A longer file stands there first; if it were written over without being emptied, a run of x
  // would remain behind the end of a shorter page.
  ASSERT_TRUE(common::WriteFile(path, std::string(100000, 'x')).has_value());
  ASSERT_TRUE(generateHTMLReport(common::SystemEnv(), d, path).has_value());
  auto body = common::ReadFile(path);
  ASSERT_TRUE(body.has_value());
  EXPECT_TRUE(body->starts_with("<!DOCTYPE html>"));
  EXPECT_EQ(body->find("xxxx"), std::string::npos);
  // A missing folder is reported as not found and is not created on the way.
  auto missing = generateHTMLReport(common::SystemEnv(), d, dir_ + "/no/such/r.html");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(common::ErrorCode::kNotFound));
}

}  // namespace
}  // namespace veltrane::service
