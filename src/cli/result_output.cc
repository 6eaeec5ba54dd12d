/*
 * Builds the JSON and text forms of a comparison task's result, along with a few record writers
 * and a guarded stderr printer. One set of helpers builds the object for a pair and the keys
 * around the list, and both the in-memory map and the streaming writer draw on them, so a key
 * added there reaches both. The streaming writer walks the sorted head keys and slips the results
 * array in at its place. The table reads the result directly. Pairs may be null throughout, and
 * numbering follows a pair's position in the results, so a missing pair does not shift the others.
 */
#include "cli/result_output.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "common/console.h"
#include "common/control_escape.h"
#include "common/tabwriter.h"
#include "service/compare/not_compared.h"
#include "service/compare/risk_level.h"

namespace veltrane::cli {
namespace {

// A missing document still gets its number and name; its three counts then read 0, the same as for
// a document that really has none.
JsonValue FileObject(int no, const std::string& name, const document::DocumentPtr& doc) {
  const std::int64_t words = doc ? doc->Metadata.WordCount : 0;
  const std::int64_t pages = doc ? doc->Metadata.PageCount : 0;
  const std::int64_t images = doc ? doc->Metadata.ImageCount : 0;
  return JsonValue::Object{{"no", no}, {"name", name}, {"words", words}, {"pages", pages}, {"images", images}};
}

// Leaves out the block's bidding filter fields; WriteTextMatchBlock is the form that carries them.
JsonValue TextMatchObject(const check::TextMatchBlock& b) {
  return JsonValue::Object{{"matchWords", b.MatchWords},
                           {"leftText", b.LeftText.view()},
                           {"rightText", b.RightText.view()},
                           {"leftPage", b.LeftPage},
                           {"rightPage", b.RightPage},
                           {"leftPos", b.LeftPos},
                           {"rightPos", b.RightPos},
                           {"similarity", b.Similarity},
                           {"leftParagraphIdx", b.LeftParagraphIdx},
                           {"rightParagraphIdx", b.RightParagraphIdx},
                           {"leftParagraphId", b.LeftParagraphID.view()},
                           {"rightParagraphId", b.RightParagraphID.view()},
                           {"paragraphSimilarity", b.ParagraphSimilarity}};
}

JsonValue ImageMatchObject(const imagecheck::ImageMatch& m) {
  return JsonValue::Object{{"leftImageId", m.LeftImageID}, {"rightImageId", m.RightImageID},
                           {"leftFormat", m.LeftFormat},   {"rightFormat", m.RightFormat},
                           {"leftPage", m.LeftPageNo},     {"rightPage", m.RightPageNo},
                           {"hashDistance", m.HashDistance}, {"similarity", m.Similarity}};
}

// `i` is the pair's zero-based position. Files are numbered two to a pair across the whole task,
// so pair 0 holds files 1 and 2, and pair 3 holds 7 and 8. A document that takes part in several
// pairs therefore gets a different number in each.
JsonValue ResultObject(const service::ComparisonResult& r, int i) {
  JsonValue::Array text;
  text.reserve(r.TextMatches.size());
  for (const auto& b : r.TextMatches) text.push_back(TextMatchObject(b));
  JsonValue::Array images;
  images.reserve(r.ImageMatches.size());
  for (const auto& m : r.ImageMatches) images.push_back(ImageMatchObject(m));
  // Stays 0 while the filter is off, whatever marks the blocks carry. The duplicate paragraph
  // count below is the full list, filtered blocks included.
  int filtered_paragraphs = 0;
  if (r.BiddingFilterEnabled) {
    for (const auto& b : r.ParagraphMatches) filtered_paragraphs += b.FilteredByBidding ? 1 : 0;
  }
  return JsonValue::Object{
      {"leftFile", FileObject(2 * i + 1, r.LeftDocName, r.LeftDoc)},
      {"rightFile", FileObject(2 * i + 2, r.RightDocName, r.RightDoc)},
      {"similarity", r.Similarity},
      {"textSimilarity", r.TextSimilarity},
      {"imageSimilarity", r.ImageSimilarity},
      {"metaSimilarity", r.MetaSimilarity},
      // False with the property check off: the similarity of 0 then compared nothing.
      {"metaCompared", r.MetadataResult != nullptr},
      {"sameImages", r.TotalImageMatches},
      {"textMatches", std::move(text)},
      {"imageMatches", std::move(images)},
      {"duplicateParagraphCount", static_cast<std::int64_t>(r.ParagraphMatches.size())},
      {"biddingFilteredParagraphBlocks", filtered_paragraphs},
      {"originalSimilarity", r.OriginalSimilarity},
      {"biddingFilteredMatchWords", r.BiddingFilteredMatchWords},
      {"biddingFilteredBlocks", r.BiddingFilteredBlocks},
      {"biddingFilterEnabled", r.BiddingFilterEnabled},
  };
}

// A null pair is written as a default-constructed result instead of being skipped, so the array
// keeps one entry per slot and entry `i` still matches the file numbers derived from `i`.
JsonValue ResultObjectAt(const service::CheckTaskResult& result, std::size_t i) {
  const auto& r = result.Results[i];
  return ResultObject(r ? *r : service::ComparisonResult{}, static_cast<int>(i));
}

// Every key of the result object but "results".
JsonValue::Object ResultHead(const service::CheckTaskResult& result) {
  // The high and medium counts come ready from the result; this one is counted afresh on each
  // call, passing over null pairs. A similarity of exactly 0.7 counts, 0.71 does not.
  int low = 0;
  for (const auto& r : result.Results) {
    // Above the medium bound and at most 0.7: overlaps the medium count on purpose.
    if (r && r->Similarity > service::risk::kMediumAbove && r->Similarity <= 0.7) ++low;
  }
  // The pair total appears twice, at the top level and inside the summary; both read the same
  // field.
  return JsonValue::Object{
      {"taskId", result.TaskID},
      {"totalPairs", result.TotalPairs},
      {"summary", JsonValue::Object{{"totalPairs", result.TotalPairs},
                                    {"highSimilarity", result.HighRiskCount},
                                    {"mediumSimilarity", result.MediumRiskCount},
                                    {"lowSimilarity", low},
                                    {"pairsNotCompared", result.PairsNotCompared}}},
  };
}

}  // namespace

// Low and any level without a case of its own leave the switch and share the final return, so the
// function yields a word for every input.
std::string_view RiskWord(double similarity) {
  switch (service::risk::Of(similarity)) {
    case service::kRiskHigh: return "高";
    case service::kRiskMedium: return "中";
    case service::kRiskLow: break;
  }
  return "低";
}

// Holds the objects of all pairs at once, so memory grows with the whole result;
// WriteCheckResultObject suits large tasks better. A key added to ResultHead shows up in both.
JsonValue::Object convertCheckResultToMap(const service::CheckTaskResult& result) {
  JsonValue::Array results;
  results.reserve(result.Results.size());
  for (std::size_t i = 0; i < result.Results.size(); ++i) results.push_back(ResultObjectAt(result, i));
  JsonValue::Object object = ResultHead(result);
  object.emplace("results", std::move(results));
  return object;
}

void WriteCheckResultObject(common::JsonWriter& w, const service::CheckTaskResult& result, JsonValue::Object extra) {
  static constexpr std::string_view kResults = "results";
  JsonValue::Object head = ResultHead(result);
  // merge moves over only the keys that the head lacks. On a clash the head's value stays and the
  // other remains behind in `extra`, which is dropped on return.
  head.merge(extra);
  // The head has no "results" of its own, so one found here came from `extra`. Left in, it would
  // be written beside the real array and the object would carry the key twice.
  head.erase(std::string(kResults));
  bool written = false;
  // Each pair's object is built, written and released before the next one, so only one pair's JSON
  // values exist at a time. The flag keeps the array from being written again at a later key.
  auto results = [&] {
    w.Key(kResults);
    w.BeginArray();
    for (std::size_t i = 0; i < result.Results.size(); ++i) ResultObjectAt(result, i).Write(w);
    w.EndArray();
    written = true;
  };
  w.BeginObject();
  for (const auto& [key, value] : head) {
    // The array goes in front of the first key that sorts after it. With the head's own keys that
    // is "summary"; an extra key such as "error" sorts earlier and is written before the array.
    if (!written && key > kResults) results();
    w.Key(key);
    value.Write(w);
  }
  // Needed only when no key sorts after "results"; the array then closes the object.
  if (!written) results();
  w.EndObject();
}

// Progress is printed unscaled with a percent sign, while Similarity is multiplied by 100 first:
// 0.256 shows as 25.6%. The notes on uncompared pairs and properties stand above the table, set
// off from it by a blank line.
std::string printCheckResultTable(const service::CheckTaskResult& result) {
  std::string out = fmt::format("任务ID: {}  状态: {}  进度: {:.0f}%\n", result.TaskID,
                                service::ToString(result.Status), result.Progress);
  out += fmt::format("总比对对数: {}  高风险: {}  中风险: {}\n", result.TotalPairs, result.HighRiskCount,
                     result.MediumRiskCount);
  if (result.PairsNotCompared > 0) out += service::NotComparedNote(result.PairsNotCompared) + "\n";
  // One pair with a metadata result is enough to hold the note back. Null pairs count as not
  // compared, but an empty result list prints no note, as there is no pair for it to describe.
  const bool properties_compared = std::ranges::any_of(result.Results, [](const auto& r) { return r && r->MetadataResult; });
  if (!result.Results.empty() && !properties_compared) out += std::string(service::kPropertiesNotCompared) + "\n";
  out += "\n";
  // Tabs separate the cells, and the header, the rule and the rows must go through the same writer
  // to share column widths. Nothing reaches the output until Flush.
  common::TabWriter table;
  table.Write("序号\t左文档\t右文档\t相似度\t匹配字数\t风险等级\n");
  table.Write("----\t------\t------\t------\t--------\t--------\n");
  int row = 0;
  for (const auto& r : result.Results) {
    // Raised before the null check, so a skipped pair leaves a gap: with the second of three pairs
    // null, the rows are numbered 1 and 3.
    ++row;
    if (!r) continue;
    table.Row({std::to_string(row), r->LeftDocName, r->RightDocName, fmt::format("{:.1f}%", r->Similarity * 100),
               std::to_string(r->TotalMatchWords), RiskWord(r->Similarity)});
  }
  out += table.Flush();
  return out;
}

// The order of the calls is the order of the keys, so a field added to the block belongs here at
// its declared position. The keys differ in case from those of TextMatchObject, and the two forms
// are not interchangeable for a reader.
void WriteTextMatchBlock(common::JsonWriter& w, const check::TextMatchBlock& b) {
  w.BeginObject();
  w.Field("MatchWords", b.MatchWords);
  w.Field("LeftText", b.LeftText.view());
  w.Field("RightText", b.RightText.view());
  w.Field("LeftPos", b.LeftPos);
  w.Field("RightPos", b.RightPos);
  w.Field("LeftPage", b.LeftPage);
  w.Field("RightPage", b.RightPage);
  w.Field("Similarity", b.Similarity);
  w.Field("LeftParagraphIdx", b.LeftParagraphIdx);
  w.Field("RightParagraphIdx", b.RightParagraphIdx);
  w.Field("LeftParagraphID", b.LeftParagraphID.view());
  w.Field("RightParagraphID", b.RightParagraphID.view());
  w.Field("ParagraphSimilarity", b.ParagraphSimilarity);
  w.Field("FilteredByBidding", b.FilteredByBidding);
  w.Field("BiddingCoverageRatio", b.BiddingCoverageRatio);
  w.Field("BiddingMatchedNGrams", b.BiddingMatchedNGrams);
  w.Field("BiddingTotalNGrams", b.BiddingTotalNGrams);
  w.Key("BiddingMatchedDocIDs");
  w.StringListOrNull(b.BiddingMatchedDocIDs);
  w.Key("BiddingMatchedDocNames");
  w.StringListOrNull(b.BiddingMatchedDocNames);
  w.Field("BiddingMatchedText", b.BiddingMatchedText.view());
  w.EndObject();
}

// No blocks give an empty array, not null.
void WriteTextMatchBlocks(common::JsonWriter& w, const std::vector<check::TextMatchBlock>& blocks) {
  w.BeginArray();
  for (const auto& b : blocks) WriteTextMatchBlock(w, b);
  w.EndArray();
}

void WriteParagraph(common::JsonWriter& w, const document::Paragraph& p) {
  w.BeginObject();
  w.Field("ID", p.ID);
  w.Key("Index").Int(p.Index);
  w.Field("Content", p.Content);
  w.Key("PageNo").Int(p.PageNo);
  w.Key("StartPos").Int(p.StartPos);
  w.Key("EndPos").Int(p.EndPos);
  w.EndObject();
}

// Both bounds are strict towards the larger unit: 1024 gives "1024 B", 1025 gives "1.0 KB",
// 1048576 gives "1024.0 KB" and 1048577 gives "1.0 MB". A negative size falls into the byte case.
std::string SizeText(std::int64_t size) {
  if (size > 1024 * 1024) return fmt::format("{:.1f} MB", static_cast<double>(size) / 1024 / 1024);
  if (size <= 1024) return fmt::format("{} B", size);
  return fmt::format("{:.1f} KB", static_cast<double>(size) / 1024);
}

// The caller gets no status: a failed write to standard error is dropped, so a closed stream does
// not fail the command.
void PrintStderr(std::string_view text) {
  // Names from files and archives reach most lines; none may drive the terminal.
  const std::string shown = common::EscapeControlsKeepingLines(text);
  // One mutex for all callers. It is taken after the escaping, so threads queue only for the
  // write, and it is needed because WriteConsole may take several system calls for one text.
  static std::mutex mu;
  std::lock_guard lock(mu);
  (void)common::WriteConsole(common::ConsoleTarget::kStderr, shown);
}

}  // namespace veltrane::cli
