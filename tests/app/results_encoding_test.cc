// The encoded result table of a finished comparison: the exact bytes the page is sent, kept
// answers that equal a fresh encoding, and what makes a kept answer stale.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>

#include "app/face_methods.h"
#include "app/result_table.h"
#include "app/results_cache.h"
#include "face_fixture.h"

namespace veltrane::app {
namespace {

// Two rows that touch every kind of field: escaped and invalid text, filtered blocks with and
// without the filter on, tender names present and absent, a missing document, awkward floats.
service::CheckTaskResult SampleResults() {
  service::CheckTaskResult r;
  r.TaskID = "check_1";
  r.TotalPairs = 3;
  auto left = std::make_shared<document::Document>();
  left->Metadata.WordCount = 1200;
  left->Metadata.PageCount = 7;
  left->Metadata.ImageCount = 2;

  auto a = std::make_shared<service::ComparisonResult>();
  a->LeftDocID = "doc_a";
  a->RightDocID = "doc_b";
  a->LeftDocName = "甲公司\"投标\".docx";
  a->RightDocName = "bad\xFFname.txt";
  a->LeftDoc = left;
  a->Similarity = 0.9500000000000001;
  a->TextSimilarity = 1;
  a->ImageSimilarity = 1e-7;
  a->MetaSimilarity = 123456789.5;
  a->TotalImageMatches = 4;
  check::TextMatchBlock t;
  t.MatchWords = 42;
  t.LeftText = "本项目<实施>团队 & \"专家\"\n\t\\";
  t.RightText = "行\xE2\x80\xA8分隔";
  t.LeftPage = 1;
  t.RightPage = 2;
  t.Similarity = 0.875;
  t.LeftParagraphIdx = 3;
  t.RightParagraphIdx = 4;
  t.LeftParagraphID = "p_3";
  t.RightParagraphID = "p_4";
  t.LeftPos = 100;
  t.RightPos = 200;
  t.ParagraphSimilarity = 0.3333333333333333;
  t.BiddingMatchedText = "不应发送";
  a->TextMatches.push_back(t);
  t.FilteredByBidding = true;
  t.BiddingCoverageRatio = 0.95;
  t.BiddingMatchedNGrams = 19;
  t.BiddingTotalNGrams = 20;
  t.BiddingMatchedDocNames = {"招标文件.docx", "附件"};
  a->TextMatches.push_back(t);
  std::vector<check::TextMatchBlock> paragraphs = {t, t};
  paragraphs[1].FilteredByBidding = false;
  a->ParagraphMatches = paragraphs;
  check::NumericMatchBlock n;
  n.Signature = "money:1000000";
  n.Category = "money";
  n.MatchWords = 7;
  n.LeftText = "￥1,000,000元";
  n.RightText = "一百万元\x01\xE4\xB8";
  n.LeftPage = 5;
  n.RightPage = 6;
  n.LeftParagraphIdx = 8;
  n.RightParagraphIdx = 9;
  n.LeftParagraphID = "p_8";
  n.RightParagraphID = "p_9";
  n.LeftPos = 11;
  n.RightPos = 12;
  a->NumericMatches = {n, n};
  a->OriginalSimilarity = 0.99;
  a->BiddingFilteredMatchWords = 42;
  a->BiddingFilteredBlocks = 1;
  a->BiddingFilterEnabled = true;
  a->MatchedAttributes = {"Author", "Company"};
  a->MetadataAnomaly = true;
  r.Results.push_back(a);

  auto b = std::make_shared<service::ComparisonResult>(*a);
  b->LeftDoc = nullptr;
  b->RightDoc = left;
  b->Similarity = 0.5;
  b->BiddingFilterEnabled = false;
  b->TextMatches.clear();
  b->NumericMatches.clear();
  b->MatchedAttributes.clear();
  r.Results.push_back(b);
  return r;
}

class ResultsEncodingTest : public testing::FaceTest {};

// What the page is sent for SampleResults, byte for byte: each row's figures and counts, its
// match lists empty (the pair's detail and pages carry them).
const char kSampleJson[] =
    R"json({"taskId":"check_1","totalPairs":3,"results":[{"leftFile":{"no":1,"name":"甲公司\"投标\".docx",)json"
    R"json("words":1200,"pages":7,"images":2},"rightFile":{"no":2,"name":"bad\ufffdname.txt","words":0,)json"
    R"json("pages":0,"images":0},"leftDocId":"doc_a","rightDocId":"doc_b","similarity":0.9500000000000001,)json"
    R"json("textSimilarity":1,"imageSimilarity":1e-7,"metaSimilarity":123456789.5,"sameImages":4,"textMatches":[],)json"
    R"json("numericMatches":[],"imageMatches":[],"numericMatchCount":2,"duplicateParagraphCount":2,)json"
    R"json("biddingFilteredParagraphBlocks":1,"originalSimilarity":0.99,)json"
    R"json("biddingFilteredMatchWords":42,"biddingFilteredBlocks":1,"biddingFilterEnabled":true,"metadataMatchedCount":2,)json"
    R"json("metadataAnomaly":true},{"leftFile":{"no":3,"name":"甲公司\"投标\".docx","words":0,"pages":0,"images":0},)json"
    R"json("rightFile":{"no":4,"name":"bad\ufffdname.txt","words":1200,"pages":7,"images":2},"leftDocId":"doc_a",)json"
    R"json("rightDocId":"doc_b","similarity":0.5,"textSimilarity":1,"imageSimilarity":1e-7,"metaSimilarity":123456789.5,)json"
    R"json("sameImages":4,"textMatches":[],"numericMatches":[],"imageMatches":[],"numericMatchCount":0,)json"
    R"json("duplicateParagraphCount":2,"biddingFilteredParagraphBlocks":0,"originalSimilarity":0.99,)json"
    R"json("biddingFilteredMatchWords":42,"biddingFilteredBlocks":1,"biddingFilterEnabled":false,)json"
    R"json("metadataMatchedCount":0,"metadataAnomaly":true}],)json"
    R"json("summary":{"totalPairs":3,"highSimilarity":1,"mediumSimilarity":0,"lowSimilarity":0,"pairsNotCompared":0},"notCompared":[]})json";

