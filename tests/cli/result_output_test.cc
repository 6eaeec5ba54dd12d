// The printed forms of a comparison result and the naming of cleaned copies.
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli_app.h"
#include "cli/result_output.h"
#include "common/file_util.h"
#include "service/cleaned_output.h"
#include "testing/scratch_test.h"

namespace veltrane::cli {
namespace {

// Builds comparison results in memory and checks the exact text printed for them, as a JSON object
// and as a table, then checks how a cleaned copy gets its path. Pair makes a bare result that
// tests copy and extend. StreamSample makes a whole task with awkward values, which the streaming
// test prints in pieces and compares with the object built in one go by convertCheckResultToMap
// and ToIndentedJson. The path test needs a scratch directory because names already taken on disk
// change the answer.
service::ComparisonResultPtr Pair(std::string left, std::string right, double similarity, int words = 0) {
  auto r = std::make_shared<service::ComparisonResult>();
  r->LeftDocName = std::move(left);
  r->RightDocName = std::move(right);
  r->Similarity = similarity;
  r->TotalMatchWords = words;
  return r;
}

// The medium count is the one set on the task, but no low count is set, so the expected 2 is
// worked out from the four similarities. It is not the remainder after high and medium:
// StreamSample(4) has four pairs, one high and no medium, and still prints a low count of 0.
TEST(ResultObject, NumbersFilesPerPairAndCountsLowOverlappingMedium) {
  auto doc = std::make_shared<document::Document>();
  doc->Metadata.WordCount = 1200;
  doc->Metadata.PageCount = 3;
  doc->Metadata.ImageCount = 2;
  auto first = std::make_shared<service::ComparisonResult>(*Pair("甲.docx", "乙.docx", 0.6));
  first->LeftDoc = doc;
  first->BiddingFilterEnabled = true;
  check::TextMatchBlock filtered;
  filtered.FilteredByBidding = true;
  // One filtered and one plain block, so duplicateParagraphCount is 2 while
  // biddingFilteredParagraphBlocks is 1.
  first->ParagraphMatches = {filtered, check::TextMatchBlock{}};
  // An empty result object is enough to make metaCompared true; the second pair leaves the pointer
  // unset and prints false with the same similarity of 0.
  first->MetadataResult = std::make_shared<check::MetadataCheckResult>();
  first->MetaSimilarity = 0;
  auto second = std::make_shared<service::ComparisonResult>(*Pair("甲.docx", "丙.docx", 0.7));
  second->ParagraphMatches = {filtered};  // filter off: not counted as filtered

  service::CheckTaskResult task;
  task.TaskID = "check_1";
  task.TotalPairs = 4;
  task.MediumRiskCount = 2;
  task.HighRiskCount = 0;
  task.Results = {first, second, Pair("a", "b", 0.5), Pair("a", "c", 0.71)};
  // Parsing first means these checks compare values only. Key order, spacing and escapes are
  // pinned by the tests that compare whole strings.
  const auto j = nlohmann::json::parse(ToIndentedJson(convertCheckResultToMap(task)));

  EXPECT_EQ(j["summary"], nlohmann::json::parse(
                              R"({"highSimilarity":0,"lowSimilarity":2,"mediumSimilarity":2,"pairsNotCompared":0,"totalPairs":4})"));
  const auto& results = j["results"];
  ASSERT_EQ(results.size(), 4u);
  // The same document takes a new number in every pair.
  EXPECT_EQ(results[0]["leftFile"], nlohmann::json::parse(R"({"images":2,"name":"甲.docx","no":1,"pages":3,"words":1200})"));
  EXPECT_EQ(results[0]["rightFile"]["no"], 2);
  EXPECT_EQ(results[0]["rightFile"]["words"], 0);
  // Pair i, counted from 0, numbers its files 2i+1 and 2i+2, so pair 1 starts at 3 and pair 3 ends
  // at 8.
  EXPECT_EQ(results[1]["leftFile"]["no"], 3);
  EXPECT_EQ(results[3]["rightFile"]["no"], 8);
  EXPECT_EQ(results[0]["duplicateParagraphCount"], 2);
  EXPECT_EQ(results[0]["biddingFilteredParagraphBlocks"], 1);
  EXPECT_EQ(results[1]["biddingFilteredParagraphBlocks"], 0);
  // The paragraph blocks added above must not show up here, and an empty list has to print as []
  // rather than null.
  EXPECT_EQ(results[0]["textMatches"], nlohmann::json::array());
  // A property similarity of 0 says whether the properties were compared (and nothing was
  // alike) or the property check was off.
  EXPECT_EQ(results[0]["metaSimilarity"], 0);
  EXPECT_EQ(results[0]["metaCompared"], true);
  EXPECT_EQ(results[1]["metaSimilarity"], 0);
  EXPECT_EQ(results[1]["metaCompared"], false);
  // Pins the number of fields per pair, so adding or dropping one fails here as well as in
  // kStreamSample4.
  EXPECT_EQ(results[0].size(), 16u);
}

// Fixes the layout that ToIndentedJson gives: sorted keys, two-space indent, an empty array on one
// line and a closing newline.
TEST(ResultObject, NoPairsGiveAnEmptyList) {
  service::CheckTaskResult task;
  task.TaskID = "check_2";
  EXPECT_EQ(ToIndentedJson(convertCheckResultToMap(task)),
            "{\n  \"results\": [],\n  \"summary\": {\n    \"highSimilarity\": 0,\n    \"lowSimilarity\": 0,\n"
            "    \"mediumSimilarity\": 0,\n    \"pairsNotCompared\": 0,\n    \"totalPairs\": 0\n  },\n  \"taskId\": \"check_2\",\n"
            "  \"totalPairs\": 0\n}\n");
}

// A task with every kind of field the result object prints: escapes, invalid text, image
// matches, a pair without its result, and no pairs at all.
service::CheckTaskResult StreamSample(int pairs) {
  service::CheckTaskResult task;
  task.TaskID = "check_9";
  task.TotalPairs = pairs;
  task.HighRiskCount = 1;
  auto doc = std::make_shared<document::Document>();
  doc->Metadata.WordCount = 99;
  // Passages found in a comparison point into their documents' texts and paragraph identifiers.
  auto text = std::make_shared<const std::string>("投标人承诺：工期90日历天，质量合格。\n第二段 & <b>\xF0\x9F");
  // Two identifiers laid end to end: offset 0 with length 3 gives "p_1", and offset 3 with length
  // 4 gives "p_22".
  auto ids = std::make_shared<const std::string>("p_1p_22");
  for (int i = 0; i < pairs; ++i) {
    auto r = std::make_shared<service::ComparisonResult>(*Pair("甲\"<公司>\".docx", "bad\xFFname", 0.05 * i, i));
    r->LeftDoc = doc;
    // Odd pairs keep the filter off, so pair 9 holds a filtered block that must still be counted
    // as 0.
    r->BiddingFilterEnabled = i % 2 == 0;
    // Pairs 0, 5 and 10 get no blocks, and pairs 4 and 9 get four. Pair 3 is replaced by null
    // below, so blocks with k of 2 or 3 appear only in samples of more than four pairs.
    for (int k = 0; k < i % 5; ++k) {
      check::TextMatchBlock b;
      b.MatchWords = 10 + k;
      // U+2028 is expected as an escape even with escape_html off, while & and < stay as they are.
      b.LeftText = "第" + std::to_string(k) + "段\n\t\u2028 & <b>";
      b.RightText = "半个\xE4\xB8";
      if (k % 2 == 1) {
        // Offsets and lengths count bytes. With k = 1 the passage skips the three bytes of the
        // first character and ends at byte 63, exactly after 第二段.
        b.LeftText = check::PassageText(text, 3 * static_cast<std::size_t>(k), 60);
        // Byte 45 falls inside 合, so two stray bytes come first. The text is 71 bytes long, so the
        // 30 asked for stop at its end, where the cut-off \xF0\x9F gives two more replacements.
        b.RightText = check::PassageText(text, 45, 30);
      }
      b.Similarity = 1.0 / 3;
      b.FilteredByBidding = k == 1;
      b.LeftPos = 100000 * i + k;
      // Gives -1 for the first block. Together with the negative left index and the right index
      // from 70000 up, it would come back changed if the kept form used unsigned or 16-bit
      // numbers.
      b.RightPos = k - 1;
      b.LeftPage = i;
      b.RightPage = 300 + k;
      b.LeftParagraphIdx = -k;
      b.RightParagraphIdx = 70000 + k;
      b.LeftParagraphID = check::PassageText(ids, 0, 3);
      b.RightParagraphID = check::PassageText(ids, 3, 4);
      // Negative zero at k = 2, and at k = 3 a product that is not exactly 0.3, so both writers
      // have to agree on how such doubles print.
      b.ParagraphSimilarity = k == 2 ? -0.0 : 0.1 * k;
      r->TextMatches.push_back(b);
      // The same block goes into both lists, but only this one feeds
      // biddingFilteredParagraphBlocks: pair 2 prints 1 there and 0 for biddingFilteredBlocks.
      r->ParagraphMatches.push_back(b);
    }
    if (i % 3 == 0) {
      imagecheck::ImageMatch m;
      m.LeftImageID = "img_" + std::to_string(i);
      m.Similarity = 0.999999;
      r->ImageMatches.push_back(m);
    }
    // A missing result still takes its place in the list: pair 3 prints empty names, zero counts
    // and file numbers 7 and 8, so the numbering of later pairs does not shift.
    task.Results.push_back(i == 3 ? nullptr : r);
  }
  return task;
}

// Raw literals, so every backslash below is part of the JSON itself. Keys are sorted and whole
// numbers carry no decimal point; a new output field must be inserted at its sorted place in each
// of the four pairs.
const char* const kStreamSample4 =
    R"json({"results":[)json"
    R"json({"biddingFilterEnabled":true,"biddingFilteredBlocks":0,"biddingFilteredMatchWords":0,"biddingFilteredParagraphBlocks":0,"duplicateParagraphCount":0,"imageMatches":[{"hashDistance":0,"leftFormat":"","leftImageId":"img_0","leftPage":0,"rightFormat":"","rightImageId":"","rightPage":0,"similarity":0.999999}],"imageSimilarity":0,"leftFile":{"images":0,"name":"甲\"<公司>\".docx","no":1,"pages":0,"words":99},"metaCompared":false,"metaSimilarity":0,"originalSimilarity":0,"rightFile":{"images":0,"name":"bad\ufffdname","no":2,"pages":0,"words":0},"sameImages":0,"similarity":0,"textMatches":[],"textSimilarity":0},)json"
    R"json({"biddingFilterEnabled":false,"biddingFilteredBlocks":0,"biddingFilteredMatchWords":0,"biddingFilteredParagraphBlocks":0,"duplicateParagraphCount":1,"imageMatches":[],"imageSimilarity":0,"leftFile":{"images":0,"name":"甲\"<公司>\".docx","no":3,"pages":0,"words":99},"metaCompared":false,"metaSimilarity":0,"originalSimilarity":0,"rightFile":{"images":0,"name":"bad\ufffdname","no":4,"pages":0,"words":0},"sameImages":0,"similarity":0.05,"textMatches":[)json"
    R"json({"leftPage":1,"leftParagraphId":"p_1","leftParagraphIdx":0,"leftPos":100000,"leftText":"第0段\n\t\u2028 & <b>","matchWords":10,"paragraphSimilarity":0,"rightPage":300,"rightParagraphId":"p_22","rightParagraphIdx":70000,"rightPos":-1,"rightText":"半个\ufffd\ufffd","similarity":0.3333333333333333}],"textSimilarity":0},)json"
    R"json({"biddingFilterEnabled":true,"biddingFilteredBlocks":0,"biddingFilteredMatchWords":0,"biddingFilteredParagraphBlocks":1,"duplicateParagraphCount":2,"imageMatches":[],"imageSimilarity":0,"leftFile":{"images":0,"name":"甲\"<公司>\".docx","no":5,"pages":0,"words":99},"metaCompared":false,"metaSimilarity":0,"originalSimilarity":0,"rightFile":{"images":0,"name":"bad\ufffdname","no":6,"pages":0,"words":0},"sameImages":0,"similarity":0.1,"textMatches":[)json"
    R"json({"leftPage":2,"leftParagraphId":"p_1","leftParagraphIdx":0,"leftPos":200000,"leftText":"第0段\n\t\u2028 & <b>","matchWords":10,"paragraphSimilarity":0,"rightPage":300,"rightParagraphId":"p_22","rightParagraphIdx":70000,"rightPos":-1,"rightText":"半个\ufffd\ufffd","similarity":0.3333333333333333},)json"
    R"json({"leftPage":2,"leftParagraphId":"p_1","leftParagraphIdx":-1,"leftPos":200001,"leftText":"标人承诺：工期90日历天，质量合格。\n第二段","matchWords":11,"paragraphSimilarity":0.1,"rightPage":301,"rightParagraphId":"p_22","rightParagraphIdx":70001,"rightPos":0,"rightText":"\ufffd\ufffd格。\n第二段 & <b>\ufffd\ufffd","similarity":0.3333333333333333}],"textSimilarity":0},)json"
    R"json({"biddingFilterEnabled":false,"biddingFilteredBlocks":0,"biddingFilteredMatchWords":0,"biddingFilteredParagraphBlocks":0,"duplicateParagraphCount":0,"imageMatches":[],"imageSimilarity":0,"leftFile":{"images":0,"name":"","no":7,"pages":0,"words":0},"metaCompared":false,"metaSimilarity":0,"originalSimilarity":0,"rightFile":{"images":0,"name":"","no":8,"pages":0,"words":0},"sameImages":0,"similarity":0,"textMatches":[],"textSimilarity":0}],"summary":{"highSimilarity":1,"lowSimilarity":0,"mediumSimilarity":0,"pairsNotCompared":0,"totalPairs":4},"taskId":"check_9","totalPairs":4})json";

