/*
 * Turns a task's pair results into the JSON of the result table. A first pass over the pairs
 * tallies the summary's similarity bands; the text is then written from a DTO whose lists are
 * lambdas, so each row is built as it is emitted and no vector of rows is held here. Those lambdas
 * keep references, so the task result and the list of files not compared must live until the
 * append returns.
 */
#include "app/result_table.h"

#include "app/large_buffer.h"
#include "app/parse_failure_reason.h"
#include "app/records.gen.h"

namespace veltrane::app {
namespace {

using service::ComparisonResult;

// A null `doc` takes its counts from a static empty record, so the row still carries the file's
// number and name.
wire::FileInfoDTO FileInfo(std::int64_t no, const std::string& name, const document::DocumentPtr& doc) {
  static const document::Metadata kNone;
  const auto& m = doc ? doc->Metadata : kNone;
  return {.no = no, .name = name, .words = m.WordCount, .pages = m.PageCount, .images = m.ImageCount};
}

// Numbers the two files of pair `i` from its place in the results: pair 0 gives 1 and 2, pair 3
// gives 7 and 8. A file that occurs in several pairs gets a new number in each.
wire::FileComparisonDTO Row(std::size_t i, const ComparisonResult& c) {
  // With the filter off the count is reported as 0 without asking the matches.
  const auto filtered =
      c.BiddingFilterEnabled ? static_cast<std::int64_t>(c.ParagraphMatches.FilteredByBiddingCount()) : 0;
  return {.leftFile = FileInfo(static_cast<std::int64_t>(2 * i + 1), c.LeftDocName, c.LeftDoc),
          .rightFile = FileInfo(static_cast<std::int64_t>(2 * i + 2), c.RightDocName, c.RightDoc),
          .leftDocId = c.LeftDocID,
          .rightDocId = c.RightDocID,
          .similarity = c.Similarity,
          .textSimilarity = c.TextSimilarity,
          .imageSimilarity = c.ImageSimilarity,
          .metaSimilarity = c.MetaSimilarity,
          .sameImages = c.TotalImageMatches,
          // The pair's matches come with its detail and pages; the table has their counts.
          .textMatches = {},
          .numericMatches = {},
          .imageMatches = {},
          .numericMatchCount = static_cast<std::int64_t>(c.NumericMatches.size()),
          .duplicateParagraphCount = static_cast<std::int64_t>(c.ParagraphMatches.size()),
          .biddingFilteredParagraphBlocks = filtered,
          .originalSimilarity = c.OriginalSimilarity,
          .biddingFilteredMatchWords = c.BiddingFilteredMatchWords,
          .biddingFilteredBlocks = c.BiddingFilteredBlocks,
          .biddingFilterEnabled = c.BiddingFilterEnabled,
          .metadataMatchedCount = static_cast<std::int64_t>(c.MatchedAttributes.size()),
          .metadataAnomaly = c.MetadataAnomaly};
}

// About the table's size, so that it is not copied over and over as it grows.
std::size_t EstimateSize(const service::CheckTaskResult& r) {
  // One pair with two 20-byte names and two 10-byte IDs gives 256 + 900 + 60 = 1216. The figure is
  // a guess, not a limit: a longer table still fits, at the cost of growing the string.
  std::size_t n = 256;
  for (const auto& c : r.Results) {
    n += 900 + c->LeftDocName.size() + c->RightDocName.size() + c->LeftDocID.size() + c->RightDocID.size();
  }
  return n;
}

wire::List<wire::NotComparedFileDTO> NotComparedFiles(const std::vector<service::NotComparedFile>& files) {
  // Captures the vector by reference, so the caller must keep it alive until the list has been
  // emitted.
  return [&files](const auto& emit) {
    for (const auto& f : files) {
      emit(wire::NotComparedFileDTO{.name = f.Name, .path = f.Path, .reason = f.Reason, .type = f.Type});
    }
  };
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
  std::int64_t high = 0, medium = 0, low = 0;
  for (const auto& c : r.Results) {
    // The bounds are strict: 0.9 exactly counts as medium, 0.7 as low, and 0.5 or less in no band,
    // so the three counts may add up to less than the pairs.
    if (c->Similarity > 0.9) {
      ++high;
    } else if (c->Similarity > 0.7) {
      ++medium;
    } else if (c->Similarity > 0.5) {
      ++low;
    }
  }
  // Kept in a local because the list below refers to it while the JSON is written.
  const std::vector<service::NotComparedFile> not_compared = InUsersWords(r.NotCompared);
  wire::AppendJson(out, wire::ComparisonResultDTO{
                            .taskId = r.TaskID,
                            .totalPairs = r.TotalPairs,
                            .results = [&r](const auto& emit) {
                              for (std::size_t i = 0; i < r.Results.size(); ++i) emit(Row(i, *r.Results[i]));
                            },
                            .summary = {.totalPairs = r.TotalPairs,
                                        .highSimilarity = high,
                                        .mediumSimilarity = medium,
                                        .lowSimilarity = low,
                                        .pairsNotCompared = r.PairsNotCompared},
                            .notCompared = NotComparedFiles(not_compared)});
}

}  // namespace veltrane::app
