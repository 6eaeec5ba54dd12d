// The comparison face through the registry over real services: a comparison from start to
// results with its events, the pair records, the settings methods and the refusals.

#include <algorithm>
#include <optional>

#include <gmock/gmock.h>

#include "app/face_methods.h"
#include "face_fixture.h"

namespace veltrane::app {
namespace {

using ::testing::Contains;
using ::testing::StartsWith;
using testing::kShared;

// Drives the comparison methods the way the page does, by name with JSON text, and looks behind
// them through the app and runtime objects when an answer must be checked against the services'
// own data.
class ComparisonFaceTest : public testing::FaceTest {
 protected:
  // Two bids sharing a passage and one tender document; the opened project's identifier.
  void ImportPair() {
    // Each import opens a project of its own, so a test that calls ImportPair twice ends up with
    // two projects and the second one open.
    OpenNewProject();
    // The method names run opposite to the wording of these tests: LoadBiddingDocument takes the
    // tender document, and LoadTenderDocuments takes the bids that are compared.
    CallJson("LoadBiddingDocument", Json::array({WriteFile("tender.txt", "招标文件要求供应商提供完整的技术方案。\n")}).dump());
    // The outer array is the argument list and the inner one the single argument, a list of paths.
    Json rows = CallJson("LoadTenderDocuments",
                         Json::array({Json::array({WriteFile("a.txt", std::string("甲公司投标书开头。\n") + kShared + "\n甲公司结尾。\n"),
                                                   WriteFile("b.txt", std::string("乙公司投标书开头。\n") + kShared + "\n乙公司结尾。\n")})})
                             .dump());
    ASSERT_EQ(rows.size(), 2u);
  }
  // Starts a comparison and waits until its progress thread has sent the closing event and
  // ended; the task identifier.
  std::string RunComparison(const std::string& config = R"({"mode":"N:N","wordThreshold":10,"enableBiddingFilter":false})") {
    // The configuration is JSON text already, so brackets are enough to make it the one-element
    // argument list.
    auto started = registry_.Call("StartComparison", "[" + config + "]");
    EXPECT_TRUE(started.has_value()) << started.error();
    // EXPECT does not end the function, and ASSERT cannot be used in one that returns a value, so
    // a refused start leaves here with an empty identifier before the result is read.
    if (!started) return "";
    const std::string task = Json::parse(*started);
    // Without this wait a test could read the results or the event list while the comparison is
    // still adding to them.
    EXPECT_TRUE(WaitProgressEnded(task));
    return task;
  }
  // Keeps the order of the recorded events and drops those of other kinds, such as the import's,
  // so that tests can reason about first and last.
  std::vector<std::pair<std::string, Json>> ComparisonEvents() const {
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& [name, payload] : shell_.events()) {
      if (name.starts_with("comparison:")) out.emplace_back(name, Json::parse(payload));
    }
    return out;
  }
  std::vector<Json> CompletedEvents() const {
    std::vector<Json> out;
    for (const auto& [name, payload] : ComparisonEvents()) {
      if (name == "comparison:completed") out.push_back(payload);
    }
    return out;
  }
};

TEST_F(ComparisonFaceTest, StartFollowReadAPair) {
  ImportPair();
  const std::string task = RunComparison();
  EXPECT_THAT(task, ::testing::MatchesRegex("check_[0-9]+_[0-9a-f]{12}"));
  const auto events = ComparisonEvents();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back().first, "comparison:completed");
  // Comparing the dumped objects covers the whole payload, so an additional field fails the test
  // as well as a wrong value.
  EXPECT_EQ(events.back().second.dump(), Json({{"taskId", task}, {"success", true}, {"duration", 0}}).dump());
  // The closing event is the last and the only one of its kind; writing the bound as i + 1 leaves
  // it out of the loop.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].first, "comparison:progress");
  // The last progress event already reports the completed state, just before the closing event.
  // Two bids in N:N mode make one pair.
  EXPECT_EQ(events[events.size() - 2].second["status"], "completed");
  EXPECT_EQ(events[events.size() - 2].second["totalPairs"], 1);

  EXPECT_EQ(CallJson("GetComparisonStatus", Json::array({task}).dump()).dump(),
            Json({{"taskId", task}, {"status", "completed"}, {"progress", 100}}).dump());
  EXPECT_EQ(Call("GetComparisonProgress", Json::array({task}).dump()), "100");

