/*
 * Writes a report as HTML, piece by piece through a sink, into the two slots of an embedded
 * template. writeReportPage puts the overview and summary first, then asks for the details of one
 * pair at a time, by its index in the rows, and sends them on before asking for the next.
 * DetailBody draws a pair in both page forms, and a DetailBulk decides whether its paragraphs,
 * figures and pictures stand inline or go into the pair's JSON. The interactive pairs share one
 * table of pictures and one of texts, whose new entries are written ahead of the data that refers
 * to them. The functions at the end pick the destination: a string, one file, or several print
 * files.
 */
#include "service/report/report_html.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <utility>

#include "algorithm/fnv.h"
#include "check/common_property_note.h"
#include "check/metadata_check.h"
#include "common/control_escape.h"
#include "common/filepath.h"
#include "service/compare/char_diff.h"
#include "service/compare/not_compared.h"
#include "service/report/report_html_writer.h"
#include "service/report/report_page_texts.h"
#include "common/utf8.h"

namespace veltrane::service {

double mul100(double x) { return x * 100; }
double sub(double a, double b) { return a - b; }
// Share of b in percent, with 0 for an empty total instead of a division by zero: 3 of 12 gives
// 25. Working in double keeps the fraction that whole-number division would cut off.
double pct(std::int64_t a, std::int64_t b) {
  if (b == 0) return 0;
  return static_cast<double>(a) * 100 / static_cast<double>(b);
}
std::int64_t add(std::int64_t a, std::int64_t b) { return a + b; }

// A category without a label here is shown by its own word, so a new one still appears on the
// page.
std::string numCatLabel(std::string_view category) {
  if (category == "date") return "日期";
  if (category == "count") return "数量/人员";
  if (category == "amount") return "金额";
  if (category == "percent") return "百分比";
  if (category == "duration") return "工期";
  return std::string(category);
}

// Takes a fraction and does not clamp it: 0.873 gives "87.3%", and 1.2 would give "120.0%".
// percent0 does the same without decimals.
std::string percent1(double fraction) { return fmt::format("{:.1f}%", mul100(fraction)); }
std::string percent0(double fraction) { return fmt::format("{:.0f}%", mul100(fraction)); }

std::string formatCoverDate(const common::Time& t) {
  // "2006-01-02 15:04:05" gives the parts in the time's own offset.
  std::string s = t.FormatDateTime();
  // Going through atoi drops the leading zero: the layout's own example "2006-01-02 15:04:05"
  // becomes "2006年1月2日 15:04:05". The offsets depend on that layout, and a string shorter than 11
  // characters would make substr throw.
  int month = std::atoi(s.substr(5, 2).c_str());
  int day = std::atoi(s.substr(8, 2).c_str());
  return fmt::format("{}年{}月{}日 {}", s.substr(0, 4), month, day, s.substr(11));
}

namespace {

// Where a pair's bulky parts go: the paragraph texts and the pictures. The printed page has
// them inline; the interactive page keeps them in the pair's compact data and puts them in
// place when the reader opens the pair.
class DetailBulk {
 public:
  virtual ~DetailBulk() = default;
  // Every duplicated paragraph of the pair, after its heading.
  virtual void Paragraphs(HtmlOut& h, const ReportResultItem& r) = 0;
  // The rows of the shared-numbers table.
  virtual void NumericRows(HtmlOut& h, const ReportResultItem& r) = 0;
  // The src and data-original attributes of a picture.
  virtual void PictureSources(HtmlOut& h, const SafeDataUrl& thumb, const SafeDataUrl& original) = 0;
  // Any attribute that follows the picture's alternative text.
  virtual void AfterPicture(HtmlOut& h) = 0;
};

// A similarity in percent with one decimal, coloured by itself.
void SimText(HtmlOut& h, double v, bool bold) {
  // The colour is chosen from the exact value, while the text shows it rounded to one decimal.
  h.Markup("<span class=\"sim\"").Style(cssColor(simColor(v)) + (bold ? cssLiteral("font-weight: bold") : cssLiteral("font-weight: normal")));
  h.Markup(">").Text(percent1(v)).Markup("</span>");
}

void RiskBadge(HtmlOut& h, RiskLevel risk) {
  if (risk == kRiskHigh) {
    h.Markup("<span class=\"badge risk-high\">高风险</span>");
  } else if (risk == kRiskMedium) {
    h.Markup("<span class=\"badge risk-medium\">中风险</span>");
  } else {
    h.Markup("<span class=\"badge risk-low\">低风险</span>");
  }
}

// A null `colour` writes no style attribute, which leaves the cell to the page's style sheet. The
// pointer is read during the call and not kept.
void ValueCell(HtmlOut& h, std::string_view value, std::string_view label, const SafeCss* colour) {
  h.Markup("<td><div class=\"cell-value\"");
  if (colour != nullptr) h.Style(cssColor(*colour));
  h.Markup(">").Text(value).Markup("</div><div class=\"cell-label\">").Text(label).Markup("</div></td>");
}

void Cover(HtmlOut& h, const ReportData& d) {
  h.Markup("<div class=\"cover\"><h1>文档查重报告</h1><div class=\"project-name\">").Name(d.ProjectName);
  h.Markup("</div><div class=\"meta\"><div>报告编号: ").Text(d.ReportID);
  h.Markup("</div><div>生成时间: ").Text(formatCoverDate(d.GeneratedAt));
  // Closes two more divs than it opens: the "meta" block and the cover itself.
  h.Markup("</div><div>veltrane 文档查重系统</div></div></div>\n");
}

// The settings come from CheckConfig, so this card shows how the comparison was set up, while
// ResultOverview shows what it found.
void ProjectOverview(HtmlOut& h, const ReportData& d) {
  h.Markup("<div class=\"card\"><h2>项目概览</h2><table class=\"cells\"><tr>");
  ValueCell(h, std::to_string(d.BiddingDocCount), "招标文件", nullptr);
  ValueCell(h, std::to_string(d.TenderDocCount), "投标文件", nullptr);
  ValueCell(h, d.CheckMode ? ToString(*d.CheckMode) : "", "查重模式", nullptr);
  ValueCell(h, std::to_string(d.CheckConfig.MinMatchWords) + "字", "最小匹配字数", nullptr);
  h.Markup("</tr></table>");
  if (!d.ProjectDescription.empty()) {
    h.Markup("<div class=\"settings\">项目描述: ").Text(d.ProjectDescription).Markup("</div>");
  }
  h.Markup("<div class=\"settings\"><span>相似度阈值: ").Text(percent0(d.CheckConfig.SimilarityThreshold)).Markup("</span>");
  if (d.CheckConfig.EnableBiddingFilter) h.Markup("<span>招标文件过滤: 已启用</span>");
  // Properties get a line in both cases, so that a reader can tell an unchecked comparison from
  // one that found nothing. The tender filter and the picture check are mentioned only when on.
  if (d.CheckConfig.EnableMetadataCheck) {
    h.Markup("<span>属性查重: 已启用</span>");
  } else {
    h.Markup("<span>").Text(kPropertiesNotCompared).Markup("</span>");
  }
  if (d.CheckConfig.EnableImageCheck) h.Markup("<span>图片查重: 已启用</span>");
  h.Markup("</div></div>\n");
}

// Under the overview, only when a file was left out.
void NotComparedFiles(HtmlOut& h, const ReportData& d) {
  if (d.NotCompared.empty()) return;
  h.Markup("<div class=\"card\"><h2>未参与比对的文件</h2><table class=\"data\"><thead><tr>"
           "<th>序号</th><th>文件</th><th>原因</th></tr></thead><tbody>");
  for (std::size_t i = 0; i < d.NotCompared.size(); ++i) {
    const NotComparedFile& f = d.NotCompared[i];
    h.Markup("<tr><td>").Text(std::to_string(i + 1)).Markup("</td><td>").Name(f.Name);
    if (f.Type == document::kDocTypeBidding) h.Text("（招标文件）");
    // A reason may quote another file's name.
    h.Markup("</td><td>").Text(common::EscapeControls(f.Reason)).Markup("</td></tr>");
  }
  h.Markup("</tbody></table></div>\n");
}

// The width is the class's share of all pairs, so 3 of 12 pairs fill 25 percent. The minimum width
// leaves room for the count when the share is tiny or zero.
void RiskBar(HtmlOut& h, std::string_view label, std::int64_t count, std::int64_t total, SafeCss colour) {
  h.Markup("<tr><td class=\"bar-label\">").Text(label).Markup("</td><td><span class=\"bar\"");
  h.Style(cssWidthPercent(pct(count, total)) + cssBackground(colour) + cssLiteral("min-width: 40px"));
  h.Markup(">").Text(std::to_string(count) + "对").Markup("</span></td></tr>");
}

// The filter's effect in words: taking tender text out of what a score divides by can raise it.
std::string FilterChange(double original, double filtered) {
  // An average going from 0.62 to 0.55 changes by -0.07 and is written as " (降低 7.0%)". The size
  // is printed without its sign, since the word before it gives the direction.
  const double change = sub(filtered, original);
  const std::string size = percent1(std::fabs(change));
  // Compares the printed forms, so the wording follows what the reader can see and not a
  // difference hidden by rounding.
  const bool rise = change > 0 && size != percent1(0);  // a rise too small to show is none
  return fmt::format(" ({} {})", rise ? "提高" : "降低", size);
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
  // This cell depends on the record's flag, which needs property results to exist, and not on the
  // setting shown in the project overview.
  if (d.MetadataCheckEnabled) ValueCell(h, std::to_string(d.MetadataAnomalyCount), "属性异常对数", &orange);
  h.Markup("</tr></table>");
  if (d.PairsNotCompared > 0) h.Markup("<p>").Text(NotComparedNote(static_cast<int>(d.PairsNotCompared))).Markup("</p>");
  // With no pairs there are no shares to draw, so the bars are left out altogether.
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
    h.Text(FilterChange(d.OriginalAvgSimilarity, d.FilteredAvgSimilarity)).Markup("</div>");
    h.Markup("<div>被过滤总匹配字数: ").Text(std::to_string(d.BiddingFilteredTotalWords)).Markup("字&nbsp;|&nbsp;");
    h.Markup("被过滤总匹配块数: ").Text(std::to_string(d.BiddingFilteredTotalBlocks)).Markup("块</div></div>");
  }
  h.Markup("</div>\n");
}

void SummaryTable(HtmlOut& h, const ReportData& d) {
  // Decides the two property columns for the header and for the rows alike. The table has 9
  // columns without them and 11 with them; a test changed in one place alone would shift the cells
  // under the wrong headings.
  const bool meta = d.MetadataCheckEnabled;
  h.Markup("<div class=\"card\"><h2>比对结果汇总</h2><table class=\"data\"><thead><tr>");
  h.Markup("<th>序号</th><th>左文档</th><th>右文档</th><th class=\"sortable\" data-sort=\"sim\">综合相似度</th>"
           "<th>文本相似度</th><th>图片相似度</th>");
  if (meta) h.Markup("<th>属性相似度</th>");
  h.Markup("<th>匹配字数</th><th>图片匹配数</th>");
  if (meta) h.Markup("<th>重复属性</th>");
  h.Markup("<th class=\"sortable\" data-sort=\"risk\">风险等级</th></tr></thead><tbody>");
  std::int64_t i = 0;
  for (const auto& r : d.Results) {
    // The row's own keys for the page's sorting: the similarity as it is and the risk as a rank.
    const double sim = std::isfinite(r.Similarity) ? r.Similarity : 0;
    // Makes the risk sortable as a number: 2 for high, 1 for medium, 0 for the rest. The label
    // itself would not sort in order of risk.
    const int rank = r.RiskLevel == kRiskHigh ? 2 : r.RiskLevel == kRiskMedium ? 1 : 0;
    h.Markup("<tr").Attr("data-sim", fmt::format("{}", sim)).Attr("data-risk", std::to_string(rank));
    // The counter is raised after use and 1 is added for display, so the first row reads 1.
    h.Markup("><td>").Text(std::to_string(add(i++, 1))).Markup("</td><td>").Name(r.LeftDocName);
    h.Markup("</td><td>").Name(r.RightDocName).Markup("</td><td>");
    SimText(h, r.Similarity, true);
    // The score before filtering is added under the filtered one for pairs the filter ran on;
    // elsewhere there is nothing to compare it with.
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

// `warn` adds the warning sign after the label, and `overall` marks the row that sums up the
// others. The bar takes its colour from `fill`, while the number beside it is coloured by its own
// value.
void SimBar(HtmlOut& h, std::string_view label, bool warn, double v, SafeCss fill, bool overall) {
  if (overall) {
    h.Markup("<tr class=\"overall\">");
  } else {
    h.Markup("<tr>");
  }
  h.Markup("<td class=\"simbar-label\">").Text(label);
  if (warn) h.Markup(" ⚠");
  h.Markup("</td><td><div class=\"track\"><div class=\"fill\"");
  h.Style(cssWidthPercent(mul100(v)) + cssBackground(fill));
  h.Markup("></div></div></td><td class=\"simbar-value\">");
  SimText(h, v, true);
  h.Markup("</td></tr>");
}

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
    // Asked before IsMatch, so a property left out as common is shown as not counted even when its
    // two values match.
    if (check::LeftOutAsCommon(m.Note)) {
      h.Markup("<span class=\"badge badge-nomatch\">不计入</span>");
    } else if (m.IsMatch) {
      h.Markup("<span class=\"badge badge-match\">重复</span>");
    } else {
      h.Markup("<span class=\"badge badge-nomatch\">不重复</span>");
    }
    h.Markup("</td></tr>");
  }
  // The closing row shows the pair's own property score and anomaly flag, as the comparison set
  // them; nothing is added up from the rows above.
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

// "3 P2": the paragraph index, and the page when it is known.
// Paragraphs count from 1, as the window and its spreadsheet export number them.
std::string ParagraphPlace(std::int64_t idx, std::int64_t page) {
  // The stored index counts from 0, so index 0 on an unknown page gives "1". Page 0 stands for
  // unknown and is left out.
  std::string out = std::to_string(add(idx, 1));
  if (page != 0) out += " P" + std::to_string(page);
  return out;
}

// The grey badges of a paragraph's header line.
void ParagraphBadges(HtmlOut& h, const DuplicateParagraphInfo& p) {
  // A passage counted as tender text and one that is partly tender text get different badges,
  // never both. A coverage of 0 is not printed, and without the flag it gives no badge at all. The
  // matched text and the share held by most bids are tested on their own, so they can follow
  // either badge.
  if (p.FilteredByBidding) {
    h.Markup("<span class=\"badge badge-grey\">招标文件内容");
    if (p.BiddingCoverageRatio > 0) h.Text(" · 覆盖率" + percent0(p.BiddingCoverageRatio));
    if (!p.BiddingMatchedDocNames.empty()) {
      h.Text(" · ");
      for (std::size_t i = 0; i < p.BiddingMatchedDocNames.size(); ++i) {
        if (i > 0) h.Text("、");
        // Names go through Name and the separators through Text, which is why the list is built
        // piece by piece instead of joined first.
        h.Name(p.BiddingMatchedDocNames[i]);
      }
    }
    h.Markup("</span>");
  } else if (p.BiddingCoverageRatio > 0) {
    h.Markup("<span class=\"badge badge-grey\">部分源自招标文件 ").Text(percent0(p.BiddingCoverageRatio)).Markup("</span>");
  }
  if (!p.BiddingMatchedText.empty()) {
    h.Markup("<span class=\"badge badge-grey\">重合内容: ").Text(p.BiddingMatchedText).Markup("</span>");
  }
  if (p.SharedByMostBidsRatio > 0) {
    h.Markup("<span class=\"badge badge-grey\">多数投标文件共有 ").Text(percent0(p.SharedByMostBidsRatio)).Markup("</span>");
  }
}

// Every duplicated paragraph of a pair, written out.
void ParagraphEntries(HtmlOut& h, const ReportResultItem& r) {
  // Numbers the paragraphs within their pair, so each pair starts again at 1.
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
    h.Markup("<span>左文档段落").Text(ParagraphPlace(p.LeftParagraphIdx, p.LeftPage)).Markup("</span>");
    h.Markup("<span>右文档段落").Text(ParagraphPlace(p.RightParagraphIdx, p.RightPage)).Markup("</span>");
    ParagraphBadges(h, p);
    // Details made for the interactive page carry no highlights; its open pairs draw them here.
    DiffHighlight drawn;
    const bool unhighlighted = p.LeftHighlighted.empty() && p.RightHighlighted.empty();
    // Draws the difference when neither side has highlights but there is text to compare. Two
    // empty texts skip the work, and `drawn` then stays empty too.
    if (unhighlighted && !(p.LeftText.empty() && p.RightText.empty())) drawn = renderDiffHighlightBoth(p.LeftText, p.RightText);
    h.Markup("</div><table class=\"para-cols\"><tr><td><div class=\"col-label\">左文档匹配文本</div><div class=\"para-text\">");
    // The highlights are markup already, with spans around the differences, so they are inserted
    // as they are; putting them through Text would show the tags to the reader. They have to come
    // from renderDiffHighlightBoth.
    h.Trusted(SafeHtml::FromDiffHighlight(unhighlighted ? drawn.left : p.LeftHighlighted));
    h.Markup("</div></td><td><div class=\"col-label\">右文档匹配文本</div><div class=\"para-text\">");
    h.Trusted(SafeHtml::FromDiffHighlight(unhighlighted ? drawn.right : p.RightHighlighted));
    h.Markup("</div></td></tr></table></div>");
  }
}

// Writes the heading and its count in both page forms, then leaves the paragraphs to `bulk`.
void DuplicateParagraphs(HtmlOut& h, const ReportResultItem& r, DetailBulk& bulk) {
  h.Markup("<h3>重复段落详情 <span class=\"small-grey\">(").Text(std::to_string(r.DuplicateParagraphs.size()));
  h.Markup("个重复段落)</span></h3>");
  bulk.Paragraphs(h, r);
}

// Page 4 gives "P4", and an unknown page, stored as 0, gives an empty text.
std::string PagePrefixed(std::int64_t page) { return page != 0 ? "P" + std::to_string(page) : std::string(); }

void ImageSide(HtmlOut& h, std::string_view thumb, std::string_view original, std::string_view side_alt,
               std::string_view side_label, std::int64_t page, DetailBulk& bulk) {
  h.Markup("<div class=\"image-side\">");
  SafeDataUrl src = SafeDataUrl::Check(thumb);
  // A missing thumbnail and one that the check does not accept end the same way, with the words
  // for no picture, even when original data exists.
  if (!thumb.empty() && src.accepted()) {
    h.Markup("<img class=\"image-previewable\"");
    // Without an original the thumbnail serves for both attributes, so opening the preview still
    // has something to show.
    bulk.PictureSources(h, src, original.empty() ? SafeDataUrl::Check(thumb) : SafeDataUrl::Check(original));
    h.Attr("alt", std::string(side_alt) + PagePrefixed(page));
    // Must come after PictureSources and before the tag is closed: the compact form remembers the
    // picture's numbers in the first call and writes them as an attribute in this one.
    bulk.AfterPicture(h);
    h.Markup(">");
  } else {
    h.Markup("<span class=\"no-image\">无图片</span>");
  }
  h.Markup("<div class=\"image-page\">").Text(side_label).Text(page != 0 ? " " + PagePrefixed(page) : "").Markup("</div></div>");
}

void ImageMatches(HtmlOut& h, const ReportResultItem& r, DetailBulk& bulk) {
  h.Markup("<h3>图片匹配详情 <span class=\"small-grey\">(").Text(std::to_string(r.ImageMatches.size()));
  h.Markup("对重复图片)</span></h3><div>");
  for (const auto& m : r.ImageMatches) {
    // One card per match, left side first. That order also decides in which order new pictures are
    // numbered on the interactive page.
    h.Markup("<div class=\"image-card\">");
    ImageSide(h, m.LeftImageData, m.LeftOriginalData, "左文档图片", "左文档", m.LeftPage, bulk);
    h.Markup("<div class=\"image-mid\"><div class=\"swap\">⇄</div><span class=\"sim-tag\"").Style(cssBackground(simColor(m.Similarity)));
    h.Markup(">").Text(percent1(m.Similarity)).Markup("</span>");
    // A tender picture stays in the list with this label instead of being removed.
    if (m.FilteredByBidding) h.Markup("<span class=\"badge badge-grey\">招标文件图片</span>");
    h.Markup("</div>");
    ImageSide(h, m.RightImageData, m.RightOriginalData, "右文档图片", "右文档", m.RightPage, bulk);
    h.Markup("</div>");
  }
  h.Markup("</div>");
}

// A figure the tender documents state too is labelled as theirs.
std::string NumericLabel(const NumericMatchDetail& n) {
  return n.FilteredByBidding ? numCatLabel(n.Category) + " · 招标文件" : numCatLabel(n.Category);
}


void NumericRows(HtmlOut& h, const ReportResultItem& r) {
  for (const auto& n : r.NumericMatches) {
    // The category becomes part of a class name, so it passes through Attr as a value and is not
    // pasted into the markup.
    h.Markup("<tr><td><span").Attr("class", "num-cat num-cat-" + n.Category).Markup(">").Text(NumericLabel(n));
    h.Markup("</span></td><td>").Text(n.LeftText).Markup("</td><td>").Text(PagePrefixed(n.LeftPage));
    h.Markup("</td><td>").Text(n.RightText).Markup("</td><td>").Text(PagePrefixed(n.RightPage));
    h.Markup("</td><td><code class=\"sig\">").Text(n.Signature).Markup("</code></td></tr>");
  }
}

// Writes the table's frame and leaves its rows to `bulk`. Its six columns must match the cells of
// NumericRows and the rows the interactive page builds.
void NumericMatches(HtmlOut& h, const ReportResultItem& r, DetailBulk& bulk) {
  h.Markup("<h3>数字雷同 <span class=\"small-grey\">(").Text(std::to_string(r.NumericMatches.size()));
  h.Markup("处数字/金额雷同)</span></h3><table class=\"data\"><thead><tr><th>类别</th><th>左文档数字内容</th>"
           "<th>页码</th><th>右文档数字内容</th><th>页码</th><th>归一化签名</th></tr></thead><tbody>");
  bulk.NumericRows(h, r);
  h.Markup("</tbody></table>");
}

// The line that stays visible while a pair is closed, so it is written into the page itself in
// both forms and needs no script.
void DetailSummary(HtmlOut& h, const ReportResultItem& r) {
  h.Markup("<summary>").Name(r.LeftDocName).Text(" vs ").Name(r.RightDocName);
  h.Markup(" ");
  SimText(h, r.Similarity, true);
  h.Markup(" ");
  RiskBadge(h, r.RiskLevel);
  h.Markup("</summary>");
}

// What stands inside a pair's "detail-body".
void DetailBody(HtmlOut& h, const ReportData& d, const ReportResultItem& r, DetailBulk& bulk) {
  // This order of sections is the same for both page forms, because both come through here.
  // Sections with an empty list leave no heading behind.
  h.Markup("<table class=\"simbars\">");
  SimBar(h, "文本相似度", false, r.TextSimilarity, cssLiteral("#667eea"), false);
  SimBar(h, "图片相似度", false, r.ImageSimilarity, cssLiteral("#2ecc71"), false);
  // The property bar follows the record's flag, so either all pairs show it or none do; a pair
  // without property results then shows its score as it stands.
  if (d.MetadataCheckEnabled) SimBar(h, "属性相似度", r.MetadataAnomaly, r.MetaSimilarity, cssLiteral("#f39c12"), false);
  SimBar(h, "综合相似度", false, r.Similarity, cssLiteral("#e74c3c"), true);
  h.Markup("</table>");
  if (r.BiddingFilterEnabled) {
    h.Markup("<div class=\"filter-box\"><div class=\"title\">招标文件过滤统计</div><div>原始相似度: ");
    h.Text(percent1(r.OriginalSimilarity)).Markup(" → 过滤后: ").Text(percent1(r.Similarity));
    h.Text(FilterChange(r.OriginalSimilarity, r.Similarity)).Markup("</div>");
    h.Markup("<div>被过滤匹配字数: ").Text(std::to_string(r.BiddingFilteredMatchWords)).Markup("字&nbsp;|&nbsp;");
    h.Markup("被过滤匹配块数: ").Text(std::to_string(r.BiddingFilteredBlocks)).Markup("块</div></div>");
  }
  // The table needs entries of its own besides the flag, since the flag is already set when one
  // other pair has property results.
  if (d.MetadataCheckEnabled && !r.MetadataMatches.empty()) MetadataTable(h, r);
  if (!r.DuplicateParagraphs.empty()) DuplicateParagraphs(h, r, bulk);
  if (!r.ImageMatches.empty()) ImageMatches(h, r, bulk);
  if (!r.NumericMatches.empty()) NumericMatches(h, r, bulk);
}

void Footer(HtmlOut& h, const ReportData& d) {
  h.Markup("<div class=\"footer\"><div>报告编号: ").Text(d.ReportID).Markup(" | 生成时间: ");
  h.Text(d.GeneratedAt.FormatDateTime()).Markup("</div><div>本报告由 veltrane 文档查重系统自动生成，仅供参考</div></div>\n");
}

// Writes the bulky parts where they belong in the page, so a printed pair is complete without
// scripts.
class PrintBulk final : public DetailBulk {
 public:
  void Paragraphs(HtmlOut& h, const ReportResultItem& r) override { ParagraphEntries(h, r); }
  // The qualifier reaches the free function. Without it the name would find this method, which
  // takes the same arguments, and call itself without end.
  void NumericRows(HtmlOut& h, const ReportResultItem& r) override { service::NumericRows(h, r); }
  void PictureSources(HtmlOut& h, const SafeDataUrl& thumb, const SafeDataUrl& original) override {
    h.UrlAttr("src", thumb).UrlAttr("data-original", original);
  }
  // The sources were already written in full, so nothing is left to add.
  void AfterPicture(HtmlOut&) override {}
};

// The pictures of an interactive page, each written once however many pairs show it.
class PictureTable {
 public:
  int Id(std::string_view url) {
    const Key key{url.size(), std::hash<std::string_view>{}(url), algorithm::Fnv1a64(url)};
    // The number is the table's size before the insertion: the first picture gets 0, the second 1,
    // and a repeat gets its old number back with `fresh` false.
    auto [it, fresh] = ids_.try_emplace(key, static_cast<int>(ids_.size()));
    if (fresh) {
      // Checked data URLs and the placeholder hold no character that could end the element.
      pending_ += "<script type=\"text/plain\" id=\"vt-pic-" + std::to_string(it->second) + "\">";
      pending_.append(url);
      pending_ += "</script>\n";
    }
    return it->second;
  }
  // The pictures met since the last call.
  std::string TakePending() { return std::exchange(pending_, std::string()); }