TEST_F(ResultsEncodingTest, TheBytesThePageReads) {
  common::JsonWriter w;
  convertResultsToDTO(w, SampleResults());
  EXPECT_EQ(w.str(), kSampleJson);
  EXPECT_TRUE(Logged("ENCODING").empty()) << "the pairs' invalid texts are not in the table";
}

// SampleResults without its invalid text, so that its table may be kept.
service::CheckTaskResult CleanResults(const std::string& taskID) {
  service::CheckTaskResult r = SampleResults();
  r.TaskID = taskID;
  auto a = std::make_shared<service::ComparisonResult>(*r.Results[0]);
  std::vector<check::NumericMatchBlock> figures = a->NumericMatches;
  for (auto& n : figures) n.RightText = "一百万元";
  a->NumericMatches = figures;
  r.Results[0] = a;
  return r;
}

std::string Fresh(const service::CheckTaskResult& r) {
  std::string out;
  EncodeResultTable(out, r);
  return out;
}

// Makes the table as the face does.
bool Encode(std::string& out, const service::CheckTaskResult& r) {
  EncodeResultTable(out, r);
  return true;
}

TEST_F(ResultsEncodingTest, AKeptTableIsTheFreshOneUntilItsResultsChange) {
  ResultsCache cache;
  int made = 0;
  auto get = [&](const service::CheckTaskResult& r) {
    return *cache.Get(r, [&](std::string& out) {
      ++made;
      return Encode(out, r);
    });
  };
  service::CheckTaskResult r = CleanResults("check_1");
  EXPECT_EQ(get(r), Fresh(r));
  EXPECT_EQ(get(r), Fresh(r));
  EXPECT_EQ(made, 1);
  EXPECT_EQ(cache.Bytes(), Fresh(r).size());

  // A pair result replaced (as the tender filter does) is a different table.
  auto changed = std::make_shared<service::ComparisonResult>(*r.Results[1]);
  changed->Similarity = 0.75;
  r.Results[1] = changed;
  EXPECT_EQ(get(r), Fresh(r));
  EXPECT_THAT(get(r), ::testing::HasSubstr(R"("mediumSimilarity":1)"));
  EXPECT_EQ(made, 2);
  r.Results.pop_back();
  EXPECT_EQ(get(r), Fresh(r));
  EXPECT_EQ(made, 3);

  cache.Clear();
  EXPECT_EQ(cache.Bytes(), 0u);
  EXPECT_EQ(get(r), Fresh(r));
  EXPECT_EQ(made, 4);
}