TEST(ResultObject, StreamedInSmallChunksItIsTheWholeObjectByteForByte) {
  {
    // A small sample's object byte for byte: its pairs' matches are read back from the form
    // they are kept in.
    common::JsonWriter w({.escape_html = false, .indent = 0});
    WriteCheckResultObject(w, StreamSample(4), {});
    EXPECT_EQ(w.str(), kStreamSample4);
  }
  // 204800 bytes, more than the largest chunk of 65536, so this one value outgrows every chunk
  // size tried.
  const std::string big(200 * 1024, 'x');
  const std::vector<std::pair<std::string, JsonValue::Object>> extras{
      {"none", {}},
      {"run",
       {{"projectId", "proj_1"}, {"projectName", "一键查重"}, {"duration", "1.5s"}, {"reportPath", "/r/a.html"}}},
      // Keys before and after "results", one clashing with the object's own key, and a value
      // larger than a chunk.
      {"around", {{"aaa", big}, {"taskId", "not this"}, {"zzz", JsonValue::Array{}}}},
  };
  // Covers the empty list, a single pair, and a run long enough to include the null result and
  // pairs with four blocks.
  for (const int pairs : {0, 1, 12}) {
    for (const auto& [name, extra] : extras) {
      const service::CheckTaskResult task = StreamSample(pairs);
      JsonValue::Object whole = convertCheckResultToMap(task);
      JsonValue::Object more = extra;
      // merge takes nodes out of its argument, hence the copy of the const extra. A key already in
      // whole keeps its value, so "taskId" stays check_9, and the streamed form must settle the
      // clash the same way.
      whole.merge(more);
      const std::string want = ToIndentedJson(whole);
      for (const std::size_t chunk : {std::size_t{1}, std::size_t{100}, std::size_t{64} << 10}) {
        std::string got;
        std::size_t largest = 0;
        // The writer hands finished parts to this callback, which holds references to got and
        // largest; both are declared before the writer so that they outlive it.
        common::JsonWriter w({.escape_html = false, .indent = 2}, [&](std::string_view part) {
          got += part;
          largest = std::max(largest, part.size());
        }, chunk);
        WriteCheckResultObject(w, task, extra);
        // Checked before Flush, while unsent text is still in the buffer. The bound leaves room
        // for one big value on top of a chunk: with a chunk of 1 it is 1 + 204800 + 64.
        EXPECT_TRUE(w.str().size() < chunk + big.size() + 64) << "held back more than a chunk";
        // Sends the tail that never filled a chunk; without it got would lack the end of the
        // object.
        w.Flush();
        // ToIndentedJson ends with a newline and the streamed object does not, so it is added
        // before comparing.
        got.push_back('\n');
        EXPECT_EQ(got, want) << pairs << " pairs, " << name << ", chunk " << chunk;
        EXPECT_TRUE(w.str().empty());
        // Only the sample without extras is held to this limit, since the big value may leave in
        // one piece. With a chunk of 1 no part may exceed 1025 bytes, which shows the object is
        // not collected whole first.
        if (pairs == 12 && name == "none") {
          EXPECT_LE(largest, chunk + 1024) << "chunk " << chunk;
        }
      }
    }
  }
}