 private:
  // Two URLs count as the same picture when the size and both hashes agree; the contents are not
  // compared again.
  struct Key {
    std::size_t size;
    std::size_t hash;
    std::uint64_t fnv;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const { return k.hash ^ (k.fnv * 31); }
  };
  std::unordered_map<Key, int, KeyHash> ids_;
  std::string pending_;
};

// The interactive page's pair: the body's markup without its bulk, the paragraphs as their
// documents' stretches with the diff's segments by length, and every short text and picture
// as an index into the page's tables.
class CompactBulk final : public DetailBulk {
 public:
  CompactBulk(PictureTable& pictures, ReportPageTexts& texts) : pictures_(pictures), texts_(texts) {}

  // A placeholder for all paragraphs, and per paragraph: [tender text 0/1, similarity, its
  // colour, matched characters, left place, right place, [coverage, tender document names or
  // null, shared tender text, share most bids hold], left text, its start, right text, its
  // start, [segment type, length, ...]]. Texts are indexes into the page's table of escaped
  // markup; the paragraph's two sides are stretches of the page's document texts, and its
  // segments follow them in order (equal text on both sides, the others on their own side).
  void Paragraphs(HtmlOut& h, const ReportResultItem& r) override {
    // The page looks for this empty element to know where the paragraphs go. It is written where
    // the printed form would have them, so both forms keep the same order.
    h.Markup("<div data-vt-paras=\"\"></div>");
    std::string& out = paragraphs_json_;
    for (const auto& p : r.DuplicateParagraphs) {
      if (!out.empty()) out += ',';
      out += p.FilteredByBidding ? "[1," : "[0,";
      // Everything here is an index, so the array holds numbers and brackets and needs no
      // escaping. The order of the values is a contract with the page's script: a value added or
      // moved here has to change there too.
      out += fmt::format("{},{},{},{},{},[", texts_.Text(percent1(p.Similarity)),
                         texts_.Markup(std::string(simColor(p.Similarity).value())),
                         texts_.Text(std::to_string(p.MatchWords)),
                         texts_.Text(ParagraphPlace(p.LeftParagraphIdx, p.LeftPage)),
                         texts_.Text(ParagraphPlace(p.RightParagraphIdx, p.RightPage)));
      // No coverage is written as the index of an empty text, not left out, so the later values
      // keep their places.
      out += std::to_string(texts_.Text(p.BiddingCoverageRatio > 0 ? percent0(p.BiddingCoverageRatio) : std::string()));
      out += ',';
      if (p.BiddingMatchedDocNames.empty()) {
        out += "null";
      } else {
        // The names are put together as markup in a buffer of their own, then stored as one entry,
        // so pairs that list the same documents can share it.
        HtmlOut names;
        for (std::size_t i = 0; i < p.BiddingMatchedDocNames.size(); ++i) {
          if (i > 0) names.Text("、");
          names.Name(p.BiddingMatchedDocNames[i]);
        }
        out += std::to_string(texts_.Markup(names.take()));
      }
      out += fmt::format(",{},{}],", texts_.Text(p.BiddingMatchedText),
                         texts_.Text(p.SharedByMostBidsRatio > 0 ? percent0(p.SharedByMostBidsRatio) : std::string()));
      const ReportPageTexts::Place left = texts_.Passage(p.LeftText), right = texts_.Passage(p.RightText);
      out += fmt::format("{},{},{},{},[", left.text, left.start, right.text, right.start);
      bool first = true;
      // The difference is computed anew from the two texts, so this form does not need the
      // paragraphs' highlighted fields.
      for (const diffSegment& seg : computeDiffSegments(p.LeftText, p.RightText)) {
        if (!first) out += ',';
        first = false;
        // Lengths are in UTF-16 units because scripts cut strings by them. A character outside the
        // basic plane counts as 2, so two letters and one such character have length 4; counting
        // bytes or characters would cut the following segments in the wrong place.
        out += fmt::format("{},{}", static_cast<int>(seg.typ), Utf16Length(seg.text));
      }
      out += "]]";
    }
  }
  // A placeholder row, and per row: [left figure, right figure], indexes into the page's table
  // of figures; the row's signature, class and label are the left figure's.
  void NumericRows(HtmlOut& h, const ReportResultItem& r) override {
    h.Markup("<tr data-vt-nums=\"\"></tr>");
    std::string& out = numbers_json_;
    // Both figures of a row are stored with the same signature, class and label, which is what
    // lets the page take them from the left one.
    for (const auto& n : r.NumericMatches) {
      if (!out.empty()) out += ',';
      const std::string cls = "num-cat num-cat-" + n.Category, label = NumericLabel(n);
      out += fmt::format("[{},{}]", texts_.Figure(n.LeftText, PagePrefixed(n.LeftPage), n.Signature, cls, label),
                         texts_.Figure(n.RightText, PagePrefixed(n.RightPage), n.Signature, cls, label));
    }
  }
  void PictureSources(HtmlOut& h, const SafeDataUrl& thumb, const SafeDataUrl& original) override {
    // The attributes are kept but empty, and the numbers of the thumbnail and the original wait in
    // picture_ until AfterPicture writes them, as in "4 7". Equal URLs give the same number twice.
    h.Attr("src", "").Attr("data-original", "");
    picture_ = fmt::format("{} {}", pictures_.Id(thumb.value()), pictures_.Id(original.value()));
  }
  void AfterPicture(HtmlOut& h) override { h.Attr("data-vt-pic", picture_); }

