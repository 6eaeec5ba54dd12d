/*
 * Renders a report as one HTML page and writes it to a file. generateHTMLReport calls
 * renderReportHTML, which puts the project name and the body into the two slots of the compiled-in
 * template. RenderBody makes the body by passing a single HtmlOut through the section functions,
 * so the order of the calls is the order of the page. Fixed markup goes in through Markup, while
 * report data goes through Text, Attr, Style, UrlAttr or, for highlighted paragraphs, Trusted; a
 * changed section has to keep that split.
 */
#include "service/report_html.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>

#include "check/metadata_check.h"
#include "service/report_html_writer.h"

namespace veltrane::service {

double mul100(double x) { return x * 100; }
double sub(double a, double b) { return a - b; }
// Share of a in b as a percentage: pct(3, 12) is 25. The division is done in double, so pct(1, 3)
// keeps its fraction, and a zero total gives 0 instead of a division by zero.
double pct(std::int64_t a, std::int64_t b) {
  if (b == 0) return 0;
  return static_cast<double>(a) * 100 / static_cast<double>(b);
}
std::int64_t add(std::int64_t a, std::int64_t b) { return a + b; }

// A category without a label here is shown under its own name, so a new one still appears in the
// report.
std::string numCatLabel(std::string_view category) {
  if (category == "date") return "日期";
  if (category == "count") return "数量/人员";
  if (category == "amount") return "金额";
  if (category == "percent") return "百分比";
  if (category == "duration") return "工期";
  return std::string(category);
}

// Takes a fraction, not a percentage: 0.854 becomes "85.4%" here and "85%" in percent0. A value
// already multiplied by 100 would come out a hundred times too large.
std::string percent1(double fraction) { return fmt::format("{:.1f}%", mul100(fraction)); }
std::string percent0(double fraction) { return fmt::format("{:.0f}%", mul100(fraction)); }

std::string formatCoverDate(const common::Time& t) {
  // "2006-01-02 15:04:05" gives the parts in the time's own offset.
  std::string s = t.FormatDateTime();
  // The positions rely on the fixed width of the date format. atoi drops the leading zero, so
  // "2024-03-05 14:07:09" becomes "2024年3月5日 14:07:09".
  int month = std::atoi(s.substr(5, 2).c_str());
  int day = std::atoi(s.substr(8, 2).c_str());
  return fmt::format("{}年{}月{}日 {}", s.substr(0, 4), month, day, s.substr(11));
}

namespace {

// A similarity in percent with one decimal, coloured by itself.
void SimText(HtmlOut& h, double v, bool bold) {
  // The start tag is left open so that Style can add its attribute; the ">" of the next call
  // closes it. Other elements with computed attributes are written in the same way.
  h.Markup("<span class=\"sim\"").Style(cssColor(simColor(v)) + (bold ? cssLiteral("font-weight: bold") : cssLiteral("font-weight: normal")));
  h.Markup(">").Text(percent1(v)).Markup("</span>");
}

// Any word other than "high" and "medium", the empty one included, gets the low-risk badge.
void RiskBadge(HtmlOut& h, std::string_view risk) {
  if (risk == "high") {
    h.Markup("<span class=\"badge risk-high\">高风险</span>");
  } else if (risk == "medium") {
    h.Markup("<span class=\"badge risk-medium\">中风险</span>");
  } else {
    h.Markup("<span class=\"badge risk-low\">低风险</span>");
  }
}

// A null `colour` leaves the style attribute out, so the value keeps the look of its class.
void ValueCell(HtmlOut& h, std::string_view value, std::string_view label, const SafeCss* colour) {
  h.Markup("<td><div class=\"cell-value\"");
  if (colour != nullptr) h.Style(cssColor(*colour));
  h.Markup(">").Text(value).Markup("</div><div class=\"cell-label\">").Text(label).Markup("</div></td>");
}

void Cover(HtmlOut& h, const ReportData& d) {
  h.Markup("<div class=\"cover\"><h1>文档查重报告</h1><div class=\"project-name\">").Text(d.ProjectName);
  h.Markup("</div><div class=\"meta\"><div>报告编号: ").Text(d.ReportID);
  h.Markup("</div><div>生成时间: ").Text(formatCoverDate(d.GeneratedAt));
  h.Markup("</div><div>veltrane 文档查重系统</div></div></div>\n");
}

// The threshold is a fraction and is printed without decimals, 0.8 as "80%". A switched-off check
// is not mentioned at all, and neither is an empty description.
void ProjectOverview(HtmlOut& h, const ReportData& d) {
  h.Markup("<div class=\"card\"><h2>项目概览</h2><table class=\"cells\"><tr>");
  ValueCell(h, std::to_string(d.BiddingDocCount), "招标文件", nullptr);
  ValueCell(h, std::to_string(d.TenderDocCount), "投标文件", nullptr);
  ValueCell(h, d.CheckMode, "查重模式", nullptr);
  ValueCell(h, std::to_string(d.CheckConfig.MinMatchWords) + "字", "最小匹配字数", nullptr);
  h.Markup("</tr></table>");
  if (!d.ProjectDescription.empty()) {
    h.Markup("<div class=\"settings\">项目描述: ").Text(d.ProjectDescription).Markup("</div>");
  }
  h.Markup("<div class=\"settings\"><span>相似度阈值: ").Text(percent0(d.CheckConfig.SimilarityThreshold)).Markup("</span>");
  if (d.CheckConfig.EnableBiddingFilter) h.Markup("<span>招标文件过滤: 已启用</span>");
  if (d.CheckConfig.EnableMetadataCheck) h.Markup("<span>属性查重: 已启用</span>");
  if (d.CheckConfig.EnableImageCheck) h.Markup("<span>图片查重: 已启用</span>");
  h.Markup("</div></div>\n");
}

void RiskBar(HtmlOut& h, std::string_view label, std::int64_t count, std::int64_t total, SafeCss colour) {
  h.Markup("<tr><td class=\"bar-label\">").Text(label).Markup("</td><td><span class=\"bar\"");
  // Three of 12 pairs give a width of 25%. The minimum width keeps the "0对" of an empty class
  // readable, so small bars are not to scale.
  h.Style(cssWidthPercent(pct(count, total)) + cssBackground(colour) + cssLiteral("min-width: 40px"));
  h.Markup(">").Text(std::to_string(count) + "对").Markup("</span></td></tr>");
}

void ResultOverview(HtmlOut& h, const ReportData& d) {
  const SafeCss blue = cssLiteral("#667eea"), red = cssLiteral("#e74c3c"), orange = cssLiteral("#f39c12"),
                green = cssLiteral("#27ae60");
  h.Markup("<div class=\"card\"><h2>结果总览</h2><table class=\"cells\"><tr>");
  ValueCell(h, std::to_string(d.TotalPairs), "总比对对数", &blue);
  ValueCell(h, std::to_string(d.HighRiskCount), "高风险", &red);
  ValueCell(h, std::to_string(d.MediumRiskCount), "中风险", &orange);
  ValueCell(h, std::to_string(d.LowRiskCount), "低风险", &green);
  ValueCell(h, percent1(d.Statistics.AvgSimilarity), "平均相似度", &blue);
  ValueCell(h, percent1(d.Statistics.MaxSimilarity), "最高相似度", nullptr);
  ValueCell(h, std::to_string(d.Statistics.DocumentCount), "涉及文档数", nullptr);
  ValueCell(h, std::to_string(d.Statistics.TotalMatchWords), "总匹配字数", nullptr);
  if (d.MetadataCheckEnabled) ValueCell(h, std::to_string(d.MetadataAnomalyCount), "属性异常对数", &orange);
  h.Markup("</tr></table>");
  // Without pairs the shares mean nothing, so the bars are left out while the cells above still
  // show their zeros.
  if (d.TotalPairs != 0) {
    h.Markup("<table class=\"bars\">");
    RiskBar(h, "高风险", d.HighRiskCount, d.TotalPairs, red);
    RiskBar(h, "中风险", d.MediumRiskCount, d.TotalPairs, orange);
    RiskBar(h, "低风险", d.LowRiskCount, d.TotalPairs, green);
    h.Markup("</table>");
  }
  if (d.BiddingFilterEnabled) {
    h.Markup("<div class=\"filter-box\"><div class=\"title\">招标文件过滤效果</div><div>原始平均相似度: ");
    h.Text(percent1(d.OriginalAvgSimilarity)).Markup(" → 过滤后: ").Text(percent1(d.FilteredAvgSimilarity));
    // The drop is a difference in percentage points, not a relative change: from 0.62 to 0.45 it
    // prints "17.0%".
    h.Markup(" (降低 ").Text(percent1(sub(d.OriginalAvgSimilarity, d.FilteredAvgSimilarity))).Markup(")</div>");
    h.Markup("<div>被过滤总匹配字数: ").Text(std::to_string(d.BiddingFilteredTotalWords)).Markup("字&nbsp;|&nbsp;");
    h.Markup("被过滤总匹配块数: ").Text(std::to_string(d.BiddingFilteredTotalBlocks)).Markup("块</div></div>");
  }
  h.Markup("</div>\n");
}

void SummaryTable(HtmlOut& h, const ReportData& d) {
  // This one flag decides both the header and the cells of the rows. The table has 9 columns
  // without the metadata check and 11 with it; a column added to one place must be added at the
  // same position in the other.
  const bool meta = d.MetadataCheckEnabled;
  h.Markup("<div class=\"card\"><h2>比对结果汇总</h2><table class=\"data\"><thead><tr>");
  h.Markup("<th>序号</th><th>左文档</th><th>右文档</th><th>综合相似度</th><th>文本相似度</th><th>图片相似度</th>");
  if (meta) h.Markup("<th>属性相似度</th>");
  h.Markup("<th>匹配字数</th><th>图片匹配数</th>");
  if (meta) h.Markup("<th>重复属性</th>");
  h.Markup("<th>风险等级</th></tr></thead><tbody>");
  std::int64_t i = 0;
  for (const auto& r : d.Results) {
    // `i` counts from 0 and the printed number from 1, in the order of d.Results.
    h.Markup("<tr><td>").Text(std::to_string(add(i++, 1))).Markup("</td><td>").Text(r.LeftDocName);
    h.Markup("</td><td>").Text(r.RightDocName).Markup("</td><td>");
    SimText(h, r.Similarity, true);
    // The similarity above is the one after filtering; the original is added below it only for
    // pairs the tender filter ran on.
    if (r.BiddingFilterEnabled) {
      h.Markup("<div class=\"small-grey\">(原始").Text(percent1(r.OriginalSimilarity)).Markup(")</div>");
    }
    h.Markup("</td><td>");
    SimText(h, r.TextSimilarity, false);
    h.Markup("</td><td>");
    SimText(h, r.ImageSimilarity, false);
    h.Markup("</td>");
    if (meta) {
      h.Markup("<td>");
      SimText(h, r.MetaSimilarity, false);
      h.Markup("</td>");
    }
    h.Markup("<td>").Text(std::to_string(r.MatchWords)).Markup("</td><td>").Text(std::to_string(r.ImageMatchCount));
    h.Markup("</td>");
    if (meta) {
      h.Markup("<td>");
      for (const auto& a : r.MatchedAttributes) h.Text(a).Markup(" ");
      h.Markup("</td>");
    }
    h.Markup("<td>");
    RiskBadge(h, r.RiskLevel);
    h.Markup("</td></tr>");
  }
  h.Markup("</tbody></table></div>\n");
}

// One row of a pair's similarity chart. `fill` colours only the bar, while the number takes its
// colour from its own value through SimText. `overall` changes nothing but the class of the row.
void SimBar(HtmlOut& h, std::string_view label, bool warn, double v, SafeCss fill, bool overall) {
  if (overall) {
    h.Markup("<tr class=\"overall\">");
  } else {
    h.Markup("<tr>");
  }
  h.Markup("<td class=\"simbar-label\">").Text(label);
  if (warn) h.Markup(" ⚠");
  h.Markup("</td><td><div class=\"track\"><div class=\"fill\"");
  // The similarity is a fraction and the width a percentage: 0.42 fills 42% of the track.
  h.Style(cssWidthPercent(mul100(v)) + cssBackground(fill));
  h.Markup("></div></div></td><td class=\"simbar-value\">");
  SimText(h, v, true);
  h.Markup("</td></tr>");
}

// Lists the compared attributes whether they match or not; the status column tells them apart. The
// anomaly flag belongs to the pair, not to a row, so it appears in the heading and again in the
// closing row.
void MetadataTable(HtmlOut& h, const ReportResultItem& r) {
  h.Markup("<h3>属性查重结果");
  if (r.MetadataAnomaly) h.Markup(" <span class=\"badge badge-warn\">⚠ 异常</span>");
  h.Markup("</h3><table class=\"data\"><thead><tr><th>属性名</th><th>左文档值</th><th>右文档值</th><th>相似度</th>"
           "<th>备注</th><th>状态</th></tr></thead><tbody>");
  for (const auto& m : r.MetadataMatches) {
    h.Markup("<tr><td>").Text(check::GetMetadataAttributeCNName(m.Attribute)).Markup("</td><td>").Text(m.Value1);
    h.Markup("</td><td>").Text(m.Value2).Markup("</td><td>");
    SimText(h, m.Similarity, true);
    h.Markup("</td><td>").Text(m.Note).Markup("</td><td>");
    if (m.IsMatch) {
      h.Markup("<span class=\"badge badge-match\">重复</span>");
    } else {
      h.Markup("<span class=\"badge badge-nomatch\">不重复</span>");
    }
    h.Markup("</td></tr>");
  }
  // The closing row fills the same six columns as the header, with empty cells for both values and
  // the note.
  h.Markup("<tr><td><b>综合</b></td><td></td><td></td><td>");
  SimText(h, r.MetaSimilarity, true);
  h.Markup("</td><td></td><td>");
  if (r.MetadataAnomaly) {
    h.Markup("<span class=\"badge badge-warn\">⚠ 异常</span>");
  } else {
    h.Markup("<span class=\"badge badge-ok\">正常</span>");
  }
  h.Markup("</td></tr></tbody></table>");
}

// Page 0 stands for no known page and is left out: index 12 on page 3 gives "12 P3" after the
// label, on page 0 just "12".
void ParagraphSide(HtmlOut& h, std::string_view label, std::int64_t idx, std::int64_t page) {
  h.Markup("<span>").Text(label).Text(std::to_string(idx));
  if (page != 0) h.Text(" P" + std::to_string(page));
  h.Markup("</span>");
}

void DuplicateParagraphs(HtmlOut& h, const ReportResultItem& r) {
  h.Markup("<h3>重复段落详情 <span class=\"small-grey\">(").Text(std::to_string(r.DuplicateParagraphs.size()));
  h.Markup("个重复段落)</span></h3>");
  std::int64_t n = 0;
  for (const auto& p : r.DuplicateParagraphs) {
    if (p.FilteredByBidding) {
      h.Markup("<div class=\"para bidding\">");
    } else {
      h.Markup("<div class=\"para\">");
    }
    h.Markup("<div class=\"para-head\"><span><b>重复段落 #").Text(std::to_string(add(n++, 1))).Markup("</b></span>");
    h.Markup("<span>相似度: ");
    SimText(h, p.Similarity, true);
    h.Markup("</span><span>匹配字数: ").Text(std::to_string(p.MatchWords)).Markup("</span>");
    ParagraphSide(h, "左文档段落", p.LeftParagraphIdx, p.LeftPage);
    ParagraphSide(h, "右文档段落", p.RightParagraphIdx, p.RightPage);
    // A paragraph falls into one of three cases: filtered as tender content, with coverage and
    // document names where there are any; not filtered but partly covered, so a ratio of 0.35
    // prints "部分源自招标文件 35%"; or neither, with no badge. The overlapping text below is independent
    // of these cases.
    if (p.FilteredByBidding) {
      h.Markup("<span class=\"badge badge-grey\">招标文件内容");
      if (p.BiddingCoverageRatio > 0) h.Text(" · 覆盖率" + percent0(p.BiddingCoverageRatio));
      if (!p.BiddingMatchedDocNames.empty()) {
        h.Text(" · ");
        for (std::size_t i = 0; i < p.BiddingMatchedDocNames.size(); ++i) {
          if (i > 0) h.Text("、");
          h.Text(p.BiddingMatchedDocNames[i]);
        }
      }
      h.Markup("</span>");
    } else if (p.BiddingCoverageRatio > 0) {
      h.Markup("<span class=\"badge badge-grey\">部分源自招标文件 ").Text(percent0(p.BiddingCoverageRatio)).Markup("</span>");
    }
    if (!p.BiddingMatchedText.empty()) {
      h.Markup("<span class=\"badge badge-grey\">重合内容: ").Text(p.BiddingMatchedText).Markup("</span>");
    }
    h.Markup("</div><table class=\"para-cols\"><tr><td><div class=\"col-label\">左文档匹配文本</div><div class=\"para-text\">");
    // The highlighted text brings its own markup, so it enters as SafeHtml made by
    // FromDiffHighlight. Passing any other string this way would bypass the handling that Text
    // gives to report data.
    h.Trusted(SafeHtml::FromDiffHighlight(p.LeftHighlighted));
    h.Markup("</div></td><td><div class=\"col-label\">右文档匹配文本</div><div class=\"para-text\">");
    h.Trusted(SafeHtml::FromDiffHighlight(p.RightHighlighted));
    h.Markup("</div></td></tr></table></div>");
  }
}

void ImageSide(HtmlOut& h, std::string_view thumb, std::string_view original, std::string_view side_alt,
               std::string_view side_label, std::int64_t page) {
  h.Markup("<div class=\"image-side\">");
  SafeDataUrl src = SafeDataUrl::Check(thumb);
  // A missing thumbnail and one that SafeDataUrl does not accept end the same way, with the
  // placeholder; the page label is written in either case.
  if (!thumb.empty() && src.accepted()) {
    h.Markup("<img class=\"image-previewable\"").UrlAttr("src", src);
    // Without an original, data-original repeats the thumbnail, so every picture shown carries the
    // attribute.
    h.UrlAttr("data-original", original.empty() ? SafeDataUrl::Check(thumb) : SafeDataUrl::Check(original));
    h.Attr("alt", std::string(side_alt) + std::to_string(page)).Markup(">");
  } else {
    h.Markup("<span class=\"no-image\">无图片</span>");
  }
  h.Markup("<div class=\"image-page\">").Text(side_label).Text(std::to_string(page)).Markup("</div></div>");
}

void ImageMatches(HtmlOut& h, const ReportResultItem& r) {
  h.Markup("<h3>图片匹配详情 <span class=\"small-grey\">(").Text(std::to_string(r.ImageMatches.size()));
  h.Markup("对重复图片)</span></h3><div>");
  for (const auto& m : r.ImageMatches) {
    h.Markup("<div class=\"image-card\">");
    ImageSide(h, m.LeftImageData, m.LeftOriginalData, "左文档图片P", "左文档 P", m.LeftPage);
    // The tag uses the same simColor scale as SimText, but as its background.
    h.Markup("<div class=\"image-mid\"><div class=\"swap\">⇄</div><span class=\"sim-tag\"").Style(cssBackground(simColor(m.Similarity)));
    h.Markup(">").Text(percent1(m.Similarity)).Markup("</span></div>");
    ImageSide(h, m.RightImageData, m.RightOriginalData, "右文档图片P", "右文档 P", m.RightPage);
    h.Markup("</div>");
  }
  h.Markup("</div>");
}

void NumericMatches(HtmlOut& h, const ReportResultItem& r) {
  h.Markup("<h3>数字雷同 <span class=\"small-grey\">(").Text(std::to_string(r.NumericMatches.size()));
  h.Markup("处数字/金额雷同)</span></h3><table class=\"data\"><thead><tr><th>类别</th><th>左文档数字内容</th>"
           "<th>页码</th><th>右文档数字内容</th><th>页码</th><th>归一化签名</th></tr></thead><tbody>");
  for (const auto& n : r.NumericMatches) {
    // The category comes from the data, so the class goes through Attr instead of Markup. "amount"
    // gives the class "num-cat num-cat-amount" and the label "金额"; a category without a label
    // still gets a class of its own.
    h.Markup("<tr><td><span").Attr("class", "num-cat num-cat-" + n.Category).Markup(">").Text(numCatLabel(n.Category));
    h.Markup("</span></td><td>").Text(n.LeftText).Markup("</td><td>");
    // For page 0 the cell stays empty but is still written, which keeps the columns aligned.
    if (n.LeftPage != 0) h.Text("P" + std::to_string(n.LeftPage));
    h.Markup("</td><td>").Text(n.RightText).Markup("</td><td>");
    if (n.RightPage != 0) h.Text("P" + std::to_string(n.RightPage));
    h.Markup("</td><td><code class=\"sig\">").Text(n.Signature).Markup("</code></td></tr>");
  }
  h.Markup("</tbody></table>");
}

void Details(HtmlOut& h, const ReportData& d) {
  h.Markup("<div class=\"card\"><h2>比对结果明细</h2>");
  for (const auto& r : d.Results) {
    // The element starts open, as a closed one would hide its body on screen and in print until
    // somebody expands it.
    h.Markup("<details class=\"detail\" open><summary>").Text(r.LeftDocName).Text(" vs ").Text(r.RightDocName);
    h.Markup(" ");
    SimText(h, r.Similarity, true);
    h.Markup(" ");
    RiskBadge(h, r.RiskLevel);
    h.Markup("</summary><div class=\"detail-body\"><table class=\"simbars\">");
    SimBar(h, "文本相似度", false, r.TextSimilarity, cssLiteral("#667eea"), false);
    SimBar(h, "图片相似度", false, r.ImageSimilarity, cssLiteral("#2ecc71"), false);
    if (d.MetadataCheckEnabled) SimBar(h, "属性相似度", r.MetadataAnomaly, r.MetaSimilarity, cssLiteral("#f39c12"), false);
    SimBar(h, "综合相似度", false, r.Similarity, cssLiteral("#e74c3c"), true);
    h.Markup("</table>");
    if (r.BiddingFilterEnabled) {
      h.Markup("<div class=\"filter-box\"><div class=\"title\">招标文件过滤统计</div><div>原始相似度: ");
      h.Text(percent1(r.OriginalSimilarity)).Markup(" → 过滤后: ").Text(percent1(r.Similarity));
      h.Markup(" (降低 ").Text(percent1(sub(r.OriginalSimilarity, r.Similarity))).Markup(")</div>");
      h.Markup("<div>被过滤匹配字数: ").Text(std::to_string(r.BiddingFilteredMatchWords)).Markup("字&nbsp;|&nbsp;");
      h.Markup("被过滤匹配块数: ").Text(std::to_string(r.BiddingFilteredBlocks)).Markup("块</div></div>");
    }
    // Sections without entries are left out with their headings. The metadata table also needs the
    // check to be enabled for the report, the same condition as its bar above and its columns in
    // SummaryTable.
    if (d.MetadataCheckEnabled && !r.MetadataMatches.empty()) MetadataTable(h, r);
    if (!r.DuplicateParagraphs.empty()) DuplicateParagraphs(h, r);
    if (!r.ImageMatches.empty()) ImageMatches(h, r);
    if (!r.NumericMatches.empty()) NumericMatches(h, r);
    h.Markup("</div></details>\n");
  }
  h.Markup("</div>\n");
}

void Footer(HtmlOut& h, const ReportData& d) {
  h.Markup("<div class=\"footer\"><div>报告编号: ").Text(d.ReportID).Markup(" | 生成时间: ");
  h.Text(d.GeneratedAt.FormatDateTime()).Markup("</div><div>本报告由 veltrane 文档查重系统自动生成，仅供参考</div></div>\n");
}

// About the size of the page, so that a large report is written without growing its buffer
// again and again; untouched reserve costs no memory.
std::size_t EstimatedBodySize(const ReportData& d) {
  // The constants allow for markup, the sizes for the long strings. One pair with 10 numeric
  // matches and nothing else gives 65536 + 8192 + 5120 = 78848 bytes. A wrong estimate affects
  // speed or memory, not the page.
  std::size_t n = 64 * 1024;
  for (const auto& r : d.Results) {
    n += 8 * 1024 + 512 * (r.NumericMatches.size() + r.MetadataMatches.size());
    for (const auto& p : r.DuplicateParagraphs) {
      n += 1024 + p.LeftHighlighted.size() + p.RightHighlighted.size() + p.BiddingMatchedText.size();
    }
    // Both the thumbnails and the originals are embedded in the page, so their full lengths count.
    for (const auto& m : r.ImageMatches) {
      n += 1024 + m.LeftImageData.size() + m.RightImageData.size() + m.LeftOriginalData.size() +
           m.RightOriginalData.size();
    }
  }
  return n;
}

std::string RenderBody(const ReportData& d) {
  HtmlOut h;
  h.Reserve(EstimatedBodySize(d));
  Cover(h, d);
  ProjectOverview(h, d);
  ResultOverview(h, d);
  // A report without results is still a complete page: the overviews and the footer stay, and a
  // note takes the place of the table and the details.
  if (d.Results.empty()) {
    h.Markup("<div class=\"card\"><div class=\"empty\">暂无比对结果</div></div>\n");
  } else {
    SummaryTable(h, d);
    Details(h, d);
  }
  Footer(h, d);
  return h.take();
}

}  // namespace

common::Result<std::string> renderReportHTML(const ReportData& data) {
  std::string_view tmpl = EmbeddedReportTemplate();
  constexpr std::string_view kTitle = "{{Title}}", kBody = "{{Body}}";
  // Both slots are located in the template before any data is inserted, so a project name or
  // paragraph that contains "{{Body}}" is printed as it is and not taken for a slot.
  std::size_t title = tmpl.find(kTitle), body = tmpl.find(kBody);
  // The title slot must come first, because the page is put together from the text before it,
  // between the slots and after the body. With the slots swapped, the length of the middle piece
  // would wrap around.
  if (tmpl.empty() || title == std::string_view::npos || body == std::string_view::npos || body < title) {
    return common::FailWrap("读取报告模板失败", common::Error("the compiled-in template has no slots"));
  }
  HtmlOut title_text;
  // The name passes through HtmlOut::Text like the other report data, since it lands in the
  // template's markup.
  title_text.Text(data.ProjectName);
  std::string out;
  std::string body_html = RenderBody(data);
  // The extra 64 bytes are for the title; a longer one only makes the string grow.
  out.reserve(tmpl.size() + body_html.size() + 64);
  out.append(tmpl.substr(0, title));
  out += title_text.str();
  out.append(tmpl.substr(title + kTitle.size(), body - title - kTitle.size()));
  out += body_html;
  out.append(tmpl.substr(body + kBody.size()));
  return out;
}

common::Status generateHTMLReport(const ReportData& data, const std::string& outputPath) {
  // The page is rendered before the file is opened, so a failed rendering does not truncate a
  // report already at that path.
  auto page = renderReportHTML(data);
  if (!page) return std::unexpected(page.error());
  int fd = ::open(outputPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(common::OsError("open", outputPath, errno));
  std::string_view rest = *page;
  // write may take only part of the data, so the rest is offered again until nothing is left.
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      // A signal interrupted the call before anything was written; the same bytes are tried again.
      if (errno == EINTR) continue;
      // close may change errno, so the cause of the failed write is saved first.
      int err = errno;
      ::close(fd);
      return std::unexpected(common::OsError("write", outputPath, err));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only on close, so success is returned only after close
  // succeeds.
  if (::close(fd) != 0) return std::unexpected(common::OsError("close", outputPath, errno));
  return {};
}

}  // namespace veltrane::service
