// A parse on a data folder whose disk fills up while it runs: the wait ends at once with the
// reason instead of after the whole time-out, no cut-off picture file stays behind, and the
// record keeps the true reason, at once or from the next start on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/task_scheduler.h"
#include "service/import/document_service.h"
#include "service/import/import_wait.h"
#include "service/process_scratch.h"
#include "service/project/project_service.h"
#include "service/stored_images.h"
#include "storage/crypto.h"
#include "storage/db.h"
#include "storage/stores.h"
#include "common/env.h"
#include "testing/docx_builder.h"
#include "testing/fake_env.h"
#include "testing/pictures.h"
#include "testing/result_matchers.h"
#include "testing/scratch_dir.h"
#include "testing/small_tmpfs.h"

namespace veltrane::service {
namespace {

namespace fs = std::filesystem;

constexpr const char* kImageKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// A data folder's stores, one project and a document service on the test's platform, wired as
// the runtime wires them.
class FullDiskImportTest : public ::testing::Test {
 protected:
  void Open(const std::string& data) {
    ASSERT_TRUE(common::MkdirAll(data));
    auto db = storage::NewDB(data + "/veltrane.db", std::string(64, 'c'));
    ASSERT_OK(db);
    db_ = *db;
    ASSERT_TRUE(db_->InitSchema());
    docs_ = storage::NewDocumentStore(db_, env_.clock());
    ProjectService projects(storage::NewProjectStore(db_, env_.clock()), docs_, data, jobs_, env_);
    auto project = projects.CreateProject({"P", ""});
    ASSERT_OK(project);
    projectID_ = project->ID;
    scheduler_ = core::NewTaskScheduler(2, 4, {}, env_.clock());
    ASSERT_TRUE(scheduler_->Start());
    service_ = std::make_unique<DocumentService>(std::make_shared<parser::Detector>(), docs_, scheduler_, data, jobs_,
                                                 crypto_, env_);
  }
  void Close() {
    if (scheduler_) (void)scheduler_->Stop();
    service_.reset();
    scheduler_.reset();
    if (db_) (void)db_->Close();
    db_.reset();
  }
  void TearDown() override { Close(); }

