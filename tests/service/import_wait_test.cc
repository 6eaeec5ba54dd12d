// Importing and waiting as the faces do, and the wait that the end of a parse task wakes.
#include <gtest/gtest.h>

#include <thread>

#include "import_test_support.h"
#include "service/import/document_service_internal.h"
#include "service/import/import_wait.h"
#include "service/project/project_documents.h"
#include "testing/result_matchers.h"

namespace veltrane::service {
namespace {

using namespace testing;
using Wait = internal::ParseCompletions::Wait;

TEST(ParseCompletionsTest, AWaitEndsWithTheDocumentsLastTask) {
  internal::ParseCompletions parses;
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(parses.WaitUntil("doc_1", now + std::chrono::hours(1)), Wait::kUnknown);

  parses.Begin("doc_1");
  parses.Begin("doc_1");
  EXPECT_EQ(parses.WaitUntil("doc_1", now), Wait::kRunning);
  parses.End("doc_1");
  EXPECT_EQ(parses.WaitUntil("doc_1", now), Wait::kRunning) << "one of two tasks is still going";
  parses.Forget("doc_1");
  EXPECT_EQ(parses.WaitUntil("doc_1", now), Wait::kRunning) << "a running document is not forgotten";

  // Woken by the end on another thread, long before its deadline.
  std::thread ender([&] { parses.End("doc_1"); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(parses.WaitUntil("doc_1", start + std::chrono::hours(1)), Wait::kEnded);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
  ender.join();

  parses.End("doc_1");  // an extra end changes nothing
  EXPECT_EQ(parses.WaitUntil("doc_1", now), Wait::kEnded);
  parses.Forget("doc_1");
  EXPECT_EQ(parses.WaitUntil("doc_1", now), Wait::kUnknown);
}

class ImportWaitTest : public ImportTest {};

TEST_F(ImportWaitTest, AParsedDocumentComesBackFinished) {
  WriteText(scratch_ / "in/a.txt", "投标文件正文，第一段。\n第二段内容。\n");
  auto waited = ImportAndWait(*service_, {project_, scratch_ / "in/a.txt", document::kDocTypeTender}, nullptr,
                              std::chrono::seconds(60));
  ASSERT_OK(waited);
  ASSERT_TRUE(waited->parsed);
  EXPECT_FALSE(waited->waitError);
  EXPECT_EQ(waited->parsed->Status, document::kParseStatusDone);
  EXPECT_EQ(waited->imported.Status, document::kParseStatusPending);
  EXPECT_EQ(waited->Latest(), waited->parsed);
  EXPECT_GT(waited->Latest()->Metadata.WordCount, 0);
}

TEST_F(ImportWaitTest, ARefusedImportIsTheErrorAndAFailedWaitIsNot) {
  auto refused = ImportAndWait(*service_, {project_, scratch_ / "in/missing.docx", document::kDocTypeTender},
                               nullptr, std::chrono::seconds(60));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("检测文件类型失败")) << refused.error().message();

  // The parse is held at its pictures, so the wait runs out first.
  UseFakeSoffice();
  auto gate = std::make_shared<GatedEngine>(engine_);
  service_->SetImageCheckEngine(gate);
  WriteDocx(scratch_ / "in/b.docx", {"正文"}, {Png(160, 120, 7)});
  auto waited = ImportAndWait(*service_, {project_, scratch_ / "in/b.docx", document::kDocTypeTender}, nullptr,
                              std::chrono::milliseconds(0));
  gate->Release();
  ASSERT_OK(waited);
  EXPECT_FALSE(waited->parsed);
  ASSERT_TRUE(waited->waitError);
  EXPECT_EQ(waited->waitError->code(), common::ErrorCode::kDeadlineExceeded);
  EXPECT_EQ(waited->Latest()->ID, waited->imported.ID);
  EXPECT_EQ(waited->Latest()->Status, document::kParseStatusPending);

  // Waiting again follows the same task to its end.
  auto again = WaitForImported(*service_, waited->imported, std::chrono::seconds(60));
  ASSERT_TRUE(again.parsed) << again.waitError->message();
  EXPECT_EQ(again.parsed->Status, document::kParseStatusDone);
}

// A face whose process ends with its command gives up a parse its wait ran out on: the record
// becomes "error" and keeps it, whatever the parse does afterwards, and the settled record is
// what the command prints.
TEST_F(ImportWaitTest, AGivenUpParseKeepsTheFailureThatWasPrinted) {
  UseFakeSoffice();
  auto gate = std::make_shared<GatedEngine>(engine_);
  service_->SetImageCheckEngine(gate);
  WriteDocx(scratch_ / "in/b.docx", {"正文"}, {Png(160, 120, 7)});
  auto waited = ImportAndWait(*service_, {project_, scratch_ / "in/b.docx", document::kDocTypeTender}, nullptr,
                              std::chrono::milliseconds(0));
  ASSERT_OK(waited);
  gate->WaitEntered();  // the parse is half done, its text already saved
  SettleForExit(*service_, *waited, std::chrono::seconds(3));
  gate->Release();
  WaitIdle();
  ASSERT_TRUE(waited->settled);
  EXPECT_EQ(waited->Latest(), waited->settled);
  EXPECT_EQ(waited->settled->Status, document::kParseStatusError);
  EXPECT_NE(waited->settled->ErrorMsg.find("3 秒"), std::string::npos) << waited->settled->ErrorMsg;
  auto stored = service_->GetDocument(waited->imported.ID);
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)->Status, document::kParseStatusError) << "the parse ended without saving over the failure";
  EXPECT_EQ((*stored)->ErrorMsg, waited->settled->ErrorMsg);
  EXPECT_EQ((*stored)->ParsePhase, "");

  // A finished record is not given up.
  auto done = ImportAndWait(*service_, {project_, scratch_ / "in/b.docx", document::kDocTypeTender}, nullptr,
                            std::chrono::seconds(60));
  ASSERT_TRUE(done && done->parsed);
  EXPECT_EQ(service_->AbandonParse(done->imported.ID, "x").value_or(true), false);
  EXPECT_EQ((*service_->GetDocument(done->imported.ID))->Status, document::kParseStatusDone);
}

TEST_F(ImportWaitTest, ClearingRemovesEveryDocument) {
  WriteText(scratch_ / "in/a.txt", "甲方案正文。\n");
  WriteText(scratch_ / "in/b.txt", "乙方案正文。\n");
  for (const char* f : {"in/a.txt", "in/b.txt"}) {
    auto w = ImportAndWait(*service_, {project_, scratch_ / f, document::kDocTypeTender}, nullptr,
                           std::chrono::seconds(60));
    ASSERT_TRUE(w && w->parsed);
  }
  auto cleared = RemoveProjectDocuments(*service_, project_);
  ASSERT_OK(cleared);
  EXPECT_EQ(cleared->listed, 2u);
  EXPECT_TRUE(cleared->failures.empty());
  EXPECT_TRUE(service_->GetDocuments(project_, "")->empty());
}

}  // namespace
}  // namespace veltrane::service