// Both bounds belong to the lower band: exactly 0.8 is 中 and exactly 0.5 is 低. The word comes from
// the unrounded value, so two rows both showing 80.0% can differ in risk.
TEST(ResultTable, RiskWordsAtTheBoundsAndAlignedColumns) {
  service::CheckTaskResult task;
  task.TaskID = "check_3";
  task.Status = service::ComparisonStatus::kCompleted;
  task.Progress = 99.5;
  task.TotalPairs = 3;
  task.HighRiskCount = 1;
  task.MediumRiskCount = 1;
  task.Results = {Pair("投标A.docx", "投标B.docx", 0.8, 120), Pair("a", "b", 0.8000001, 7), Pair("a", "c", 0.5)};
  // Progress 99.5 prints without decimals as 100%. Name columns are as wide as the longest name
  // counted in characters, not bytes: 投标A.docx is 8, so "a" is followed by 9 spaces, two of them
  // the gap.
  EXPECT_EQ(printCheckResultTable(task),
            "任务ID: check_3  状态: completed  进度: 100%\n"
            "总比对对数: 3  高风险: 1  中风险: 1\n"
            "文档属性未比对（属性查重已关闭）\n\n"
            "序号    左文档       右文档       相似度     匹配字数      风险等级\n"
            "----  ------    ------    ------  --------  --------\n"
            "1     投标A.docx  投标B.docx  80.0%   120       中\n"
            "2     a         b         80.0%   7         高\n"
            "3     a         c         50.0%   0         低\n");
  // Pairs that recall left out are counted under the compared ones.
  task.PairsNotCompared = 42;
  EXPECT_TRUE(printCheckResultTable(task).starts_with(
      "任务ID: check_3  状态: completed  进度: 100%\n"
      "总比对对数: 3  高风险: 1  中风险: 1\n另有 42 对无共同内容，未逐对比对\n文档属性未比对（属性查重已关闭）\n\n序号"));
  // Properties compared for the pairs: nothing is said of them.
  auto compared = std::make_shared<service::ComparisonResult>(*task.Results[0]);
  compared->MetadataResult = std::make_shared<check::MetadataCheckResult>();
  // One pair with a property result is enough to drop the note; the other two still have none.
  task.Results[0] = compared;
  EXPECT_EQ(printCheckResultTable(task).find("文档属性"), std::string::npos);
  EXPECT_EQ(RiskWord(0.5000001), "中");
}

