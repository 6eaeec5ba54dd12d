// The project service over real stores on a scratch data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <regex>

#include "common/file_util.h"
#include "service/background_jobs.h"
#include "service/process_scratch.h"
#include "service/project/project_service.h"
#include "storage/db.h"
#include "storage/stores.h"
#include "test_support.h"
#include "testing/result_matchers.h"
#include "testing/small_tmpfs.h"

namespace veltrane::service {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Exercises creating, counting, saving and deleting projects against a real database file and real
// folders. Every test starts from its own data folder: SetUp opens the database there, builds both
// stores over it and hands them to the service together with the job queue. The tests then act
// through the service and check the outcome in the stores or on disk, so a wrong answer cannot
// hide behind the service's own view. Deletion comes in two steps: the records are gone when
// DeleteProject returns, but the folder's removal goes through jobs_, so Drain has to come before
// a look at the disk.
class ProjectServiceTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the bodies use service_ and the
  // stores without checking them for null.
  void SetUp() override {
    auto db = storage::NewDB(data_ / "veltrane.db", std::string(64, 'a'));
    ASSERT_OK(db);
    db_ = *db;
    ASSERT_TRUE(db_->InitSchema());
    projects_ = storage::NewProjectStore(db_, common::SystemClock());
    documents_ = storage::NewDocumentStore(db_, common::SystemClock());
    service_ = std::make_unique<ProjectService>(projects_, documents_, data_.path(), jobs_, common::SystemEnv());
  }
  // Saves a bare record through the document store, past the service and without a file, so the
  // counts the tests read must come from records. The type has to be a text DocTypeFromText knows,
  // because its result is dereferenced unchecked.
  void AddDocument(const std::string& project, const std::string& id, const char* type) {
    document::Document d;
    d.ID = id;
    d.Name = id + ".txt";
    d.Type = *document::DocTypeFromText(type);
    d.Status = document::kParseStatusDone;
    ASSERT_TRUE(documents_->Save(d, project));
  }

  // Declared first and so destroyed last: the service, the jobs and the stores let go of the
  // folder before it goes.
  ScratchDir data_{"projects"};
  storage::DBPtr db_;
  std::shared_ptr<storage::ProjectStore> projects_;
  std::shared_ptr<storage::DocumentStore> documents_;
  // Shared rather than owned by service_, so a second service built in a test can queue on it and
  // one Drain covers both.
  std::shared_ptr<BackgroundJobs> jobs_ = std::make_shared<BackgroundJobs>();
  std::unique_ptr<ProjectService> service_;
};

TEST_F(ProjectServiceTest, CreateListCountAndTouch) {
  auto p = service_->CreateProject({"A", "d"});
  ASSERT_OK(p);
  EXPECT_TRUE(std::regex_match(p->ID, std::regex("proj_[0-9]{18,}_[0-9a-f]{12}"))) << p->ID;
  for (const char* sub : {"docs", "temp", "index", "results", "logs"}) EXPECT_TRUE(fs::is_directory(data_ / (p->ID + "/" + sub))) << sub;
  EXPECT_TRUE(p->Config.TextCheckEnabled && p->Config.ImageCheckEnabled);
  EXPECT_EQ(p->Config.SimilarityThreshold, 0.8);
  EXPECT_EQ(p->Config.NgramSize, 3);

  // A project without documents gives zero counts, not an error.
  auto empty = service_->GetProjectStats(p->ID);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->TotalDocCount, 0);
  AddDocument(p->ID, "doc_1", "bidding");
  AddDocument(p->ID, "doc_2", "tender");
  AddDocument(p->ID, "doc_3", "tender");
  auto stats = service_->GetProjectStats(p->ID);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->BiddingDocCount, 1);
  EXPECT_EQ(stats->TenderDocCount, 2);
  EXPECT_EQ(stats->TotalDocCount, 3);
  auto list = service_->ListProjects();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  // The list counts stored documents: the project was created before the three were added.
  EXPECT_EQ((*list)[0].DocCount, 3);
  auto loaded = service_->GetProject(p->ID);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->BiddingDocs.size(), 1u);
  EXPECT_EQ(loaded->TenderDocs.size(), 2u);
  EXPECT_EQ(loaded->GetBasePath(), data_.path());
  EXPECT_EQ(*service_->GetProjectDir(p->ID), data_ / p->ID);

  // A time decades past, so the check below passes only if SaveProject puts the present time in
  // place of the caller's. The minute of slack allows for a slow run.
  loaded->ModifyTime = common::Time::FromUnix(946684800);
  ASSERT_TRUE(service_->SaveProject(*loaded));
  EXPECT_GT(projects_->Get(p->ID)->ModifyTime, common::Time::Now().Add(-std::chrono::minutes(1)));
}

