// The document service over real parts: the encrypted database on a scratch data folder, the
// project service for real project folders, the task scheduler, the readers and the image
// engine; the converter is chosen per test (none, a fake soffice, or LibreOffice itself).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "core/task_scheduler.h"
#include "imagecheck/codec/picture.h"
#include "imagecheck/image_check_engine.h"
#include "service/background_jobs.h"
#include "service/convert/delayed_removal.h"
#include "service/import/document_service.h"
#include "service/project/project_service.h"
#include "storage/crypto.h"
#include "storage/db.h"
#include "storage/stores.h"
#include "fake_tools.h"
#include "test_support.h"
#include "testing/docx_builder.h"
#include "testing/pictures.h"
#include "testing/result_matchers.h"

namespace veltrane::service::testing {

struct Report {
  std::string stage;
  int percent = 0;
  std::string message;
  std::int64_t words = 0;
  std::int64_t images = 0;
};

// Collects the reports of one import; the callback owns the log, so it may fire after the test
// stopped looking.
class ProgressLog : public std::enable_shared_from_this<ProgressLog> {
 public:
  static std::shared_ptr<ProgressLog> Make() { return std::make_shared<ProgressLog>(); }
  ImportProgressCallback Callback() {
    return [self = shared_from_this()](const std::string& stage, int percent, const std::string& message,
                                       std::int64_t words, std::int64_t images) {
      std::lock_guard lock(self->mu_);
      self->reports_.push_back({stage, percent, message, words, images});
    };
  }
  std::vector<Report> All() const {
    std::lock_guard lock(mu_);
    return reports_;
  }
  std::vector<int> Percents() const {
    std::vector<int> out;
    for (const auto& r : All()) out.push_back(r.percent);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Report> reports_;
};

inline std::string Fixture(const std::string& name) {
  return std::string(VELTRANE_SOURCE_DIR) + "/tests/fixtures/" + name;
}

// A bid whose body imports an RTF chunk (word/part.rtf), which the reader names and does not read.
inline veltrane::testing::Entries DocxWithRtfChunk() {
  using veltrane::testing::Para;
  veltrane::testing::Entries rtf = veltrane::testing::MinimalDocx(Para("正文") + "<w:altChunk r:id=\"rIdRtf\"/>");
  for (auto& [name, data] : rtf) {
    if (name == "[Content_Types].xml")
      data.insert(data.find("</Types>"), "<Default Extension=\"rtf\" ContentType=\"application/rtf\"/>");
    if (name == "word/_rels/document.xml.rels")
      data.insert(data.find("</Relationships>"),
                  "<Relationship Id=\"rIdRtf\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                  "relationships/aFChunk\" Target=\"part.rtf\"/>");
  }
  rtf.push_back({"word/part.rtf", "{\\rtf1 text}"});
  return rtf;
}

inline constexpr const char* kImageKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// An image index provider that waits for the test before it hands over to the real engine, so
// a test can act while a parse is half done.
class GatedEngine : public imagecheck::ImageCheckEngineProvider {
 public:
  explicit GatedEngine(std::shared_ptr<imagecheck::ImageCheckEngineProvider> inner) : inner_(std::move(inner)) {}
  common::Status AddImages(const std::string& id, const std::vector<document::Image>& images,
                           const imagecheck::ImageProgressFunc& progress) override {
    entered_.count_down();
    release_.wait();
    return inner_->AddImages(id, images, progress);
  }
  void WaitEntered() { entered_.wait(); }
  void Release() { release_.count_down(); }

 private:
  std::shared_ptr<imagecheck::ImageCheckEngineProvider> inner_;
  std::latch entered_{1};
  std::latch release_{1};
};

class ImportTest : public ::testing::Test {
 protected:
  ImportTest() : tmp_override_(scratch_ / "tmp") { std::filesystem::create_directories(scratch_ / "tmp"); }