  Json results = CallJson("GetComparisonResults", Json::array({task}).dump());
  ASSERT_EQ(results["results"].size(), 1u);
  const Json& row = results["results"][0];
  EXPECT_EQ(row["leftFile"]["no"], 1);
  EXPECT_EQ(row["rightFile"]["no"], 2);
  EXPECT_TRUE(row["biddingFilterEnabled"]) << "a tender document turns the filter on whatever the request says";
  EXPECT_EQ(row["imageMatches"], Json::array());
  // The row carries counts; the pair's matches come with its detail and pages.
  EXPECT_EQ(row["textMatches"], Json::array());
  EXPECT_EQ(row["numericMatches"], Json::array());
  // The expected counts are read from the service rather than written as numbers, so the test
  // checks that the answers agree with the stored pair and not how many matches the matcher finds.
  const auto kept = app_->checkService->GetResults(task, 0);
  ASSERT_TRUE(kept.has_value());
  const service::ComparisonResult& pair = *kept->Results[0];
  ASSERT_FALSE(pair.TextMatches.empty());
  EXPECT_EQ(row["numericMatchCount"], pair.NumericMatches.size());
  EXPECT_EQ(row["duplicateParagraphCount"], pair.ParagraphMatches.size());
  EXPECT_EQ(results["summary"]["totalPairs"], 1);

  Json detail = CallJson("GetComparisonDetail", Json::array({{{"taskId", task}, {"comparisonIndex", 0}}}).dump());
  EXPECT_FALSE(detail["leftDoc"]["paragraphs"].empty());
  // The detail's total counts paragraph blocks, while the page read below has a total of its own
  // that counts text matches.
  EXPECT_EQ(detail["totalMatches"], detail["paragraphMatchBlocks"].size());
  EXPECT_EQ(detail["imageMatches"], Json::array());
  EXPECT_EQ(detail["numericMatches"].size(), row["numericMatchCount"]);
  EXPECT_TRUE(detail.contains("metadataResult"));

  Json page = CallJson("GetComparisonTextMatches",
                       Json::array({{{"taskId", task}, {"comparisonIndex", 0}, {"page", 0}, {"pageSize", 0}}}).dump());
  // Page 0 and size 0 are accepted and replaced by the first page and 20 rows.
  EXPECT_EQ(page["page"], 1);
  EXPECT_EQ(page["pageSize"], 20);
  EXPECT_EQ(page["total"], pair.TextMatches.size());

  Json stats = CallJson("GetBiddingFilterStats", Json::array({task, 0}).dump());
  EXPECT_TRUE(stats["filterEnabled"]);
  Json meta = CallJson("GetMetadataComparison", Json::array({task, 0}).dump());
  EXPECT_TRUE(meta.contains("similarity"));
  EXPECT_TRUE(meta["matches"].is_array());

  EXPECT_EQ(app_->currentTaskID, task);
  EXPECT_THAT(Logged("CHECK"), Contains("INFO 查重任务已提交"));
}