  // {"h": body markup, "p": [paragraph, ...], "n": [numeric row, ...]}
  std::string Json(const std::string& body) const {
    std::string out = "{\"h\":";
    // The body is the one free text here and is escaped as a JSON string for use inside a script
    // element. The other two lists are already JSON.
    AppendScriptJsonString(out, body);
    out += ",\"p\":[";
    out += paragraphs_json_;
    out += "],\"n\":[";
    out += numbers_json_;
    out += "]}";
    return out;
  }

 private:
  PictureTable& pictures_;
  ReportPageTexts& texts_;
  std::string paragraphs_json_;
  std::string numbers_json_;
  std::string picture_;
};

// Views into the embedded template, cut around its slots: for "A{{Title}}B{{Body}}C" they are "A",
// "B" and "C".
struct TemplateParts {
  std::string_view head, middle, tail;
};

common::Result<TemplateParts> SplitTemplate() {
  std::string_view tmpl = EmbeddedReportTemplate();
  constexpr std::string_view kTitle = "{{Title}}", kBody = "{{Body}}";
  std::size_t title = tmpl.find(kTitle), body = tmpl.find(kBody);
  // The title slot must stand before the body slot. In the other order the length of the middle
  // part would fall below zero and wrap to a huge unsigned number.
  if (tmpl.empty() || title == std::string_view::npos || body == std::string_view::npos || body < title) {
    return common::FailWrap("读取报告模板失败", common::Error("the compiled-in template has no slots"));
  }
  return TemplateParts{tmpl.substr(0, title), tmpl.substr(title + kTitle.size(), body - title - kTitle.size()),
                       tmpl.substr(body + kBody.size())};
}

}  // namespace

