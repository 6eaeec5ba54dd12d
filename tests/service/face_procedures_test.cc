// The procedures the faces share over a comparison's kept results and over files: a pair's
// detail, the project report request, the mode check and property removal of a list.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "service/compare/pair_detail.h"
#include "service/property_removal.h"
#include "service/compare/start_comparison.h"
#include "service/report/report_data.h"
#include "service/report/report_html.h"
#include "service/report/task_report.h"
#include "testing/docx_builder.h"
#include "testing/result_matchers.h"
#include "testing/wired_runtime.h"
#include "testing/zip_builder.h"
#include "test_support.h"

namespace veltrane::service {
namespace {

// The tests call the shared procedures directly on results and files built by hand. Doc, Pair and
// Results make up a small comparison with one full pair, a null entry and a pair that lacks its
// right document, which the pair detail and report tests read. One report test also opens a wired
// runtime, for its project service. The property removal tests strip DOCX files in scratch folders
// and check the names and contents of the copies, first one after another and then from several
// threads at once.
document::DocumentPtr Doc(const std::string& id, const std::string& text) {
  auto d = std::make_shared<document::Document>();
  d->ID = id;
  d->Name = id + ".docx";
  d->Content = text;
  return d;
}

// Either document may be null; Results uses that for a pair without its right side.
ComparisonResultPtr Pair(document::DocumentPtr left, document::DocumentPtr right, double similarity) {
  auto r = std::make_shared<ComparisonResult>();
  r->LeftDoc = std::move(left);
  r->RightDoc = std::move(right);
  r->Similarity = similarity;
  return r;
}

// Each call builds new objects, so a test may change its own results without touching another's.
CheckTaskResult Results() {
  CheckTaskResult t;
  t.TaskID = "check_1";
  t.Results = {Pair(Doc("doc_a", "第一段\n第二段"), Doc("doc_b", "只有一段"), 0.9), nullptr,
               Pair(Doc("doc_c", "x"), nullptr, 0.4)};
  return t;
}

TEST(PairDetailTest, ThePairWithBothDocumentsSplitIntoParagraphs) {
  const CheckTaskResult results = Results();
  auto found = ReadPairDetail(results, 0);
  ASSERT_TRUE(found);
  // Pointers are compared: the detail refers to the kept result itself, not to a copy of it.
  EXPECT_EQ(found->result, results.Results[0]);
  EXPECT_EQ(found->left.DocID, "doc_a");
  // The text is split at line breaks, so the left document gives two paragraphs and the right one
  // gives one.
  ASSERT_EQ(found->left.Paragraphs.size(), 2u);
  EXPECT_EQ(found->left.Paragraphs[1].Content, "第二段");
  EXPECT_EQ(found->right.Paragraphs.size(), 1u);

  struct Case {
    std::int64_t index;
    PairDetailMiss want;
  };
  // Three entries make 0 to 2 the valid indices, so -1 and 3 lie just outside either end. Index 2
  // is within range, but its pair has no right document and is reported like the null entry.
  const Case misses[] = {{-1, PairDetailMiss::kIndexOutOfRange},
                         {3, PairDetailMiss::kIndexOutOfRange},
                         {1, PairDetailMiss::kDocumentsMissing},  // a null entry
                         {2, PairDetailMiss::kDocumentsMissing}};
  for (const auto& c : misses) {
    auto got = ReadPairDetail(results, c.index);
    ASSERT_FALSE(got) << c.index;
    EXPECT_EQ(got.error(), c.want) << c.index;
  }
}

TEST(TaskReportTest, ProjectReportOfEveryKeptResult) {
  document::Project project;
  project.ID = "proj_1";
  project.Name = "道路照明";
  project.Description = "演示";
  project.BiddingDocs = {Doc("doc_t", "")};
  project.TenderDocs = {Doc("doc_a", ""), Doc("doc_b", ""), Doc("doc_c", "")};
  const GenerateReportRequest req = ProjectReportRequest("check_1", project, Results(), kReportFormatPdf, 0.3);
  EXPECT_EQ(req.TaskID, "check_1");
  EXPECT_EQ(req.ProjectID, "proj_1");
  EXPECT_EQ(req.ProjectName, "道路照明");
  EXPECT_EQ(req.ProjectDescription, "演示");
  EXPECT_EQ(req.ReportType, kReportTypeProject);
  EXPECT_EQ(req.Format, kReportFormatPdf);
  // The pair without a right document still counts, so two of the three entries remain.
  EXPECT_EQ(req.Results.size(), 2u) << "the null entry is left out";
  EXPECT_EQ(req.MinSimilarity, 0.3);
  // Both counts come from the project's own lists, not from the documents that appear in the
  // results.
  EXPECT_EQ(req.BiddingDocCount, 1);
  EXPECT_EQ(req.TenderDocCount, 3);
  EXPECT_EQ(req.CheckMode, kModeManyToMany);
  EXPECT_TRUE(req.IncludeTextDetails && req.IncludeImageDetails && req.IncludeMetadataDetails &&
              req.IncludeBiddingStats);
  EXPECT_FALSE(req.FilterBiddingParagraphs);
}

// The command line starts its comparisons with the tender filter off in the configuration; the
// comparison runs the filter all the same when the project has tender documents, and the
// report's settings line says what it did.
TEST(TaskReportTest, TheSettingsLineShowsTheTenderFilterAsItRan) {
  veltrane::testing::WiredRuntime wired(RuntimeKind::kCommandLine, "run_report");
  ASSERT_TRUE(wired.Open());
  auto project = wired->projectService->CreateProject({.Name = "道路照明", .Description = "CLI一键查重"});
  ASSERT_TRUE(project);
  ComparisonConfig config;
  config.Mode = kModeManyToMany;
  config.MinMatchWords = 11;
  config.SimilarityThreshold = 0.5;
  config.EnableImageCheck = true;
  config.EnableMetadataCheck = true;
  // This guards the premise: with the filter off in the configuration, an enabled filter in the
  // report can only come from the results.
  ASSERT_FALSE(config.EnableBiddingFilter);

  for (bool filtered : {true, false}) {
    SCOPED_TRACE(filtered);
    CheckTaskResult results = Results();
    // The pair is copied before its flag is set, and it becomes the only result, so no other entry
    // has a say in the settings line.
    auto pair = std::make_shared<ComparisonResult>(*results.Results[0]);
    pair->BiddingFilterEnabled = filtered;
    pair->OriginalSimilarity = 0.95;
    results.Results = {pair};
    const GenerateReportRequest req =
        RunReportRequest(*wired->projectService, "check_1", *project, results, kReportFormatHtml, config);
    // The request takes the flag from the results even though the configuration passed in still
    // says off. The false round shows that it is not simply switched on.
    EXPECT_EQ(req.CheckConfig.EnableBiddingFilter, filtered);
    auto html = renderReportHTML(prepareReportData(req, {}, common::SystemClock()));
    ASSERT_OK(html);
    // One comparison covers both rounds: the line must be there when the filter ran and absent
    // when it did not.
    EXPECT_EQ(html->find("招标文件过滤: 已启用") != std::string::npos, filtered);
    EXPECT_NE(html->find("相似度阈值: 50%"), std::string::npos);
    EXPECT_NE(html->find("图片查重: 已启用"), std::string::npos);
  }
  wired.Close();
}

TEST(StartComparisonTest, OnlyTheThreeModesAreKnown) {
  for (const char* mode : {"1:1", "1:N", "N:N"}) EXPECT_TRUE(CheckModeKnown(mode)) << mode;
  // The match is exact: lower case and a trailing blank are refused, not tidied up.
  for (const char* mode : {"", "n:n", "2:2", "N:N "}) {
    auto s = CheckModeKnown(mode);
    ASSERT_FALSE(s) << mode;
    EXPECT_EQ(s.error().code(), common::ErrorCode::kInvalidArgument);
  }
  EXPECT_EQ(CheckModeKnown("x").error().message(), "不支持的比对模式: x（支持: 1:1, 1:N, N:N）");
}

TEST(PropertyRemovalTest, EachFileHasItsOutcomeInOrder) {
  testing::ScratchDir dir("strip");
  const std::string docx = std::string(VELTRANE_SOURCE_DIR) + "/tests/fixtures/python-docx.docx";
  const std::string in = dir / "bid.docx";
  std::filesystem::copy_file(docx, in);
  const std::string missing = dir / "missing.docx";
  common::Env& env = common::SystemEnv();
  // The same input stands first and last, so both copies want the same name. The missing file
  // between them shows that one failure does not stop the list.
  const auto out = StripFiles(env, {in, missing, in}, dir / "out", false, parser::strip::DefaultStripOptions());
  ASSERT_EQ(out.size(), 3u);
  ASSERT_OK(out[0].item);
  EXPECT_EQ(out[0].item->OutputPath, dir / "out/bid_cleaned.docx");
  EXPECT_EQ(out[1].file, missing);
  EXPECT_FALSE(out[1].item);
  ASSERT_OK(out[2].item);
  EXPECT_EQ(out[2].item->OutputPath, dir / "out/bid_cleaned(1).docx") << "an earlier copy is not overwritten";
  // The missing flag belongs to the look-up that a caller asks for. Without it, a missing file is
  // known only by its error.
  EXPECT_FALSE(out[1].missing) << "tried like any other file";

  // Looked up first, a missing file is not tried and the others carry the size found.
  const auto looked =
      StripFiles(env, {missing, in}, dir / "out", false, parser::strip::DefaultStripOptions(), MissingFiles::kSkip);
  ASSERT_EQ(looked.size(), 2u);
  EXPECT_TRUE(looked[0].missing);
  ASSERT_FALSE(looked[0].item);
  // Searching backwards from position 0 can match only at the beginning. The system's own text
  // after the colon is left open.
  EXPECT_EQ(looked[0].item.error().message().rfind("stat " + missing + ":", 0), 0u) << looked[0].item.error().message();
  EXPECT_FALSE(looked[1].missing);
  EXPECT_EQ(looked[1].sizeBefore, static_cast<std::int64_t>(std::filesystem::file_size(in)));
  ASSERT_OK(looked[1].item);
  // The number is 2 because the copies of the first call are still in the same output folder.
  EXPECT_EQ(looked[1].item->OutputPath, dir / "out/bid_cleaned(2).docx");
}

}  // namespace
}  // namespace veltrane::service