// The table of a finished comparison is made once, ahead of the page's first request, and
// is what a fresh encoding of the task's results gives, whatever the settings do meanwhile.
TEST_F(ComparisonFaceTest, TheResultTableIsKeptAsSent) {
  ImportPair();
  const std::string task = RunComparison();
  // Checked before the first GetComparisonResults call, since that call could fill the cache
  // itself and hide a missing early encoding.
  EXPECT_GT(app_->resultsCache->Bytes(), 0u) << "made when the comparison completed";
  // Encodes straight from the service's results, past the cache, to give the text that the kept
  // table must equal byte for byte.
  auto fresh = [&] {
    auto r = app_->checkService->GetResults(task, 0);
    common::JsonWriter w;
    convertResultsToDTO(w, *r);
    return w.Take();
  };
  const std::string first = Call("GetComparisonResults", Json::array({task}).dump());
  EXPECT_EQ(first, fresh());
  // The three calls change the filter, the metadata check and the index, the settings that might
  // be expected to alter a comparison, and the finished one must still answer with the same text.
  EXPECT_EQ(Call("SetBiddingFilterConfig", R"([{"enableFilter":false,"coverageThreshold":0.5}])"), "null");
  EXPECT_EQ(Call("SetMetadataCheckConfig", R"([{"enabled":true,"checkItems":{"Author":true}}])"), "null");
  EXPECT_EQ(Call("RebuildBiddingIndex", "[]"), "null");
  EXPECT_EQ(Call("GetComparisonResults", Json::array({task}).dump()), first);
  EXPECT_EQ(first, fresh()) << "a finished comparison's results stay as they were";

  // A second run must get its own table without replacing or mixing with the first, which is asked
  // for again afterwards.
  const std::string second = RunComparison();
  ASSERT_NE(second, task);
  EXPECT_EQ(Call("GetComparisonResults", Json::array({second}).dump()), [&] {
    auto r = app_->checkService->GetResults(second, 0);
    common::JsonWriter w;
    convertResultsToDTO(w, *r);
    return w.Take();
  }());
  EXPECT_EQ(Call("GetComparisonResults", Json::array({task}).dump()), first);

  // Closing the project empties the cache but leaves the task with the service, so the next
  // request can still be answered with identical text.
  EXPECT_EQ(Call("CloseProject", Json::array({""}).dump()), "null");
  EXPECT_EQ(app_->resultsCache->Bytes(), 0u);
  EXPECT_EQ(Call("GetComparisonResults", Json::array({task}).dump()), first) << "answered afresh";
  // Once the service has dropped the task the method refuses, so a kept table never outlives its
  // comparison.
  app_->checkService->CleanupTask(task);
  EXPECT_EQ(Call("GetComparisonResults", Json::array({task}).dump()), "rejected: 任务不存在: " + task);
}

// A project opened again, after another one had its own check, finds its own last comparison
// for as long as the comparison's record is held.
TEST_F(ComparisonFaceTest, EachProjectFindsItsLastComparisonWhileItIsHeld) {
  // Having no open project is refused, while an open project without a check answers null; callers
  // can tell the two apart.
  EXPECT_EQ(Call("GetLastComparison", "[]"), "rejected: 未打开项目");
  OpenNewProject("empty");
  EXPECT_EQ(Call("GetLastComparison", "[]"), "null") << "no check yet";

  ImportPair();
  const std::string a = app_->currentProjectID;
  RunComparison();
  // The first project is compared twice, so finding this identifier later shows that the newer run
  // is the one remembered.
  const std::string lastOfA = RunComparison();
  ImportPair();
  const std::string b = app_->currentProjectID;
  EXPECT_EQ(Call("GetLastComparison", "[]"), "null") << "a project without a check of its own";
  const std::string lastOfB = RunComparison();

  // Goes back to the first project and then to the second, which leaves the second one open for
  // the cleanup check below.
  for (const auto& [project, task] : {std::pair{a, lastOfA}, std::pair{b, lastOfB}}) {
    CallJson("OpenProject", Json::array({project}).dump());
    EXPECT_EQ(CallJson("GetLastComparison", "[]").dump(),
              Json({{"taskId", task}, {"status", "completed"}, {"progress", 100}}).dump());
  }
  // The task removed is the open project's last one; the answer turns to null rather than an
  // error.
  app_->checkService->CleanupTask(lastOfB);
  EXPECT_EQ(Call("GetLastComparison", "[]"), "null") << "its record is gone";
}