// `rows` supplies the overview and the summary table, and `details` the full item for the same
// index. It is called once per pair, in order, and the item must stay valid until the next call.
// `parts` is null for a page that is not split. The first error from the sink or from `next` ends
// the writing, with the earlier pieces already sent.
common::Status writeReportPage(const ReportData& rows, const ReportItemSource& details, ReportPageForm form,
                               const ReportSink& sink, const ReportPrintParts* parts, ReportOpenStart open) {
  auto tmpl = SplitTemplate();
  if (!tmpl) return std::unexpected(tmpl.error());
  std::size_t partSize = 0;
  // Everything sent passes through here, so partSize counts the bytes of the current part, the
  // template's included.
  auto emit = [&](std::string_view piece) -> common::Status {
    partSize += piece.size();
    return sink(piece);
  };
  HtmlOut h;
  // Sends what `h` has gathered and empties it. Pieces given to `emit` directly do not wait for
  // `h`, so it has to be flushed before them to keep the page in order.
  auto flush = [&]() -> common::Status {
    if (h.str().empty()) return {};
    common::Status st = emit(h.str());
    h.Clear();
    return st;
  };
  // Runs at the start of each part, so every part is a complete page with the template's head and
  // the project's name.
  auto pageStart = [&]() -> common::Status {
    if (auto st = emit(tmpl->head); !st) return st;
    h.PlainName(rows.ProjectName);
    if (auto st = flush(); !st) return st;
    return emit(tmpl->middle);
  };
  // Closes the part written so far and starts the next one, which goes on with the details.
  auto nextPart = [&]() -> common::Status {
    // Closes the details card that is open at this point. The markup at the end of this step opens
    // a new one, so the closing tag after the loop fits whichever part is last.
    h.Markup("</div>\n");
    if (auto st = flush(); !st) return st;
    if (auto st = emit(tmpl->tail); !st) return st;
    // From here on the sink must write to the new destination. The count is reset after that and
    // before the new head is sent, so the head counts toward its own part.
    if (auto st = parts->next(); !st) return st;
    partSize = 0;
    if (auto st = pageStart(); !st) return st;
    h.Markup("<div class=\"card\">");
    return {};
  };
  if (auto st = pageStart(); !st) return st;

  Cover(h, rows);
  ProjectOverview(h, rows);
  NotComparedFiles(h, rows);
  ResultOverview(h, rows);
  // With no pairs neither the summary nor the details are written and `details` is not called, but
  // the page still gets its footer and the template's end.
  if (rows.Results.empty()) {
    h.Markup("<div class=\"card\"><div class=\"empty\">暂无比对结果</div></div>\n");
  } else {
    SummaryTable(h, rows);
    h.Markup("<div class=\"card\"><h2>比对结果明细</h2>");
    // The two tables live as long as the page, since pairs refer to entries that earlier pairs
    // brought in.
    PictureTable pictures;
    ReportPageTexts texts;
    PrintBulk print;
    // True while pairs may still be written open; once it turns false it stays so.
    bool opening = form == ReportPageForm::kInteractive;
    std::size_t openBytes = 0;
    for (std::size_t i = 0; i < rows.Results.size(); ++i) {
      const ReportResultItem& item = details(i);
      if (form == ReportPageForm::kPrint) {
        h.Markup("<details class=\"detail\" open>");
        DetailSummary(h, item);
        h.Markup("<div class=\"detail-body\">");
        DetailBody(h, rows, item, print);
        h.Markup("</div></details>\n");
        if (auto st = flush(); !st) return st;
        const bool more = i + 1 < rows.Results.size();
        // Looked at after a whole pair, so a pair is not split and a part can exceed the limit.
        // With a limit of 1000 and 600 bytes per pair, head left aside, the part ends after the
        // second pair at 1200. The test for more pairs avoids a last part without any.
        if (parts != nullptr && more && partSize >= parts->partBytes) {
          if (auto st = nextPart(); !st) return st;
        }
        continue;
      }
      if (opening) {
        // The first pairs start open, written out as the printed page has them, as long as
        // they keep the page small enough to open at once.
        HtmlOut body;
        // Drawn into a buffer of its own because its size decides whether the pair may be open. If
        // it is too large, this text is dropped and the pair is drawn again in compact form.
        DetailBody(body, rows, item, print);
        // With 3 pairs and 100000 bytes allowed, bodies of 40000 and 50000 bytes are open. A third
        // of 30000 would make 120000, so it is closed, and so are all after it, even small ones.
        if (i < open.pairs && openBytes + body.str().size() <= open.bytes) {
          openBytes += body.str().size();
          h.Markup("<details class=\"detail\" open>");
          DetailSummary(h, item);
          h.Markup("<div class=\"detail-body\">");
          if (auto st = flush(); !st) return st;
          if (auto st = emit(body.str()); !st) return st;
          h.Markup("</div></details>\n");
          if (auto st = flush(); !st) return st;
          continue;
        }
        opening = false;
        // Written once, before the first closed pair, because from there on the details depend on
        // scripts. A page whose pairs are all open does not get it.
        h.Markup("<noscript><div class=\"noscript-note\">以下比对明细需要启用脚本才能显示，PDF 报告包含全部明细。</div></noscript>\n");
      }
      // Closed, with an empty body that the page fills from the data when it is opened.
      h.Markup("<details class=\"detail\"").Attr("data-vt-pair", std::to_string(i)).Markup(">");
      // The summary is part of the page and not of the data, so a closed pair can be read in
      // outline before it is opened.
      DetailSummary(h, item);
      h.Markup("<div class=\"detail-body\"></div></details>\n");
      if (auto st = flush(); !st) return st;
      HtmlOut body;
      CompactBulk bulk(pictures, texts);
      // `body` receives the markup with placeholders, while the bulky parts gather in `bulk`. Both
      // must be complete before Json joins them.
      DetailBody(body, rows, item, bulk);
      // Pictures and texts first met in this pair go out before its data, so the indexes in it
      // refer to entries already on the page.
      if (auto st = emit(pictures.TakePending()); !st) return st;
      if (auto st = emit(texts.TakePending()); !st) return st;
      // The number in this id equals the data-vt-pair value of the closed element above, which is
      // how the page finds a pair's data.
      std::string data = "<script type=\"application/json\" id=\"vt-pair-" + std::to_string(i) + "\">";
      data += bulk.Json(body.str());
      data += "</script>\n";
      if (auto st = emit(data); !st) return st;
    }
    h.Markup("</div>\n");
  }
  // Comes after the loop, so a report split into parts has its footer in the last one.
  Footer(h, rows);
  if (auto st = flush(); !st) return st;
  return emit(tmpl->tail);
}

