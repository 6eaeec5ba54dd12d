#include "app/result_table.h"

#include <charconv>

#include "app/large_buffer.h"

#include "common/json_writer.h"
#include "common/utf8.h"
#include "common/value_format.h"

namespace veltrane::app {
namespace {

using service::ComparisonResult;

// Keys are written as literals with their separators: looking at each key's bytes for escapes
// took most of the time of a table of a quarter of a million matches.
class TableWriter {
 public:
  TableWriter(std::string& out, const log::LoggerPtr* logger) : out_(out), logger_(logger) {}

  bool repaired() const { return repaired_; }

  void Lit(std::string_view v) { out_.append(v); }
  void Int(std::int64_t v) {
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  void Double(double v) { out_.append(common::FormatJsonFloat(v)); }
  void Bool(bool v) { out_.append(v ? "true" : "false"); }
  void String(std::string_view v) { common::AppendJsonString(out_, v); }
  // Document text: repaired, and logged when a logger is given, before it is written.
  void Text(std::string_view v) {
    if (common::IsValidUtf8(v)) {
      String(v);
      return;
    }
    repaired_ = true;
    if (logger_ != nullptr) LogInvalidUtf8(*logger_, v);
    String(common::ToValidUtf8(v));
  }

  void FileInfo(std::int64_t no, const std::string& name, const document::DocumentPtr& doc) {
    Lit("{\"no\":");
    Int(no);
    Lit(",\"name\":");
    String(name);
    const document::Metadata empty;
    const auto& m = doc ? doc->Metadata : empty;
    Lit(",\"words\":");
    Int(m.WordCount);
    Lit(",\"pages\":");
    Int(m.PageCount);
    Lit(",\"images\":");
    Int(m.ImageCount);
    Lit("}");
  }

  // Both sides' texts and pages, which text and number matches write alike.
  template <typename Block>
  void Sides(const Block& b) {
    Lit(",\"leftText\":");
    Text(b.LeftText);
    Lit(",\"leftPage\":");
    Int(b.LeftPage);
    Lit(",\"rightText\":");
    Text(b.RightText);
    Lit(",\"rightPage\":");
    Int(b.RightPage);
  }

  // Where a block stands in each document: paragraph indexes, paragraph identifiers, positions.
  template <typename Block>
  void Places(const Block& b) {
    Lit(",\"leftParagraphIdx\":");
    Int(b.LeftParagraphIdx);
    Lit(",\"rightParagraphIdx\":");
    Int(b.RightParagraphIdx);
    Lit(",\"leftParagraphId\":");
    String(b.LeftParagraphID);
    Lit(",\"rightParagraphId\":");
    String(b.RightParagraphID);
    Lit(",\"leftPos\":");
    Int(b.LeftPos);
    Lit(",\"rightPos\":");
    Int(b.RightPos);
  }

  // The table leaves each block's tender text out; the pair's detail carries it.
  void TextMatch(const check::TextMatchBlock& b) {
    Lit("{\"matchWords\":");
    Int(b.MatchWords);
    Sides(b);
    Lit(",\"similarity\":");
    Double(b.Similarity);
    Places(b);
    Lit(",\"paragraphSimilarity\":");
    Double(b.ParagraphSimilarity);
    Lit(",\"filteredByBidding\":");
    Bool(b.FilteredByBidding);
    Lit(",\"biddingCoverageRatio\":");
    Double(b.BiddingCoverageRatio);
    Lit(",\"biddingMatchedNGrams\":");
    Int(b.BiddingMatchedNGrams);
    Lit(",\"biddingTotalNGrams\":");
    Int(b.BiddingTotalNGrams);
    Lit(",\"biddingMatchedDocNames\":");
    if (b.BiddingMatchedDocNames.empty()) {
      Lit("null");
    } else {
      Lit("[");
      bool first = true;
      for (const auto& n : b.BiddingMatchedDocNames) {
        if (!first) Lit(",");
        first = false;
        String(n);
      }
      Lit("]");
    }
    Lit(",\"biddingMatchedText\":\"\"}");
  }

  void NumericMatch(const check::NumericMatchBlock& b) {
    Lit("{\"signature\":");
    String(b.Signature);
    Lit(",\"category\":");
    String(b.Category);
    Lit(",\"matchWords\":");
    Int(b.MatchWords);
    Sides(b);
    Places(b);
    Lit("}");
  }

  void Row(std::size_t i, const ComparisonResult& c) {
    Lit("{\"leftFile\":");
    FileInfo(static_cast<std::int64_t>(2 * i + 1), c.LeftDocName, c.LeftDoc);
    Lit(",\"rightFile\":");
    FileInfo(static_cast<std::int64_t>(2 * i + 2), c.RightDocName, c.RightDoc);
    Lit(",\"leftDocId\":");
    String(c.LeftDocID);
    Lit(",\"rightDocId\":");
    String(c.RightDocID);
    Lit(",\"similarity\":");
    Double(c.Similarity);
    Lit(",\"textSimilarity\":");
    Double(c.TextSimilarity);
    Lit(",\"imageSimilarity\":");
    Double(c.ImageSimilarity);
    Lit(",\"metaSimilarity\":");
    Double(c.MetaSimilarity);
    Lit(",\"sameImages\":");
    Int(c.TotalImageMatches);
    Lit(",\"textMatches\":[");
    for (std::size_t k = 0; k < c.TextMatches.size(); ++k) {
      if (k > 0) Lit(",");
      TextMatch(c.TextMatches[k]);
    }
    Lit("],\"numericMatches\":[");
    for (std::size_t k = 0; k < c.NumericMatches.size(); ++k) {
      if (k > 0) Lit(",");
      NumericMatch(c.NumericMatches[k]);
    }
    Lit("],\"imageMatches\":[]");
    std::int64_t filtered = 0;
    if (c.BiddingFilterEnabled) {
      for (const auto& b : c.ParagraphMatches) filtered += b.FilteredByBidding ? 1 : 0;
    }
    Lit(",\"duplicateParagraphCount\":");
    Int(static_cast<std::int64_t>(c.ParagraphMatches.size()));
    Lit(",\"biddingFilteredParagraphBlocks\":");
    Int(filtered);
    Lit(",\"originalSimilarity\":");
    Double(c.OriginalSimilarity);
    Lit(",\"biddingFilteredMatchWords\":");
    Int(c.BiddingFilteredMatchWords);
    Lit(",\"biddingFilteredBlocks\":");
    Int(c.BiddingFilteredBlocks);
    Lit(",\"biddingFilterEnabled\":");
    Bool(c.BiddingFilterEnabled);
    Lit(",\"metadataMatchedCount\":");
    Int(static_cast<std::int64_t>(c.MatchedAttributes.size()));
    Lit(",\"metadataAnomaly\":");
    Bool(c.MetadataAnomaly);
    Lit("}");
  }

 private:
  std::string& out_;
  const log::LoggerPtr* logger_;
  bool repaired_ = false;
};

// About the table's size, so that tens of megabytes are not copied over and over as they grow.
std::size_t EstimateSize(const service::CheckTaskResult& r) {
  std::size_t n = 256;
  for (const auto& c : r.Results) {
    n += 800 + c->LeftDocName.size() + c->RightDocName.size();
    for (const auto& b : c->TextMatches) n += 480 + b.LeftText.size() + b.RightText.size();
    for (const auto& b : c->NumericMatches) {
      n += 300 + b.Signature.size() + b.Category.size() + b.LeftText.size() + b.RightText.size();
    }
  }
  return n;
}

}  // namespace

void LogInvalidUtf8(const log::LoggerPtr& logger, std::string_view text) {
  logger->WithCategory("ENCODING")->WarnWithFields(
      "发现无效UTF-8序列，将被替换为U+FFFD",
      {{"preview", std::string(text.substr(0, 100))},
       {"fullLen", text.size()},
       {"hint", "请检查上游解析器是否存在字节级截断问题"}});
}

bool EncodeResultTable(std::string& out, const service::CheckTaskResult& r, const log::LoggerPtr* logger) {
  ReserveLarge(out, EstimateSize(r));
  TableWriter w(out, logger);
  int high = 0, medium = 0, low = 0;
  w.Lit("{\"taskId\":");
  w.String(r.TaskID);
  w.Lit(",\"totalPairs\":");
  w.Int(r.TotalPairs);
  w.Lit(",\"results\":[");
  for (std::size_t i = 0; i < r.Results.size(); ++i) {
    if (i > 0) w.Lit(",");
    const ComparisonResult& c = *r.Results[i];
    w.Row(i, c);
    if (c.Similarity > 0.9) {
      ++high;
    } else if (c.Similarity > 0.7) {
      ++medium;
    } else if (c.Similarity > 0.5) {
      ++low;
    }
  }
  w.Lit("],\"summary\":{\"totalPairs\":");
  w.Int(r.TotalPairs);
  w.Lit(",\"highSimilarity\":");
  w.Int(high);
  w.Lit(",\"mediumSimilarity\":");
  w.Int(medium);
  w.Lit(",\"lowSimilarity\":");
  w.Int(low);
  w.Lit("}}");
  return !w.repaired();
}

}  // namespace veltrane::app