TEST_F(ComparisonFaceTest, Refusals) {
  // Without a project the missing project is reported first, even though the empty configuration
  // would be refused on its own.
  EXPECT_EQ(Call("StartComparison", "[{}]"), "rejected: 未打开项目");
  EXPECT_EQ(Call("RebuildBiddingIndex", "[]"), "rejected: 未打开项目");
  OpenNewProject();
  // One bid and one tender document are two files but only one bid, which is below the two that a
  // comparison needs.
  CallJson("LoadTenderDocuments", Json::array({Json::array({WriteFile("a.txt", kShared)})}).dump());
  CallJson("LoadBiddingDocument", Json::array({WriteFile("t.txt", kShared)}).dump());
  EXPECT_EQ(Call("StartComparison", "[{}]"), "rejected: 至少需要2个投标文件才能进行比对")
      << "tender documents do not count";
  EXPECT_THAT(Logged("CHECK"), Contains("WARN 查重失败: 投标文件不足"));
  EXPECT_EQ(Call("RebuildBiddingIndex", "[]"), "null");

  // An empty want stands for a refusal whose exact wording is not pinned; only its prefix is
  // checked then.
  struct Case {
    std::string method, args, want;
  };
  // An unknown task gives the same message from these methods, except that the detail method puts
  // its own words in front. The last row sends a fraction where a whole number is expected.
  const Case cases[] = {
      {"GetComparisonStatus", R"(["x"])", "rejected: 任务不存在: x"},
      {"GetComparisonProgress", R"(["x"])", "rejected: 任务不存在: x"},
      {"GetComparisonResults", R"(["x"])", "rejected: 任务不存在: x"},
      {"GetComparisonDetail", R"([{"taskId":"x","comparisonIndex":0}])", "rejected: 获取查重结果失败: 任务不存在: x"},
      {"GetMetadataComparison", R"(["x",0])", "rejected: 任务不存在: x"},
      {"GetBiddingFilterStats", R"(["x",0])", "rejected: 任务不存在: x"},
      {"GetComparisonTextMatches", R"([{"taskId":"x","comparisonIndex":0}])", "rejected: 任务不存在: x"},
      {"StartComparison", R"([{"wordThreshold":1.5}])", ""},
  };
  for (const Case& c : cases) {
    if (c.want.empty()) {
      EXPECT_THAT(Call(c.method, c.args), StartsWith("rejected: ")) << c.method;
    } else {
      EXPECT_EQ(Call(c.method, c.args), c.want) << c.method;
    }
  }
  EXPECT_THAT(Call("CancelComparison", R"(["x"])"), StartsWith("rejected: "));
  EXPECT_THAT(Logged("CHECK"), Contains("ERROR 取消查重失败"));
}

// With two bids a comparison that would pair nothing, or leave out a bid still parsing after
// its wait ran out, is refused instead of completing empty.
TEST_F(ComparisonFaceTest, RefusesAComparisonOfNothing) {
  ImportPair();
  // The mode has no default and is matched with its case: leaving it out and writing "n:n" are
  // refused with different messages.
  EXPECT_EQ(Call("StartComparison", "[{}]"), "rejected: 比对模式不能为空（支持: 1:1, 1:N, N:N）");
  EXPECT_EQ(Call("StartComparison", R"([{"mode":"n:n"}])"), "rejected: 不支持的比对模式: n:n（支持: 1:1, 1:N, N:N）");
  Json rows = CallJson("GetDocumentList", "[]");
  std::string bid;
  for (const auto& r : rows) {
    if (r["name"] == "b.txt") bid = r["id"];
  }
  // The import has already finished parsing this bid, so its stored status is set back by hand to
  // stand for one that is still being parsed.
  ASSERT_TRUE(runtime_->documentStore->UpdateStatus(bid, document::kParseStatusParsing, ""));
  EXPECT_THAT(Call("StartComparison", R"([{"mode":"N:N"}])"),
              ::testing::AllOf(StartsWith("rejected: "), ::testing::HasSubstr("尚未解析完成"),
                               ::testing::HasSubstr("b.txt（parsing）")));
  // The refusals above must not leave a task behind, or the page would follow a comparison that
  // does not exist.
  EXPECT_EQ(app_->currentTaskID, "") << "no comparison was started";
}

// The locate viewer's figure for a block is the one its card and the report show: the paragraph
// similarity when the pairing gave one, else the block's own.
TEST_F(ComparisonFaceTest, TheLocateViewerShowsEachBlocksOwnFigure) {
  ImportPair();
  const std::string task = RunComparison();
  const auto kept = app_->checkService->GetResults(task, 0);
  ASSERT_TRUE(kept.has_value());
  const service::ComparisonResult& pair = *kept->Results[0];
  Json dual = CallJson("GetDualDocumentPreview", Json::array({{{"taskId", task}, {"comparisonIndex", 0}}}).dump());
  ASSERT_FALSE(dual["matchPairs"].empty());
  for (const Json& m : dual["matchPairs"]) {
    // Empty means that no block has this pair of paragraphs, which must fail differently from a
    // block whose figure is 0.
    std::optional<double> shown;
    for (const auto& b : pair.ParagraphMatches) {
      // Both paragraph identifiers have to agree, because one paragraph may be matched with
      // several on the other side.
      if (std::string_view(b.LeftParagraphID) == m["leftParagraphId"].get<std::string>() &&
          std::string_view(b.RightParagraphID) == m["rightParagraphId"].get<std::string>()) {
        // A paragraph similarity of 0 means that the pairing gave none: with 0 and a block figure
        // of 0.8, 0.8 is shown.
        shown = b.ParagraphSimilarity != 0 ? b.ParagraphSimilarity : b.Similarity;
        break;
      }
    }
    ASSERT_TRUE(shown.has_value()) << m.dump();
    EXPECT_GT(*shown, 0) << m.dump();
    EXPECT_DOUBLE_EQ(m["similarity"].get<double>(), *shown) << m.dump();
  }
}