TEST_F(ProjectServiceTest, DeletionRemovesRecordsAndTheFolderAfterTheDrain) {
  auto p = service_->CreateProject({"A", ""});
  ASSERT_TRUE(p);
  AddDocument(p->ID, "doc_1", "tender");
  ASSERT_TRUE(service_->DeleteProject(p->ID));
  // The three lookups run before Drain on purpose: the project must be unknown at once, even while
  // its folder may still wait for removal.
  const std::string gone = "项目不存在: " + p->ID;
  EXPECT_EQ(service_->GetProject(p->ID).error().message(), gone);
  EXPECT_EQ(service_->GetProjectStats(p->ID).error().message(), gone);
  EXPECT_EQ(service_->GetProjectDir(p->ID).error().message(), gone);
  jobs_->Drain();
  EXPECT_FALSE(Exists(data_ / p->ID));
  // Asked of the store, since the service refuses a project that no longer exists.
  EXPECT_EQ(*documents_->CountByProject(p->ID, ""), 0);
}

// The folder leaves the data folder with the records, into the process's scratch folder, which
// the next start sweeps should the removal be cut off; where it cannot be moved there, it is
// removed in place as before.
TEST_F(ProjectServiceTest, DeletionMovesTheFolderOutOfTheDataFolderOrRemovesItInPlace) {
  struct Case {
    const char* name;
    bool scratch_elsewhere;  // the data folder's "tmp" lies on another file system
  };
  // The plain case comes first, so it is still checked where the mount is not possible and the
  // second case skips the test.
  for (const Case& c : {Case{"same file system", false}, Case{"other file system", true}}) {
    SCOPED_TRACE(c.name);
    // Declared outside the if, so the mount lasts for the whole pass and not just until the link
    // is made.
    std::optional<SmallTmpfs> elsewhere;
    if (c.scratch_elsewhere) {
      elsewhere.emplace(1 << 20);
      VELTRANE_SKIP_UNLESS_MOUNTED(*elsewhere);
      // Must be in place before the scratch folder is claimed. A rename cannot cross file systems,
      // which is what forces the removal in place.
      fs::create_directory_symlink(elsewhere->path(), data_ / "tmp");
    }
    ASSERT_OK(ClaimScratchFolder(data_.path(), common::SystemEnv()));
    // Holds the removal job back, so the state between DeleteProject and the removal can be looked
    // at.
    std::promise<void> go;
    std::shared_future<void> going = go.get_future().share();
    std::vector<std::string> removed;
    // This service has its own removal function, which notes the folder it was given. The future
    // is captured by value, so the job has its own copy, and the wait is bounded, so a gate that
    // never opens cannot hang Drain.
    ProjectService gated(projects_, documents_, data_.path(), jobs_, common::SystemEnv(),
                         [&, going](const std::string& folder) {
                           (void)going.wait_for(std::chrono::seconds(20));
                           removed.push_back(folder);
                           return common::RemoveAll(folder);
                         });
    auto p = gated.CreateProject({"A", ""});
    ASSERT_OK(p);
    WriteText(data_ / (p->ID + "/docs/bid.docx"), "x");
    // Returns while the job is held. In the first case the folder has already moved away, so it no
    // longer exists under the project's name; in the second it is still there.
    ASSERT_OK(gated.DeleteProject(p->ID));
    // The removal has not run yet.
    EXPECT_EQ(Exists(data_ / p->ID), c.scratch_elsewhere);
    go.set_value();
    jobs_->Drain();
    EXPECT_EQ(removed.size(), 1u);
    EXPECT_FALSE(Exists(data_ / p->ID));
    // In the first case the path handed to the removal is not the project's own folder, so it
    // needs a check of its own.
    for (const std::string& folder : removed) EXPECT_FALSE(Exists(folder));
    ReleaseScratchFolder();
    // Removes the link itself, not what it points to, and leaves the name free for the next case.
    fs::remove_all(data_ / "tmp");
  }
}