  void SetUp() override {
    std::filesystem::create_directories(dataDir());
    auto db = storage::NewDB(scratch_ / "data/veltrane.db", std::string(64, 'b'));
    ASSERT_OK(db);
    db_ = *db;
    ASSERT_TRUE(db_->InitSchema());
    docStore_ = storage::NewDocumentStore(db_, common::SystemClock());
    projects_ = std::make_unique<ProjectService>(storage::NewProjectStore(db_, common::SystemClock()), docStore_, dataDir(),
                                                 jobs_, common::SystemEnv());
    scheduler_ = core::NewTaskScheduler(4, 8, {}, common::SystemClock());
    ASSERT_TRUE(scheduler_->Start());
    service_ = std::make_unique<DocumentService>(std::make_shared<parser::Detector>(), docStore_, scheduler_,
                                                 dataDir(), jobs_, imageCrypto_, common::SystemEnv());
    service_->SetHtmlConverter(std::make_shared<HtmlConverter>(common::SystemEnv(), removals_, "", FastTiming()));
    engine_ = std::make_shared<imagecheck::ImageCheckEngine>(
        imagecheck::NewImageCheckEngine(imagecheck::DefaultImageCheckConfig()));
    service_->SetImageCheckEngine(engine_);
    auto p = projects_->CreateProject({"P", ""});
    ASSERT_OK(p);
    project_ = p->ID;
  }

  void TearDown() override {
    WaitIdle();
    (void)scheduler_->Stop();
    jobs_->Drain();
    removals_->Drain();
  }

  std::string dataDir() const { return scratch_ / "data"; }
  std::string projectDir() const { return dataDir() + "/" + project_; }

  // A fake soffice: HTML pages with one paragraph; any other target is a copy of `docx`.
  void UseFakeSoffice(const std::string& docx = Fixture("python-docx.docx")) {
    soffice_ = std::make_unique<FakeRunner>([docx](const std::vector<std::string>& argv) {
      const SofficeArgs a(argv);
      if (a.format.starts_with("html")) return WritePage(argv, kFakePage);
      auto r = WritePage(argv, "");
      std::filesystem::copy_file(docx, a.Output(), std::filesystem::copy_options::overwrite_existing);
      return r;
    });
    service_->SetHtmlConverter(
        std::make_shared<HtmlConverter>(envs_.For(*soffice_), removals_, scratch_ / "bin/soffice", FastTiming(), std::nullopt));
  }
  std::vector<std::vector<std::string>> SofficeRuns() const {
    return soffice_ ? soffice_->Runs() : std::vector<std::vector<std::string>>{};
  }

  common::Result<document::Document> Import(const std::string& path, ImportProgressCallback progress = nullptr,
                                            document::DocType type = document::kDocTypeTender) {
    return service_->ImportDocumentWithProgress({project_, path, type}, std::move(progress));
  }
  common::Result<document::DocumentPtr> Wait(const std::string& id) {
    return service_->WaitForParseComplete(id, std::chrono::seconds(60));
  }

  // Until no parse task is queued or running; the only tasks these tests submit are parses.
  // A stopped scheduler runs nothing more, so there is nothing to wait for.
  void WaitIdle() {
    if (!scheduler_->WaitIdle(core::kTaskTypeParse) && scheduler_->IsRunning())
      ADD_FAILURE() << "parse tasks still queued or running after the scheduler's stop wait";
  }

  // Names in <project>/<sub>, sorted; none when the folder is missing.
  std::vector<std::string> Entries(const std::string& sub) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(projectDir() + "/" + sub, ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir scratch_{"import"};
  TempDirOverride tmp_override_;
  std::string sofficeLog_ = scratch_ / "soffice.log";
  common::ManualClock clock_;            // for converters whose waits should not be slept
  RunnerEnvs envs_;                      // the converters' platforms with a stand-in runner
  std::unique_ptr<FakeRunner> soffice_;  // outlives the converter that runs through it
  std::shared_ptr<DelayedRemover> removals_ = std::make_shared<DelayedRemover>(common::SystemEnv());
  storage::DBPtr db_;
  std::shared_ptr<storage::DocumentStore> docStore_;
  std::shared_ptr<BackgroundJobs> jobs_ = std::make_shared<BackgroundJobs>();
  std::shared_ptr<const storage::ImageCrypto> imageCrypto_ = storage::InitImageCrypto(kImageKey);
  std::unique_ptr<ProjectService> projects_;
  std::shared_ptr<core::TaskScheduler> scheduler_;
  std::unique_ptr<DocumentService> service_;
  std::shared_ptr<imagecheck::ImageCheckEngine> engine_;
  std::string project_;
};

}  // namespace veltrane::service::testing