TEST_F(ComparisonFaceTest, RowIndexesOutsideTheResults) {
  ImportPair();
  const std::string task = RunComparison();
  // The comparison has a single row, so 0 is the only valid index and these are its nearest
  // neighbours on either side.
  for (int index : {-1, 1}) {
    const std::string want = "rejected: 无效的比对索引: " + std::to_string(index);
    EXPECT_EQ(Call("GetComparisonDetail", Json::array({{{"taskId", task}, {"comparisonIndex", index}}}).dump()), want);
    EXPECT_EQ(Call("GetMetadataComparison", Json::array({task, index}).dump()), want);
    EXPECT_EQ(Call("GetBiddingFilterStats", Json::array({task, index}).dump()), want);
  }
  EXPECT_EQ(Call("CancelComparison", Json::array({task}).dump()), "rejected: 任务已结束，无法取消")
      << "the service's refusal reaches the page unchanged";
}

TEST_F(ComparisonFaceTest, PreviewsMarkAndFocusTheMatchedParagraphs) {
  ImportPair();
  const std::string task = RunComparison();
  Json dual = CallJson("GetDualDocumentPreview", Json::array({{{"taskId", task}, {"comparisonIndex", 0}}}).dump());
  const Json& left = dual["leftDoc"];
  ASSERT_FALSE(left["paragraphs"].empty());
  ASSERT_FALSE(left["highlightIds"].empty()) << dual.dump();
  EXPECT_TRUE(left["htmlAvailable"]) << "the import wrote the preview page";
  EXPECT_EQ(left["htmlFileUrl"], "/local-html/" + left["docId"].get<std::string>() + ".html");
  // The page is fetched by its address, so its content is not sent a second time inside the
  // answer.
  EXPECT_EQ(left["htmlContent"], "");
  ASSERT_FALSE(dual["matchPairs"].empty());
  // With no paragraph asked for, the dual preview focuses the first match.
  EXPECT_EQ(dual["focusMatchIndex"], 0);
  const std::string rightPara = dual["matchPairs"][0]["rightParagraphId"];
  // The identifier comes from match 0, so asking for its right paragraph has to lead back to index
  // 0.
  Json byId = CallJson("GetDualDocumentPreview",
                       Json::array({{{"taskId", task}, {"comparisonIndex", 0}, {"focusRightParaId", rightPara}}}).dump());
  EXPECT_EQ(byId["focusMatchIndex"], 0);

  Json one = CallJson("GetDocumentPreview",
                      Json::array({{{"taskId", task}, {"comparisonIndex", 0}, {"docSide", "right"},
                                    {"focusParagraphId", rightPara}}}).dump());
  // Must hold before the next line uses the value as an index, because -1 stands for no focus.
  ASSERT_GE(one["focusIndex"].get<int>(), 0);
  EXPECT_EQ(one["paragraphs"][one["focusIndex"].get<int>()]["id"], rightPara);
  // Unlike the dual preview, the single one does not fall back to the first entry when no
  // paragraph is asked for.
  EXPECT_EQ(CallJson("GetDocumentPreview", Json::array({{{"taskId", task}, {"comparisonIndex", 0}, {"docSide", "left"}}}).dump())["focusIndex"], -1);

  EXPECT_EQ(Call("GetDocumentPreview", Json::array({{{"taskId", task}, {"comparisonIndex", 0}, {"docSide", "middle"}}}).dump()),
            "rejected: 无效的文档侧: middle");
  EXPECT_EQ(Call("GetDualDocumentPreview", R"([{"taskId":"x","comparisonIndex":0}])"), "rejected: 获取查重结果失败: 任务不存在: x");
  EXPECT_EQ(Call("GetDualDocumentPreview", Json::array({{{"taskId", task}, {"comparisonIndex", 3}}}).dump()),
            "rejected: 无效的比对索引: 3");

  // Without an open project the pages are looked for in the data folder, where there are none.
  CallJson("CloseProject", R"([""])");
  Json closed = CallJson("GetDualDocumentPreview", Json::array({{{"taskId", task}, {"comparisonIndex", 0}}}).dump());
  EXPECT_FALSE(closed["leftDoc"]["htmlAvailable"]);
  EXPECT_EQ(closed["leftDoc"]["htmlFileUrl"], "");
}

