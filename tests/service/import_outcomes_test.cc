// What an import leaves when the store or another process gets in its way: a project that is
// not there, a record removed while its preview is made, pictures that cannot be stored, and an
// archive document that counts as done only once its preview step has run.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include "common/file_util.h"
#include "import_test_support.h"
#include "service/import/import_wait.h"
#include "testing/archive_builder.h"
#include "testing/result_matchers.h"

namespace veltrane::service {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// A well-formed identifier that names no project.
constexpr const char* kNoProject = "proj_1700000000000000000_0123456789ab";

class ImportOutcomesTest : public ImportTest {
 protected:
  // A soffice whose preview runs wait until the test lets them go; other targets are copies.
  void UseHeldSoffice() {
    soffice_ = std::make_unique<FakeRunner>([this](const std::vector<std::string>& argv) {
      if (SofficeArgs(argv).format.starts_with("html")) {
        std::unique_lock lock(mu_);
        ++previews_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
      }
      return WritePage(argv, kFakePage);
    });
    service_->SetHtmlConverter(
        std::make_shared<HtmlConverter>(envs_.For(*soffice_), removals_, scratch_ / "bin/soffice", FastTiming(), std::nullopt));
  }
  bool WaitPreviewStarted() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return previews_ > 0; });
  }
  void ReleasePreviews() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  void TearDown() override {
    ReleasePreviews();
    ImportTest::TearDown();
  }

  std::string TextFile(const std::string& name) {
    const std::string path = scratch_ / ("in/" + name);
    WriteText(path, "投标人承诺按期交付全部货物并提供三年质保服务。\n");
    return path;
  }
  std::string Archive(const std::vector<ArchiveEntry>& entries) {
    const std::string path = scratch_ / "in/bids.zip";
    fs::create_directories(fs::path(path).parent_path());
    WriteArchive(path, entries);
    return path;
  }
  std::string DocxBytes(int seed) {
    const std::string path = scratch_ / ("in/pictures_" + std::to_string(seed) + ".docx");
    WriteDocx(path, {"第一章 投标函", "我方承诺按招标文件要求供货。"}, {Png(200, 150, seed)});
    return ReadText(path);
  }
  // The one document an import into the project made.
  std::string OnlyDocumentID() {
    auto docs = service_->GetDocuments(project_, "");
    if (!docs || docs->size() != 1) return "";
    return docs->front()->ID;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int previews_ = 0;
  bool released_ = false;
};

TEST_F(ImportOutcomesTest, AnImportIntoAProjectThatIsNotThereSaysSo) {
  const std::string txt = TextFile("a.txt");
  const std::string zip = Archive({{"bidderA/", "", 0}, {"bidderA/a.txt", "甲公司投标文件。\n", 0}});
  const std::vector<std::pair<std::string, std::function<common::Status()>>> imports = {
      {"file", [&]() -> common::Status {
         auto r = service_->ImportDocumentWithProgress({kNoProject, txt, document::kDocTypeTender}, nullptr);
         if (!r) return std::unexpected(r.error());
         return {};
       }},
      {"archive", [&]() -> common::Status {
         auto r = service_->ImportArchive({kNoProject, zip, document::kDocTypeTender});
         if (!r) return std::unexpected(r.error());
         return {};
       }},
  };
  for (const auto& [what, import] : imports) {
    SCOPED_TRACE(what);
    const common::Status s = import();
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find(std::string("项目不存在: ") + kNoProject), std::string::npos)
        << s.error().message();
    EXPECT_EQ(s.error().message().find("FOREIGN KEY"), std::string::npos) << s.error().message();
  }
  EXPECT_FALSE(service_->CheckProject(kNoProject));
  EXPECT_TRUE(service_->CheckProject(project_));
}

// Another process's "document clear" deletes the record while the preview is being made: the
// page the conversion then writes goes with it, and the record does not come back.
TEST_F(ImportOutcomesTest, ARecordRemovedWhileItsPreviewIsMadeLeavesNothingBehind) {
  UseHeldSoffice();
  const std::vector<std::pair<std::string, std::function<void()>>> imports = {
      {"file", [&] {
         const std::string docx = scratch_ / "in/single.docx";
         WriteDocx(docx, {"投标函", "我方承诺按招标文件要求供货。"}, {Png(160, 120, 2)});
         ASSERT_OK(Import(docx));
       }},
      {"archive", [&] {
         ASSERT_OK(service_->ImportArchive(
             {project_, Archive({{"bidderA/", "", 0}, {"bidderA/a.docx", DocxBytes(3), 0}}), document::kDocTypeTender}));
       }},
  };
  for (const auto& [what, import] : imports) {
    SCOPED_TRACE(what);
    {
      std::lock_guard lock(mu_);
      released_ = false;
      previews_ = 0;
    }
    import();
    ASSERT_TRUE(WaitPreviewStarted());
    const std::string id = OnlyDocumentID();
    ASSERT_FALSE(id.empty());
    ASSERT_OK(docStore_->Delete(id));  // as another process does, past this one's guard
    ReleasePreviews();
    WaitIdle();
    EXPECT_FALSE(docStore_->GetByID(id)) << "the record came back";
    EXPECT_TRUE(Entries("html").empty()) << "a preview page without its record";
    EXPECT_TRUE(Entries("images").empty()) << "pictures without their record";
  }
}