  // The machine's clock: the waits below are real.
  veltrane::testing::FakeEnv env_{common::SystemClock()};
  const std::shared_ptr<const storage::ImageCrypto> crypto_ = storage::InitImageCrypto(kImageKey);
  std::shared_ptr<BackgroundJobs> jobs_ = std::make_shared<BackgroundJobs>();
  storage::DBPtr db_;
  std::shared_ptr<storage::DocumentStore> docs_;
  std::string projectID_;
  std::shared_ptr<core::TaskScheduler> scheduler_;
  std::unique_ptr<DocumentService> service_;
};

// The disk fills once the document is read, before its pictures are written.
TEST_F(FullDiskImportTest, AFailedSaveEndsTheParseAtOnceAndLeavesNoCutPicture) {
  const veltrane::testing::ScratchDir dir("full_disk");
  const std::string docx = dir / "in/pictures.docx";
  veltrane::testing::WriteDocx(docx, {"第一章 总则", "投标人应按要求提交文件。"},
                               {veltrane::testing::Png(400, 300, 1), veltrane::testing::Png(300, 400, 2)});
  const std::string data = dir / "data";
  ASSERT_NO_FATAL_FAILURE(Open(data));
  const std::string images = StoredImagesDir(data, projectID_);
  auto converter = std::make_shared<HtmlConverter>(env_, std::make_shared<DelayedRemover>(env_), "");
  service_->SetHtmlConverter(converter);

  auto imported = service_->ImportDocumentWithProgress(
      {projectID_, docx, document::kDocTypeTender},
      [this, images](const std::string& stage, int, const std::string&, std::int64_t, std::int64_t) {
        if (stage == "extracting_metadata")
          env_.FailNext(veltrane::testing::Fault::kWrite, images, ENOSPC, veltrane::testing::FakeEnv::kUntilCleared);
      });
  ASSERT_OK(imported);
  WaitedDocument waited = WaitForImported(*service_, *imported, std::chrono::seconds(60));
  ASSERT_TRUE(waited.waitError.has_value());
  // Ended by the failed save, not by running to its time-out.
  EXPECT_TRUE(waited.NotSaved()) << waited.waitError->message();
  // The pictures could not be written: the document is not done, and the reason names the disk.
  EXPECT_NE(waited.waitError->message().find("磁盘空间不足"), std::string::npos) << waited.waitError->message();

  // What the record could keep is shown as the failure it is.
  SettleForExit(*service_, waited, std::chrono::seconds(60));
  ASSERT_TRUE(waited.settled);
  EXPECT_EQ(document::ParseStatusText(waited.settled->Status), "error");

  // The failed write left half a picture behind, as a full disk does; it is gone, and every
  // picture file there is decrypts whole.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(images, ec)) {
    auto bytes = common::ReadFile(e.path().string());
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(crypto_->DecryptImage(*bytes).starts_with("\x89PNG")) << e.path() << " holds " << bytes->size() << " bytes";
  }
}

// The disk fills while the document is read. Where the parse's own scratch files hold the last
// space, freeing them lets the record take its failure at once; where the disk stays full, the
// reason waits beside the data folder and the next start gives it to the record instead of
// calling the parse interrupted. A real small disk: the record's own save is SQLite's write,
// below the env.
TEST_F(FullDiskImportTest, TheRecordKeepsTheTrueReason) {
  struct Case {
    const char* name;
    bool ballastInScratch;  // the space is held by the parse's preview folder
  };
  for (const Case& c : {Case{"scratch holds the space", true}, Case{"the disk stays full", false}}) {
    SCOPED_TRACE(c.name);
    veltrane::testing::SmallTmpfs disk(6 << 20);
    VELTRANE_SKIP_UNLESS_MOUNTED(disk);
    const veltrane::testing::ScratchDir in("full_disk_reason_in");
    const std::string docx = in / "pictures.docx";
    veltrane::testing::WriteDocx(docx, {"第一章 总则", "投标人应按要求提交文件。"},
                                 {veltrane::testing::Png(400, 300, 3)});
    const std::string data = disk.path() + "/data";
    const std::string scratch = disk.path() + "/scratch";
    ASSERT_TRUE(common::MkdirAll(scratch));
    env_.SetScratchRoot(scratch);
    ASSERT_NO_FATAL_FAILURE(Open(data));
    auto docs = docs_;

    const std::string ballastDir = c.ballastInScratch ? "scratch" : "elsewhere";
    auto imported = service_->ImportDocumentWithProgress(
        {projectID_, docx, document::kDocTypeTender},
        [&disk, docs, ballastDir, projectID = projectID_](const std::string& stage, int, const std::string&,
                                                          std::int64_t, std::int64_t) {
          if (stage != "extracting_metadata") return;
          auto listed = docs->GetByProject(projectID, "");
          if (!listed || listed->empty()) return;
          const std::string folder =
              ballastDir == "scratch" ? "scratch/vt_convert_" + listed->front()->ID : std::string("elsewhere");
          (void)common::MkdirAll(disk.path() + "/" + folder);
          disk.Fill(folder + "/.ballast");
        });
    ASSERT_OK(imported);
    WaitedDocument waited = WaitForImported(*service_, *imported, std::chrono::seconds(60));
    ASSERT_TRUE(waited.NotSaved());
    (void)scheduler_->Stop();

    if (!c.ballastInScratch) {
      // The user frees the disk; the next start recovers what this process could not store.
      ASSERT_TRUE(common::RemoveAll(disk.path() + "/elsewhere"));
      ASSERT_OK(RecoverInterruptedParses(*docs, data, env_));
    }
    auto stored = docs->GetByID(imported->ID);
    ASSERT_OK(stored);
    EXPECT_EQ(document::ParseStatusText((*stored)->Status), "error");
    EXPECT_NE((*stored)->ErrorMsg.find("磁盘空间不足"), std::string::npos) << (*stored)->ErrorMsg;
    EXPECT_NE((*stored)->ErrorMsg, kInterruptedParseMessage);
    Close();
  }
}

}  // namespace
}  // namespace veltrane::service
