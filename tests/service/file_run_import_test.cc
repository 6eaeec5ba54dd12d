// The imports of a run over files: their order, a refused bid, and a tender document whose
// refusal stops the run before any bid is imported.
#include <gtest/gtest.h>

#include "import_test_support.h"
#include "service/import/file_run_import.h"
#include "service/stored_images.h"
#include "testing/docx_builder.h"
#include "testing/fake_env.h"
#include "testing/pictures.h"

namespace veltrane::service {
namespace {

using namespace testing;

// Builds the file list of a run with RunFiles and imports it through ImportRunFiles, then checks
// the documents kept, the files left out and the callbacks made on the way. The fixture's Import
// records the callbacks in a Seen, so a test can compare their order with the order of the list.
// Within one test the runs share a project, so what an earlier run stored still counts in a later
// check. The last test puts its own service on a fake env and must take it down before that env
// goes.
TEST(RunFilesTest, TenderDocumentFirstAndAtLeastTwoBids) {
  EXPECT_EQ(RunFiles("t.docx", {"a.docx"}).error(), RunFilesMiss::kTooFewBids);
  auto files = RunFiles("t.docx", {"a.docx", "b.docx"});
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ((*files)[0].path, "t.docx");
  // The constants read the other way round from what one expects: the tender document carries
  // kDocTypeBidding, and the bids carry kDocTypeTender.
  EXPECT_EQ((*files)[0].type, document::kDocTypeBidding);
  EXPECT_EQ((*files)[2].type, document::kDocTypeTender);
  EXPECT_EQ(RunFiles("", {"a.docx", "b.docx"})->size(), 2u);
}

class FileRunImportTest : public ImportTest {
 protected:
  // Paths in the order of the calls. A file can appear in two lists: a refused one has had its
  // turn as well.
  struct Seen {
    std::vector<std::string> turns;
    std::vector<std::string> refused;
    std::vector<std::string> failed;
  };
  // The callbacks hold `seen` by reference, so it must outlive the call. A refusal comes with an
  // error alone, while a failure comes with the document that was already made for the file.
  auto Import(const std::vector<RunFile>& files, Seen& seen) {
    return ImportRunFiles(*service_, project_, files, std::chrono::seconds(60),
                          {.progress = [](const RunFile&) { return ImportProgressCallback(nullptr); },
                           .turn = [&seen](const RunFile& f) { seen.turns.push_back(f.path); },
                           .refused = [&seen](const RunFile& f, const common::Error&) { seen.refused.push_back(f.path); },
                           .failed = [&seen](const RunFile& f, const document::Document&) { seen.failed.push_back(f.path); }});
  }
};

TEST_F(FileRunImportTest, OutcomesInTheOrderGiven) {
  WriteText(scratch_ / "in/t.txt", "招标文件正文。\n");
  WriteText(scratch_ / "in/a.txt", "甲方案正文。\n");
  WriteText(scratch_ / "in/b.txt", "乙方案正文。\n");
  const std::string t = scratch_ / "in/t.txt", a = scratch_ / "in/a.txt", b = scratch_ / "in/b.txt";
  // Never written to disk, so detecting its type fails and it is refused before it has a document.
  const std::string missing = scratch_ / "in/missing.docx";

  Seen seen;
  auto docs = Import(*RunFiles(t, {a, missing, b}), seen);
  ASSERT_TRUE(docs) << static_cast<int>(docs.error().step);
  // Four files went in and three came out. The refused one leaves no gap, so b.txt, fourth in the
  // list, is at index 2.
  ASSERT_EQ(docs->docs.size(), 3u);
  EXPECT_EQ(docs->docs[0]->Type, document::kDocTypeBidding);
  EXPECT_EQ(docs->docs[2]->Name, "b.txt");
  EXPECT_EQ(docs->docs[2]->Status, document::kParseStatusDone);
  ASSERT_EQ(docs->leftOut.size(), 1u);
  EXPECT_EQ(docs->leftOut[0].name, "missing.docx");
  EXPECT_TRUE(docs->leftOut[0].reason.starts_with("检测文件类型失败")) << docs->leftOut[0].reason;
  EXPECT_FALSE(docs->leftOut[0].notStored);
  EXPECT_EQ(seen.turns, (std::vector<std::string>{t, a, missing, b}));
  EXPECT_EQ(seen.refused, std::vector<std::string>{missing});
  EXPECT_TRUE(seen.failed.empty());

  // One of two bids is imported, which is too few to compare. The run fails, yet the document of
  // a.txt stays in the project and counts below.
  Seen short_of_two;
  auto one = Import(*RunFiles("", {a, missing}), short_of_two);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().step, RunImportFailure::Step::kTooFewImported);