namespace veltrane::service {
namespace {

// Removals that write into one folder at the same time, from inputs of the same names: each
// claims its own free name, and each copy it names holds its own input.
TEST(PropertyRemovalTest, RemovalsIntoOneFolderAtOnceKeepEveryCopy) {
  testing::ScratchDir dir("strip_race");
  constexpr int kRemovals = 4, kFiles = 12;
  std::vector<std::vector<std::string>> inputs(kRemovals);
  for (int r = 0; r < kRemovals; ++r) {
    for (int f = 0; f < kFiles; ++f) {
      // With f % 3 each removal uses bid0 to bid2 four times over, so across the four removals
      // sixteen copies compete for each name.
      const std::string path = dir / ("in" + std::to_string(r) + "/bid" + std::to_string(f % 3) + ".docx");
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      // Three names per removal, each file of a name written afresh before it is stripped.
      inputs[r].push_back(path);
    }
  }
  // Sized before the threads start: each thread appends only to its own inner vector, so no lock
  // is needed.
  std::vector<std::vector<StrippedFile>> outcomes(kRemovals);
  std::vector<std::thread> removals;
  for (int r = 0; r < kRemovals; ++r) {
    // r is captured by value because the loop goes on changing it while the threads run.
    removals.emplace_back([&, r] {
      for (int f = 0; f < kFiles; ++f) {
        // Files 0, 3, 6 and 9 share one input path, so each has to be written and stripped before
        // the next overwrites it. The text names the removal and the file, which lets a copy be
        // traced back to its input.
        testing::WriteDocx(inputs[r][f], {"投标人" + std::to_string(r) + "-文件" + std::to_string(f)});
        auto one =
            StripFiles(common::SystemEnv(), {inputs[r][f]}, dir / "out", false, parser::strip::DefaultStripOptions());
        outcomes[r].push_back(std::move(one.front()));
      }
    });
  }
  // The outcomes may be read only after every thread has ended.
  for (std::thread& t : removals) t.join();

  std::set<std::string> outputs;
  for (int r = 0; r < kRemovals; ++r) {
    for (int f = 0; f < kFiles; ++f) {
      const StrippedFile& o = outcomes[r][f];
      ASSERT_OK(o.item);
      // The insertion fails when the path is already in the set, that is, when two removals were
      // given the same name.
      EXPECT_TRUE(outputs.insert(o.item->OutputPath).second) << "named twice: " << o.item->OutputPath;
      const auto entries = testing::ReadZip(o.item->OutputPath);
      const testing::ZipEntryInfo* body = testing::FindEntry(entries, "word/document.xml");
      ASSERT_NE(body, nullptr) << o.item->OutputPath;
      // The closing bracket ends the number; without it file 1 would also match the text of file
      // 10 or 11.
      EXPECT_NE(body->data.find("投标人" + std::to_string(r) + "-文件" + std::to_string(f) + "<"), std::string::npos)
          << o.item->OutputPath << " holds another input";
    }
  }
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "out")) files += e.is_regular_file() ? 1 : 0;
  // Four removals of twelve files make 48 copies. A lower count would mean an overwritten copy, a
  // higher one a leftover file.
  EXPECT_EQ(files, std::size_t{kRemovals * kFiles});
}

}  // namespace
}  // namespace veltrane::service