TEST(ResultTable, DocumentNamesShowControlCharactersEscaped) {
  service::CheckTaskResult task;
  task.TaskID = "check_4";
  task.Results = {Pair("a\x1b[2J.pdf", "b\x1b]0;t\x07\r.docx", 0.1)};
  const std::string table = printCheckResultTable(task);
  // The escape byte becomes four visible characters and the carriage return two. Printed raw, the
  // sequence in the left name would clear the terminal.
  EXPECT_NE(table.find("1     a\\x1b[2J.pdf  b\\x1b]0;t\\x07\\r.docx  10.0%"), std::string::npos) << table;
  EXPECT_EQ(table.find_first_of("\x1b\x07\r"), std::string::npos);
}

// A unit changes only above its bound: 1024 bytes stay in B and 1024 * 1024 stay in KB, while one
// byte more moves to the next unit and rounds to 1.0.
TEST(SizeTextTest, Bounds) {
  EXPECT_EQ(SizeText(0), "0 B");
  EXPECT_EQ(SizeText(1024), "1024 B");
  EXPECT_EQ(SizeText(1025), "1.0 KB");
  EXPECT_EQ(SizeText(1024 * 1024), "1024.0 KB");
  EXPECT_EQ(SizeText(1024 * 1024 + 1), "1.0 MB");
}