TEST_F(ImportOutcomesTest, AnArchiveDocumentIsDoneOnlyOnceItsPreviewStepHasRun) {
  UseHeldSoffice();
  auto result = service_->ImportArchive(
      {project_, Archive({{"bidderA/", "", 0}, {"bidderA/a.docx", DocxBytes(5), 0}}), document::kDocTypeTender});
  ASSERT_OK(result);
  ASSERT_EQ(result->Documents.size(), 1u);
  const std::string id = result->Documents[0].ID;
  ASSERT_TRUE(WaitPreviewStarted());
  // A process cut off now leaves an unfinished record for the next start, not "done" without
  // a preview.
  auto held = docStore_->GetByID(id);
  ASSERT_OK(held);
  EXPECT_EQ(document::ParseStatusText((*held)->Status), "parsing");
  EXPECT_GT((*held)->Metadata.WordCount, 0) << "the text is kept meanwhile";

  ReleasePreviews();
  auto done = Wait(id);
  ASSERT_OK(done);
  EXPECT_EQ((*done)->ParsePhase, "");
  EXPECT_TRUE(Exists(projectDir() + "/html/" + id + ".html"));
}

// Pictures that cannot be stored (their folder is taken by a file here) leave the document
// failed with the reason, from a single file's import and from an archive's, which names it
// among the documents it could not store.
TEST_F(ImportOutcomesTest, ADocumentWhosePicturesCannotBeStoredIsNotDone) {
  WriteText(projectDir() + "/images", "not a folder");

  const std::string docx = scratch_ / "in/single.docx";
  WriteDocx(docx, {"投标函"}, {Png(180, 120, 7)});
  auto single = Import(docx);
  ASSERT_OK(single);
  EXPECT_FALSE(Wait(single->ID));
  auto stored = docStore_->GetByID(single->ID);
  ASSERT_OK(stored);
  EXPECT_EQ(document::ParseStatusText((*stored)->Status), "error");
  EXPECT_TRUE((*stored)->ErrorMsg.starts_with("保存图片文件失败: ")) << (*stored)->ErrorMsg;

  auto archive = ImportArchiveAndWait(
      *service_,
      {project_,
       Archive({{"bidderA/", "", 0}, {"bidderA/a.docx", DocxBytes(8), 0}, {"bidderB/", "", 0},
                {"bidderB/b.txt", "乙公司投标文件，报价九十万元。\n", 0}}),
       document::kDocTypeTender},
      std::chrono::seconds(60));
  ASSERT_OK(archive);
  ASSERT_EQ(archive->documents.size(), 2u);
  for (WaitedDocument& w : archive->documents) {
    SCOPED_TRACE(w.imported.Name);
    SettleForExit(*service_, w, std::chrono::seconds(60));
    const document::DocumentPtr shown = w.Latest();
    if (w.imported.BidderID == "bidderA") {
      EXPECT_EQ(document::ParseStatusText(shown->Status), "error");
      EXPECT_TRUE(shown->ErrorMsg.starts_with("保存图片文件失败: ")) << shown->ErrorMsg;
      EXPECT_TRUE(StorageFailed(w));
    } else {
      EXPECT_EQ(document::ParseStatusText(shown->Status), "done");
      EXPECT_FALSE(StorageFailed(w));
    }
  }
  EXPECT_EQ(archive->imported.NotStored.size(), 1u);
  EXPECT_EQ(archive->imported.SuccessCount, 1);
}

// A command prints its documents once every wait is over; what went meanwhile is shown failed
// with why, and fails the command.
TEST_F(ImportOutcomesTest, ARereadBeforePrintingShowsWhatWentMeanwhile) {
  const std::vector<std::pair<std::string, std::function<std::string(const std::string& id)>>> cases = {
      {"document removed",
       [&](const std::string& id) {
         EXPECT_OK(service_->RemoveDocument(id));
         return std::string("文档已被移除");
       }},
      {"project deleted",
       [&](const std::string&) {
         const std::string gone = project_;
         EXPECT_OK(projects_->DeleteProject(gone));
         jobs_->Drain();
         return "项目不存在: " + gone;
       }},
  };
  for (const auto& [what, takeAway] : cases) {
    SCOPED_TRACE(what);
    auto waited = ImportAndWait(*service_, {project_, TextFile("a.txt"), document::kDocTypeTender}, nullptr,
                                std::chrono::seconds(60));
    ASSERT_OK(waited);
    ASSERT_TRUE(waited->parsed);
    const std::string reason = takeAway(waited->imported.ID);
    RereadBeforePrint(*service_, *waited, project_);
    EXPECT_EQ(document::ParseStatusText(waited->Latest()->Status), "error");
    EXPECT_EQ(waited->Latest()->ErrorMsg, reason);
    EXPECT_TRUE(StorageFailed(*waited));
  }
}

}  // namespace
}  // namespace veltrane::service