// Builds the whole page in memory from a record that already holds its details, so the rows and
// the details come from the same items. The sink just appends, which leaves the template as the
// source of an error.
common::Result<std::string> renderReportPage(const ReportData& data, ReportPageForm form, ReportOpenStart open) {
  std::string out;
  auto st = writeReportPage(
      data, [&](std::size_t i) -> const ReportResultItem& { return data.Results[i]; }, form,
      [&](std::string_view piece) -> common::Status {
        out.append(piece);
        return {};
      },
      nullptr, open);
  if (!st) return std::unexpected(st.error());
  return out;
}

common::Result<std::string> renderReportHTML(const ReportData& data) {
  return renderReportPage(data, ReportPageForm::kPrint);
}

// Writes one file, a pair at a time. After an error the file is not committed: an atomic one
// disappears, while a direct one keeps the part already written.
common::Status writeReportFile(common::Env& env, const ReportData& rows, const ReportItemSource& details,
                               ReportPageForm form, const std::string& outputPath, ReportFileOut::Mode mode) {
  // A template that cannot be read leaves no file behind.
  if (auto parts = SplitTemplate(); !parts) return std::unexpected(parts.error());
  auto file = ReportFileOut::Open(env, outputPath, mode);
  if (!file) return std::unexpected(file.error());
  auto st = writeReportPage(rows, details, form, [&](std::string_view piece) { return file->Write(piece); });
  if (!st) return st;
  // The last buffered bytes are written here, so a full disk may show up only now and the result
  // must be passed on.
  return file->Commit();
}