// Pairs whose texts need repair no longer keep their table from being kept, and an answer that
// its encoder says may not be kept is made again on every call.
TEST_F(ResultsEncodingTest, WhatMayBeKeptIsKept) {
  ResultsCache cache;
  const service::CheckTaskResult r = SampleResults();
  int made = 0;
  for (int call = 0; call < 2; ++call) {
    auto got = cache.Get(r, [&](std::string& out) {
      ++made;
      return Encode(out, r);
    });
    EXPECT_EQ(*got, kSampleJson);
  }
  EXPECT_EQ(made, 1);
  EXPECT_EQ(cache.Bytes(), Fresh(r).size());

  const service::CheckTaskResult other = CleanResults("check_2");
  for (int call = 0; call < 2; ++call) {
    auto got = cache.Get(other, [&](std::string& out) {
      ++made;
      Encode(out, other);
      return false;
    });
    EXPECT_EQ(*got, Fresh(other));
  }
  EXPECT_EQ(made, 3);
  EXPECT_EQ(cache.Bytes(), Fresh(r).size());
}

TEST_F(ResultsEncodingTest, TheLeastRecentlyReadTableGoesFirstWhenTheBytesRunOut) {
  const std::size_t one = Fresh(CleanResults("check_a")).size();
  ResultsCache cache(2 * one + one / 2);
  std::vector<service::CheckTaskResult> tasks;
  for (const char* id : {"check_a", "check_b", "check_c"}) tasks.push_back(CleanResults(id));
  std::map<std::string, int> made;
  auto get = [&](const service::CheckTaskResult& r) {
    cache.Get(r, [&](std::string& out) {
      ++made[r.TaskID];
      return Encode(out, r);
    });
  };
  get(tasks[0]);
  get(tasks[1]);
  get(tasks[0]);
  get(tasks[2]);  // b goes
  EXPECT_EQ(cache.Bytes(), 2 * one);
  get(tasks[0]);
  get(tasks[2]);
  get(tasks[1]);
  EXPECT_EQ(made, (std::map<std::string, int>{{"check_a", 1}, {"check_b", 2}, {"check_c", 1}}));

  ResultsCache tiny(one - 1);
  tiny.Get(tasks[0], [&](std::string& out) { return Encode(out, tasks[0]); });
  EXPECT_EQ(tiny.Bytes(), 0u) << "a table larger than the whole room is not kept";
}

TEST_F(ResultsEncodingTest, CallsThatMeetWhileTheTableIsMadeMakeItOnce) {
  constexpr int kCalls = 4;
  std::mutex mu;
  std::condition_variable cv;
  int waiting = 0;
  ResultsCache cache(std::size_t{1} << 20, [&] {
    std::lock_guard lock(mu);
    ++waiting;
    cv.notify_all();
  });
  const service::CheckTaskResult r = CleanResults("check_1");
  int made = 0;
  std::vector<std::string> got(kCalls);
  std::vector<std::thread> calls;
  for (auto& g : got) {
    calls.emplace_back([&] {
      g = *cache.Get(r, [&](std::string& out) {
        // The making is held until every other call waits for it, or has made its own.
        std::unique_lock lock(mu);
        ++made;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::minutes(2), [&] { return waiting + made >= kCalls; });
        lock.unlock();
        return Encode(out, r);
      });
    });
  }
  for (auto& t : calls) t.join();
  EXPECT_EQ(made, 1);
  EXPECT_GE(waiting, kCalls - 1);
  for (const auto& g : got) EXPECT_EQ(g, Fresh(r));
}

}  // namespace
}  // namespace veltrane::app