// Unlike the result object, this record uses the field names as keys, keeps them unsorted and
// includes the bidding fields. An empty list prints as null here, as BiddingMatchedDocNames shows.
TEST(TextMatchRecord, WholeBlockInDeclarationOrder) {
  check::TextMatchBlock b;
  b.MatchWords = 12;
  b.LeftText = "<甲>";
  b.BiddingMatchedDocIDs = {"doc_1"};
  common::JsonWriter w({.escape_html = false, .indent = 0});
  WriteTextMatchBlock(w, b);
  EXPECT_EQ(w.str(),
            R"({"MatchWords":12,"LeftText":"<甲>","RightText":"","LeftPos":0,"RightPos":0,"LeftPage":0,)"
            R"("RightPage":0,"Similarity":0,"LeftParagraphIdx":0,"RightParagraphIdx":0,"LeftParagraphID":"",)"
            R"("RightParagraphID":"","ParagraphSimilarity":0,"FilteredByBidding":false,"BiddingCoverageRatio":0,)"
            R"("BiddingMatchedNGrams":0,"BiddingTotalNGrams":0,"BiddingMatchedDocIDs":["doc_1"],)"
            R"("BiddingMatchedDocNames":null,"BiddingMatchedText":""})");
}

using CleanedPathTest = veltrane::testing::ScratchTest;