// Splits the printed page over files in `dir` and returns their paths in reading order. The list
// has at least "report.html", also when the report has no pairs.
common::Result<std::vector<std::string>> writePrintFiles(common::Env& env, const ReportData& rows,
                                                         const ReportItemSource& details, const std::string& dir,
                                                         std::size_t partBytes) {
  if (auto tmpl = SplitTemplate(); !tmpl) return std::unexpected(tmpl.error());
  std::vector<std::string> pages{common::filepath::Join({dir, "report.html"})};
  auto first = ReportFileOut::Open(env, pages.back(), ReportFileOut::Mode::kDirect);
  if (!first) return std::unexpected(first.error());
  // The sink below refers to this variable and not to a particular file, so replacing its content
  // sends the following pieces to the next file.
  std::optional<ReportFileOut> file(std::move(*first));
  ReportPrintParts parts{partBytes, [&]() -> common::Status {
                           // The finished part is closed before the next is opened, so at most one
                           // of the files is open at a time.
                           if (auto st = file->Commit(); !st) return st;
                           // The list still holds the earlier files when the name is made: with
                           // one path in it, the second file is "report-2.html".
                           pages.push_back(
                               common::filepath::Join({dir, fmt::format("report-{}.html", pages.size() + 1)}));
                           auto next = ReportFileOut::Open(env, pages.back(), ReportFileOut::Mode::kDirect);
                           if (!next) return std::unexpected(next.error());
                           // The old object is destroyed and a new one built in its place, because
                           // ReportFileOut can be moved from but not assigned to.
                           file.reset();
                           file.emplace(std::move(*next));
                           return {};
                         }};
  auto st = writeReportPage(
      rows, details, ReportPageForm::kPrint, [&](std::string_view piece) { return file->Write(piece); }, &parts);
  // An error returns no paths, but the parts written so far remain in `dir`.
  if (!st) return std::unexpected(st.error());
  // The loop commits a part only when another follows, so the last one, or the single one, is
  // committed here.
  if (auto done = file->Commit(); !done) return std::unexpected(done.error());
  return pages;
}

// For a record that already holds its details: each index is answered from data.Results. The
// direct mode writes to the path itself, so a failure can leave an incomplete file there.
common::Status generateHTMLReport(common::Env& env, const ReportData& data, const std::string& outputPath) {
  return writeReportFile(
      env, data, [&](std::size_t i) -> const ReportResultItem& { return data.Results[i]; }, ReportPageForm::kPrint,
      outputPath, ReportFileOut::Mode::kDirect);
}

}  // namespace veltrane::service