  // Here the missing file is the tender document, so the run ends at the first turn and neither
  // bid gets one.
  Seen no_tender;
  auto stopped = Import(*RunFiles(missing, {a, b}), no_tender);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().step, RunImportFailure::Step::kBidding);
  ASSERT_TRUE(stopped.error().error);
  EXPECT_TRUE(stopped.error().error->message().starts_with("检测文件类型失败")) << stopped.error().error->message();
  EXPECT_EQ(no_tender.turns, std::vector<std::string>{missing});
  auto listed = service_->GetDocuments(project_, "");
  ASSERT_TRUE(listed);
  // Three documents from the first run, one from the second and none from the third: 3 + 1 + 0 =
  // 4.
  EXPECT_EQ(listed->size(), 4u) << "the stopped run imported no bid";
}

// A disk that is full for the pictures: the bid whose pictures could not be stored is left out
// as lost to the store, beside an unreadable bid that is left out for what it is; the rest is
// compared.
TEST_F(FileRunImportTest, BidsLostToTheStoreAreToldFromUnreadableOnes) {
  veltrane::testing::FakeEnv env{common::SystemClock()};
  // Replaces the fixture's service with one on `env`, so that its writes can be made to fail.
  service_ = std::make_unique<DocumentService>(std::make_shared<parser::Detector>(), docStore_, scheduler_, dataDir(),
                                               jobs_, imageCrypto_, env);
  service_->SetHtmlConverter(std::make_shared<HtmlConverter>(env, removals_, "", FastTiming()));
  // Only the project's picture folder is hit. The text bids have nothing to write there and import
  // as usual.
  env.FailNext(veltrane::testing::Fault::kWrite, StoredImagesDir(dataDir(), project_), ENOSPC,
               veltrane::testing::FakeEnv::kUntilCleared);
  WriteText(scratch_ / "in/a.txt", "甲方案正文。\n");
  WriteText(scratch_ / "in/b.txt", "乙方案正文。\n");
  // Passes as a file to import but cannot be parsed, so it ends among the failed ones and not
  // among the refused.
  WriteText(scratch_ / "in/noise.pdf", std::string(2000, '\x9b'));
  const std::string pictures = scratch_ / "in/pictures.docx";
  veltrane::testing::WriteDocx(pictures, {"投标函", "我方承诺按招标文件要求供货。"}, {veltrane::testing::Png(200, 150, 4)});
  const std::string a = scratch_ / "in/a.txt", b = scratch_ / "in/b.txt", noise = scratch_ / "in/noise.pdf";

  Seen seen;
  auto run = Import(*RunFiles("", {a, pictures, noise, b}), seen);
  ASSERT_TRUE(run) << static_cast<int>(run.error().step);
  ASSERT_EQ(run->docs.size(), 2u);
  EXPECT_EQ(run->docs[0]->Name, "a.txt");
  EXPECT_EQ(run->docs[1]->Name, "b.txt");
  ASSERT_EQ(run->leftOut.size(), 2u);
  EXPECT_EQ(run->leftOut[0].name, "pictures.docx");
  EXPECT_TRUE(run->leftOut[0].notStored);
  EXPECT_NE(run->leftOut[0].reason.find("磁盘空间不足"), std::string::npos) << run->leftOut[0].reason;
  EXPECT_EQ(run->leftOut[1].name, "noise.pdf");
  EXPECT_FALSE(run->leftOut[1].notStored);
  EXPECT_FALSE(run->leftOut[1].reason.empty());
  // Both files got as far as a document, so both are reported as failed; only notStored tells the
  // two causes apart.
  EXPECT_EQ(seen.failed, (std::vector<std::string>{pictures, noise}));
  // Background work may still use the service and its env, so it has to end before the reset.
  WaitIdle();
  service_.reset();  // before the env it runs on
}

}  // namespace
}  // namespace veltrane::service