TEST_F(CleanedPathTest, NamesAndTakenCandidates) {
  EXPECT_EQ(service::CleanedOutputPath("report.docx", ""), "report_cleaned.docx");
  // Only a dot in the last path element starts an extension, so the one in b.c is ignored and the
  // suffix goes at the end.
  EXPECT_EQ(service::CleanedOutputPath("a/b.c/README", ""), "a/b.c/README_cleaned");
  // Only the last extension is split off, and the slash already ending the output directory is not
  // doubled.
  EXPECT_EQ(service::CleanedOutputPath("x/archive.tar.gz", "out/"), "out/archive.tar_cleaned.gz");
  // The last element ends at a backslash too.
  EXPECT_EQ(service::CleanedOutputPath("dir\\bid.pdf", dir_), dir_ + "/bid_cleaned.pdf");

  // The plain name and the first two numbered ones are taken by a file, a directory and a dangling
  // link, since any kind of entry blocks a candidate. Each step is asserted because the expected
  // (3) depends on all three.
  ASSERT_TRUE(common::WriteFile(dir_ + "/bid_cleaned.docx", "x"));
  ASSERT_TRUE(common::MkdirAll(dir_ + "/bid_cleaned(1).docx"));
  // A link to nothing is still something at that path.
  ASSERT_EQ(::symlink("/nonexistent/target", (dir_ + "/bid_cleaned(2).docx").c_str()), 0);
  EXPECT_EQ(service::CleanedOutputPath("elsewhere/bid.docx", dir_), dir_ + "/bid_cleaned(3).docx");
  // With no output directory the copy goes beside its source. Getting (3) again also shows that
  // the call above only chose a name and created nothing.
  EXPECT_EQ(service::CleanedOutputPath(dir_ + "/bid.docx", ""), dir_ + "/bid_cleaned(3).docx");
}

}  // namespace
}  // namespace veltrane::cli