TEST_F(ProjectServiceTest, UnknownOrClimbingIdentifiersDeleteNothing) {
  auto p = service_->CreateProject({"A", ""});
  ASSERT_TRUE(p);
  WriteText(data_ / "outside/keep", "x");
  // Both are well formed, without and with the hex suffix, so they pass the form check and fail on
  // the lookup: the message says the project does not exist, not that the identifier is invalid.
  for (const std::string& id : std::vector<std::string>{"proj_1", "proj_1_0123456789ab"}) {
    auto s = service_->DeleteProject(id);
    ASSERT_FALSE(s) << id;
    EXPECT_EQ(s.error().message(), "项目不存在: " + id);
  }
  jobs_->Drain();
  EXPECT_TRUE(Exists(data_ / "outside/keep"));
  EXPECT_TRUE(Exists(data_ / p->ID));
}

// An identifier names a folder inside the data folder: only the forms the program makes are
// taken, by every operation, so no record can be saved or opened under a path or a name of the
// data folder's own (logs, reports).
TEST_F(ProjectServiceTest, OnlyIdentifiersOfTheProgramsFormAreTaken) {
  auto p = service_->CreateProject({"A", ""});
  ASSERT_TRUE(p);
  EXPECT_TRUE(IsProjectID(p->ID));
  EXPECT_TRUE(IsProjectID("proj_1734250000123456789"));
  WriteText(data_ / "logs/keep", "x");
  // Beside paths and foreign names these are near misses: twenty digits where nineteen are taken
  // above, an upper-case suffix, suffixes of eleven and thirteen characters instead of twelve, no
  // digits before the suffix, and valid forms with something added before or after.
  const std::vector<std::string> refused = {
      "", ".", "..", "../outside", p->ID + "/../outside", "logs", "reports", "proj_", "proj_x", "proj_nope",
      "proj_-1", "proj_12345678901234567890", "proj_1_0123456789AB", "proj_1_0123456789a", "proj_1_0123456789abc",
      "proj__0123456789ab", "proj_1_0123456789ab/..", " proj_1", "xproj_1", p->ID + "\\x"};
  for (const std::string& id : refused) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(IsProjectID(id));
    const std::string want = "无效的项目ID: " + id;
    // NewProject takes the bad identifier without complaint, so SaveProject is the one that has to
    // refuse it.
    document::Project q = document::NewProject(id, "B", "", common::SystemClock().Now());
    EXPECT_EQ(service_->SaveProject(q).error().message(), want);
    EXPECT_EQ(service_->GetProject(id).error().message(), want);
    EXPECT_EQ(service_->DeleteProject(id).error().message(), want);
    EXPECT_EQ(service_->GetProjectStats(id).error().message(), want);
    EXPECT_EQ(service_->GetProjectDir(id).error().message(), want);
    EXPECT_EQ(service_->UpdateProjectConfig(id, {}).error().message(), want);
  }
  jobs_->Drain();
  EXPECT_EQ(service_->ListProjects()->size(), 1u);
  EXPECT_TRUE(Exists(data_ / "logs/keep"));
}

TEST_F(ProjectServiceTest, RefusedSaveLeavesNoFolder) {
  // With the database closed the save must fail, which brings CreateProject onto its error path.
  ASSERT_TRUE(db_->Close());
  auto p = service_->CreateProject({"A", ""});
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().message().starts_with("保存项目失败: ")) << p.error().message();
  // A failed creation returns no identifier, so the whole data folder is searched by prefix.
  for (const auto& e : fs::directory_iterator(data_.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("proj_")) << e.path();
}

}  // namespace
}  // namespace veltrane::service
