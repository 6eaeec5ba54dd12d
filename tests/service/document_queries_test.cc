// Waiting for a parse, removing a document with its files, and the plain queries, over rows
// stored directly.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "import_test_support.h"
#include "testing/result_matchers.h"

namespace veltrane::service {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Rows go straight into the document store, so the tests set status and error text themselves
// without running an import. Stored builds such a row and saves it under the fixture's project;
// the service then reads it, waits on it or removes it through the same store. Of the two waiting
// tests one allows no time at all, and the other moves a manual clock while the wait runs on a
// second thread. Removal is checked against files laid out by hand in the project's folder.
class DocumentQueriesTest : public ImportTest {
 protected:
  document::Document Stored(const std::string& id, const std::string& status, const std::string& error = "",
                            document::DocType type = document::kDocTypeTender) {
    document::Document d;
    d.ID = id;
    d.Name = id + ".txt";
    d.Format = "txt";
    d.Size = 12;
    d.Type = type;
    // The parsed status is used without a check, so callers must pass a known text such as
    // pending, done or error.
    d.Status = *document::ParseStatusFromText(status);
    d.ErrorMsg = error;
    // An EXPECT, because the ASSERT macros return without a value and cannot stand in a function
    // that returns a document.
    EXPECT_TRUE(docStore_->Save(d, project_));
    return d;
  }
};

TEST_F(DocumentQueriesTest, WaitLooksAtTheStatusBeforeTheTime) {
  Stored("doc_1", "pending");
  Stored("doc_2", "done");
  Stored("doc_3", "error", "读不了");
  struct Case {
    std::string id;
    std::string error;  // "" when the document comes back
  };
  const Case cases[] = {
      {"doc_1",
       "等待文档解析超时(docID=doc_1, docName=doc_1.txt, format=txt, size=12, status=pending, parsePhase=, "
       "elapsed=0.0s, polls=1)"},
      {"doc_2", ""},
      {"doc_3", "文档解析失败: 读不了"},
      {"doc_9", "文档不存在: doc_9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // With no time allowed, the ended and the unknown documents still give their answers, as the
    // record is read first. Only the pending one times out, after the single read that its message
    // shows as polls=1.
    auto r = service_->WaitForParseComplete(c.id, std::chrono::milliseconds(0));
    if (c.error.empty()) {
      ASSERT_OK(r);
      EXPECT_EQ((*r)->ID, c.id);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// A record no task of this process parses is read again at the wait's interval, on the
// service's clock: the wait goes on while it stays "pending" and ends at the read that finds
// it "done".
TEST_F(DocumentQueriesTest, WaitFollowsAStatusChange) {
  Stored("doc_1", "pending");
  FakeEnv env(clock_);
  DocumentService waiting(std::make_shared<parser::Detector>(), docStore_, scheduler_, dataDir(), jobs_, imageCrypto_,
                          env);
  auto r = std::async(std::launch::async, [&] { return waiting.WaitForParseComplete("doc_1", std::chrono::seconds(10)); });
  // A waiter on the clock means that the wait has found the record pending and gone to sleep, so
  // the advance below cannot come too early.
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  clock_.Advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(clock_.AwaitWaiters(1)) << "the wait ended on a pending record";
  // The status changes while the wait is asleep, so only the read after the next 100 ms can see
  // it.
  ASSERT_OK(docStore_->UpdateStatus("doc_1", document::kParseStatusDone, ""));
  clock_.Advance(std::chrono::milliseconds(100));
  // This limit runs in real time. The manual clock stands still unless the test moves it, so it
  // could not end a wait that hangs.
  const bool ended = r.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!ended) clock_.Advance(std::chrono::seconds(10));  // lets a wait that missed the change end
  EXPECT_TRUE(ended) << "the read after the change did not end the wait";
  auto got = r.get();
  ASSERT_OK(got);
  EXPECT_EQ(document::ParseStatusText((*got)->Status), "done");
}

TEST_F(DocumentQueriesTest, RemovalTakesOnlyTheDocumentsOwnFiles) {
  Stored("doc_123", "done");
  Stored("doc_1234", "done");
  // The ID doc_123 is also the beginning of doc_1234, so a removal that matched on the bare ID
  // would take the other document's files as well.
  for (const char* f : {"images/doc_123_img_0.dat", "images/doc_123_img_1.dat", "images/doc_1234_img_0.dat",
                        "html/doc_123.html", "html/doc_123_assets/p.png", "html/doc_1234.html"})
    WriteText(projectDir() + "/" + f, "x");
  // Under images only files are removed: this folder has a fitting name and must stay, whereas the
  // assets folder under html goes with its page.
  fs::create_directories(projectDir() + "/images/doc_123_folder");

  ASSERT_TRUE(service_->RemoveDocument("doc_123"));
  EXPECT_EQ(Entries("images"), std::vector<std::string>({"doc_1234_img_0.dat", "doc_123_folder"}));
  EXPECT_EQ(Entries("html"), std::vector<std::string>({"doc_1234.html"}));
  EXPECT_FALSE(service_->GetDocument("doc_123"));
  EXPECT_TRUE(service_->GetDocument("doc_1234"));

  // Never previewed, no pictures: nothing to delete but the record.
  Stored("doc_5", "pending");
  EXPECT_TRUE(service_->RemoveDocument("doc_5"));
  auto unknown = service_->RemoveDocument("doc_5");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "文档不存在: doc_5");
}

TEST_F(DocumentQueriesTest, QueriesPassTheStoreThrough) {
  Stored("doc_1", "done", "", document::kDocTypeBidding);
  Stored("doc_2", "pending");
  auto all = service_->GetDocuments(project_, "");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  EXPECT_EQ(service_->GetDocuments(project_, "bidding")->size(), 1u);
  EXPECT_EQ(document::ParseStatusText(*service_->GetDocumentStatus("doc_2")), "pending");
  auto raw = service_->GetRawMetadata("doc_nope");
  ASSERT_FALSE(raw);
  EXPECT_TRUE(raw.error().message().starts_with("查询文档原始元数据失败: ")) << raw.error().message();
  // The search starts at byte 3, one Chinese character in UTF-8, which skips the prefix at the
  // beginning and finds only a second one.
  EXPECT_EQ(raw.error().message().find("查询文档原始元数据失败", 3), std::string::npos) << "wrapped once";
  EXPECT_EQ(service_->GetDataDir(), dataDir());
}

}  // namespace
}  // namespace veltrane::service
