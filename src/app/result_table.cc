#include "app/result_table.h"

#include <charconv>

#include "app/large_buffer.h"

#include "common/json_writer.h"
#include "common/value_format.h"

namespace veltrane::app {
namespace {

using service::ComparisonResult;

// Keys are written as literals with their separators: looking at each key's bytes for escapes
// took most of the time of a large table.
class TableWriter {
 public:
  explicit TableWriter(std::string& out) : out_(out) {}

  void Lit(std::string_view v) { out_.append(v); }
  void Int(std::int64_t v) {
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  void Double(double v) { out_.append(common::FormatJsonFloat(v)); }
  void Bool(bool v) { out_.append(v ? "true" : "false"); }
  void String(std::string_view v) { common::AppendJsonString(out_, v); }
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
    // The pair's matches come with its detail and pages; the table has their counts.
    Lit(",\"textMatches\":[],\"numericMatches\":[],\"imageMatches\":[],\"numericMatchCount\":");
    Int(static_cast<std::int64_t>(c.NumericMatches.size()));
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
};

// About the table's size, so that it is not copied over and over as it grows.
std::size_t EstimateSize(const service::CheckTaskResult& r) {
  std::size_t n = 256;
  for (const auto& c : r.Results) {
    n += 900 + c->LeftDocName.size() + c->RightDocName.size() + c->LeftDocID.size() + c->RightDocID.size();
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

void EncodeResultTable(std::string& out, const service::CheckTaskResult& r) {
  ReserveLarge(out, EstimateSize(r));
  TableWriter w(out);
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
}

}  // namespace veltrane::app