TEST_F(ComparisonFaceTest, SettingsMethods) {
  EXPECT_EQ(Call("SetBiddingFilterConfig", R"([{"enableFilter":false,"coverageThreshold":0.7}])"), "null");
  // Compared as raw text, which also fixes the order of the fields and how 0.7 is written.
  EXPECT_EQ(Call("GetBiddingFilterConfig", "[]"), R"({"enableFilter":false,"coverageThreshold":0.7})");

  // The call is accepted with a threshold of 0.5 and one check item, yet the getter below still
  // answers 0.8 and 19 items.
  EXPECT_EQ(Call("SetMetadataCheckConfig",
                 R"([{"enabled":true,"checkItems":{"Author":true},"weights":{"Author":1},"similarityThreshold":0.5}])"),
            "null");
  Json config = CallJson("GetMetadataCheckConfig", "[]");
  EXPECT_EQ(config["similarityThreshold"], 0.8) << "always the built-in defaults";
  EXPECT_EQ(config["checkItems"].size(), 19u);
  // Check items are true or false; the number 1 is refused instead of being taken as true.
  EXPECT_THAT(Call("SetMetadataCheckConfig", R"([{"checkItems":{"Author":1}}])"), StartsWith("rejected: "));
}

TEST_F(ComparisonFaceTest, SummaryBandsAndRowNumbers) {
  service::CheckTaskResult r;
  r.TaskID = "t";
  r.TotalPairs = 5;
  // The values sit on the band edges: 0.95 is high, 0.9 and 0.71 are medium, 0.7 is low and 0.5 is
  // in no band. The bands therefore add up to 4 of 5 pairs.
  for (double s : {0.95, 0.9, 0.71, 0.7, 0.5}) {
    auto c = std::make_shared<service::ComparisonResult>();
    c->Similarity = s;
    r.Results.push_back(c);
  }
  common::JsonWriter w;
  convertResultsToDTO(w, r);
  Json got = Json::parse(w.str());
  EXPECT_EQ(got["summary"].dump(),
            R"({"totalPairs":5,"highSimilarity":1,"mediumSimilarity":2,"lowSimilarity":1,"pairsNotCompared":0})");
  // Numbers follow the row's place in the table, two to a row: row 0 has 1 and 2, row 1 has 3 and
  // 4. These results name no documents, so nothing else could supply them.
  EXPECT_EQ(got["results"][1]["leftFile"]["no"], 3);
  EXPECT_EQ(got["results"][1]["rightFile"]["no"], 4);
}

TEST_F(ComparisonFaceTest, InvalidUtf8IsRepairedByteByByte) {
  struct Case {
    std::string in, want;
  };
  // The UTF-8 form of U+FFFD, the replacement character; one is expected for each invalid byte,
  // not one for each broken sequence.
  const std::string r = "\xEF\xBF\xBD";
  // The invalid texts are a three-byte character cut after two bytes, an overlong form, a
  // surrogate, a code point above U+10FFFF and a lone continuation byte. Valid text around them
  // stays, as the "a" and the "x" show.
  const Case cases[] = {
      {"abc", "abc"},           {"中文", "中文"},          {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xE4\xB8", "a" + r + r}, {"\xC0\xAF", r + r},       {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r}, {"\x80x", r + "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizeUTF8(*app_, c.in), c.want);
  // Three of the eight texts are valid and log nothing. The other five log once each, even where
  // four bytes are replaced.
  EXPECT_EQ(Logged("ENCODING").size(), 5u) << "one warning per invalid text";
}

}  // namespace
}  // namespace veltrane::app
