// Process folders under <data>/tmp: a gone process's folder is swept, a live one's kept, and the
// parses left unfinished become errors only once no other process works on the folder. A live
// process is stood in for by a lock this test holds on its folder.
#include "service/process_scratch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "storage/db.h"
#include "storage/stores.h"
#include "test_support.h"
#include "testing/result_matchers.h"

namespace veltrane::service {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Holds the lock a running process holds on its folder, until Die().
class LiveProcessFolder {
 public:
  explicit LiveProcessFolder(const std::string& path) {
    fs::create_directories(path);
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~LiveProcessFolder() { Die(); }
  void Die() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class ProcessScratchTest : public ::testing::Test {
 protected:
  void TearDown() override { ReleaseScratchFolder(); }
  ScratchDir data_{"scratch"};
};

TEST_F(ProcessScratchTest, ClaimSweepsGoneProcessesAndKeepsLiveOnes) {
  WriteText(data_ / "tmp/4242_gone01/extract/bid.docx", "left by a killed run");
  LiveProcessFolder live(data_ / "tmp/4343_live01");
  WriteText(data_ / "tmp/4343_live01/profile/x", "in use");

  ASSERT_TRUE(ClaimScratchFolder(data_.path(), common::SystemEnv()));
  const std::string own = ScratchFolder();
  EXPECT_EQ(own.rfind(data_ / ("tmp/" + std::to_string(::getpid()) + "_"), 0), 0u) << own;
  EXPECT_TRUE(fs::is_directory(own));
  EXPECT_FALSE(fs::exists(data_ / "tmp/4242_gone01"));
  EXPECT_TRUE(fs::exists(data_ / "tmp/4343_live01/profile/x"));

  WriteText(own + "/report/page.html", "scratch");
  ReleaseScratchFolder();
  EXPECT_FALSE(fs::exists(own));
  EXPECT_EQ(ScratchFolder(), "");
}

// A close that could not finish a removal leaves the folder; the next start's claim takes it.
TEST_F(ProcessScratchTest, AFolderLeftAtReleaseGoesWithTheNextClaim) {
  ASSERT_OK(ClaimScratchFolder(data_.path(), common::SystemEnv()));
  const std::string left = ScratchFolder();
  EXPECT_EQ(ScratchFolderFor(data_.path()), left);
  EXPECT_EQ(ScratchFolderFor(data_ / "other"), "");
  WriteText(left + "/deleted_proj_1/docs/bid.docx", "half removed");
  ReleaseScratchFolder(ScratchRelease::kLeaveForNextStart);
  EXPECT_TRUE(fs::exists(left + "/deleted_proj_1/docs/bid.docx"));
  EXPECT_EQ(ScratchFolderFor(data_.path()), "");

  ASSERT_OK(ClaimScratchFolder(data_.path(), common::SystemEnv()));
  EXPECT_NE(ScratchFolder(), left);
  EXPECT_FALSE(fs::exists(left));
}

TEST_F(ProcessScratchTest, UnfinishedParsesOfGoneProcessesBecomeErrors) {
  auto db = storage::NewDB(data_ / "veltrane.db", std::string(64, 'a'));
  ASSERT_OK(db);
  ASSERT_TRUE((*db)->InitSchema());
  storage::DocumentStore store(*db, common::SystemClock());
  ASSERT_TRUE(storage::ProjectStore(*db, common::SystemClock()).Save(document::NewProject("proj_1", "项目", "", common::SystemClock().Now())));
  struct Case {
    std::string id, status, phase, error;
    std::string status_after, error_after;
  };
  const Case cases[] = {
      {"queued", "pending", "queued", "", "error", kInterruptedParseMessage},
      {"parsing", "parsing", "extracting_text", "", "error", kInterruptedParseMessage},
      {"done", "done", "", "", "done", ""},
      {"failed", "error", "", "读取失败", "error", "读取失败"},
  };
  for (const Case& c : cases) {
    document::Document d;
    d.ID = c.id;
    d.Name = c.id + ".docx";
    d.Type = document::kDocTypeTender;
    d.Status = *document::ParseStatusFromText(c.status);
    d.ParsePhase = c.phase;
    d.ErrorMsg = c.error;
    auto saved = store.Save(d, "proj_1");
    ASSERT_OK(saved);
  }
  ASSERT_TRUE(ClaimScratchFolder(data_.path(), common::SystemEnv()));

  // Another process is running: its parses may still end, so nothing changes.
  LiveProcessFolder other(data_ / "tmp/5151_other1");
  auto none = RecoverInterruptedParses(store, data_.path(), common::SystemEnv());
  ASSERT_OK(none);
  EXPECT_EQ(*none, 0);
  EXPECT_EQ(document::ParseStatusText((*store.GetByID("parsing"))->Status), "parsing");

  other.Die();
  auto changed = RecoverInterruptedParses(store, data_.path(), common::SystemEnv());
  ASSERT_OK(changed);
  EXPECT_EQ(*changed, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto d = store.GetByID(c.id);
    ASSERT_TRUE(d);
    EXPECT_EQ(document::ParseStatusText((*d)->Status), c.status_after);
    EXPECT_EQ((*d)->ErrorMsg, c.error_after);
  }
  EXPECT_EQ((*store.GetByID("parsing"))->ParsePhase, "");
  ASSERT_TRUE((*db)->Close());
}

// With a resumer, the pending documents whose files are still there are handed to it; one whose
// parse had begun or that it refuses becomes an error as before, and one whose file is gone says
// so with the path.
TEST_F(ProcessScratchTest, PendingDocumentsWithTheirFilesAreParsedAgain) {
  auto db = storage::NewDB(data_ / "veltrane.db", std::string(64, 'a'));
  ASSERT_OK(db);
  ASSERT_TRUE((*db)->InitSchema());
  storage::DocumentStore store(*db, common::SystemClock());
  ASSERT_TRUE(storage::ProjectStore(*db, common::SystemClock()).Save(document::NewProject("proj_1", "项目", "", common::SystemClock().Now())));
  WriteText(data_ / "bid.docx", "x");
  struct Case {
    std::string id, status, path;
    bool resumed;
  };
  const Case cases[] = {
      {"queued", "pending", data_ / "bid.docx", true},
      {"refused", "pending", data_ / "bid.docx", false},
      {"gone", "pending", data_ / "missing.docx", false},
      {"folder", "pending", data_.path(), false},
      {"began", "parsing", data_ / "bid.docx", false},
      {"done", "done", data_ / "bid.docx", false},
  };
  for (const Case& c : cases) {
    document::Document d;
    d.ID = c.id;
    d.Name = c.id + ".docx";
    d.Path = c.path;
    d.Type = document::kDocTypeTender;
    d.Status = *document::ParseStatusFromText(c.status);
    d.ParsePhase = "queued";
    ASSERT_TRUE(store.Save(d, "proj_1"));
  }
  ASSERT_TRUE(ClaimScratchFolder(data_.path(), common::SystemEnv()));
  std::vector<std::string> handed;
  auto changed = RecoverInterruptedParses(store, data_.path(), common::SystemEnv(), [&](const document::Document& d, const std::string& project) {
    EXPECT_EQ(project, "proj_1");
    handed.push_back(d.ID);
    return d.ID != "refused";
  });
  ASSERT_OK(changed);
  EXPECT_EQ(*changed, 5);
  EXPECT_EQ(handed, (std::vector<std::string>{"queued", "refused"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto d = store.GetByID(c.id);
    ASSERT_TRUE(d);
    const std::string after = c.resumed ? "pending" : c.status == "done" ? "done" : "error";
    EXPECT_EQ(document::ParseStatusText((*d)->Status), after);
    const bool fileGone = c.status == "pending" && c.path != data_ / "bid.docx";
    const std::string reason = fileGone ? std::string(kFileGoneBeforeImportMessage) + ": " + c.path
                                        : after == "error" ? kInterruptedParseMessage : "";
    EXPECT_EQ((*d)->ErrorMsg, reason);
  }
  ASSERT_TRUE((*db)->Close());
}

}  // namespace
}  // namespace veltrane::service
