// The check of the database file at start-up: a damaged or emptied file ends the start with a
// clear error before anything is written into it, and a whole file of any history passes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <functional>
#include <map>
#include <string>

#include "common/console.h"
#include "common/file_util.h"
#include "storage/db_check.h"
#include "storage/open_sequence.h"
#include "test_util.h"
#include "testing/result_matchers.h"

namespace veltrane::storage {
namespace {

using ::testing::HasSubstr;

using testing::kMachine;

// The files of a folder with their bytes (folders left out).
std::map<std::string, std::string> FilesOf(const std::string& dir) {
  std::map<std::string, std::string> files;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != ".." && !common::IsDirectory(dir + "/" + n)) files[n] = common::ReadFile(dir + "/" + n).value_or("");
    }
    ::closedir(d);
  }
  return files;
}

std::string Flip(std::string file, std::size_t at, unsigned char mask) {
  if (at < file.size()) file.replace(at, 1, 1, static_cast<char>(static_cast<unsigned char>(file[at]) ^ mask));
  return file;
}

class OpenCheckTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    common::SetConsoleNoticeTarget(common::ConsoleTarget::kStdout);
  }
  common::Result<OpenedStorage> Start() {
    ::testing::internal::CaptureStdout();
    auto opened = OpenStorage(dir_, common::RuntimeKind::kDesktop, kMachine, common::SystemClock());
    (void)::testing::internal::GetCapturedStdout();
    return opened;
  }
  // A used data folder: projects and documents of every size (overflow chains included),
  // half of them deleted again (free pages), some rewritten. Left open when asked, as a
  // killed program leaves it: the last changes then lie in the log only.
  OpenedStorage Fill(bool close = true) {
    auto opened = Start();
    EXPECT_OK(opened);
    hex_ = opened->keyring.HexKey();
    for (int p = 0; p < 3; ++p) {
      const std::string project = "proj_" + std::to_string(p + 1);
      EXPECT_TRUE(opened->projects->Save(document::NewProject(project, "项目", "", common::SystemClock().Now())));
      EXPECT_TRUE(common::MkdirAll(Path(project + "/logs")));
      for (int i = 0; i < 40; ++i) {
        document::Document d;
        d.ID = project + "_doc_" + std::to_string(i);
        d.Name = "投标文件.docx";
        d.Status = document::kParseStatusDone;
        d.Content = std::string(static_cast<std::size_t>(i * i * 97 % 60000), static_cast<char>('a' + i % 26));
        // A second fill rewrites what the first stored.
        EXPECT_TRUE(opened->documents->Save(d, project) || opened->documents->Update(d));
      }
      for (int i = 0; i < 40; i += 2) EXPECT_TRUE(opened->documents->Delete(project + "_doc_" + std::to_string(i)));
      for (int i = 1; i < 40; i += 6) {
        EXPECT_TRUE(opened->documents->UpdateStatus(project + "_doc_" + std::to_string(i), document::kParseStatusError, "x"));
      }
    }
    if (close) {
      EXPECT_TRUE(opened->db->Close());
    }
    return std::move(*opened);
  }
  std::string hex_;
};

TEST_F(OpenCheckTest, WholeDatabasesOfAnyHistoryPass) {
  Fill();
  auto checked = CheckDatabaseFile(Path("veltrane.db"), hex_);
  ASSERT_OK(checked);
  EXPECT_EQ(static_cast<std::size_t>(checked->pages) * 4096, Slurp("veltrane.db").size());
  auto again = Start();
  ASSERT_OK(again);
  EXPECT_EQ(again->documents->GetByProject("proj_2", "")->size(), 20u);

  // Killed while open: the file and a log that still holds the last transactions.
  OpenedStorage live = Fill(false);
  const auto files = FilesOf(dir_);
  ASSERT_GT(files.at("veltrane.db-wal").size(), 0u);
  ASSERT_TRUE(live.db->Close());
  for (const auto& [name, bytes] : files) ASSERT_TRUE(common::WriteFile(Path(name), bytes));
  auto reopened = Start();
  ASSERT_OK(reopened);
  EXPECT_EQ(reopened->documents->GetByProject("proj_3", "")->size(), 20u);
}

// Each damage ends the start with an error naming the file and what is wrong, and the data
// folder is byte for byte as it was: nothing was written into the damaged file.
TEST_F(OpenCheckTest, DamagedOrEmptiedFilesAreRefusedUntouched) {
  Fill();
  const auto healthy = FilesOf(dir_);
  const std::string db = healthy.at("veltrane.db");
  ASSERT_GT(db.size(), 40u * 4096);
  struct Case {
    std::string what;
    std::function<std::string(std::string)> damage;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"a byte flipped near the end", [](std::string f) { return Flip(std::move(f), f.size() - 3000, 0x01); }, "页内容无法解读"},
      {"a byte flipped in the middle", [](std::string f) { return Flip(std::move(f), f.size() / 2 + 17, 0x80); }, "页内容无法解读"},
      // SQLite itself refuses a first page it cannot read, as for a wrong key.
      {"the header page damaged", [](std::string f) { return Flip(std::move(f), 40, 0x10); }, "file is not a database"},
      {"cut short by 1,234 bytes", [](std::string f) { f.resize(f.size() - 1234); return f; }, "不是整页"},
      {"cut short by whole pages", [](std::string f) { f.resize(f.size() - 3 * 4096); return f; }, "文件被截断"},
      {"emptied", [](std::string) { return std::string(); }, "为空（0 字节）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(common::WriteFile(Path("veltrane.db"), c.damage(db)));
    const auto before = FilesOf(dir_);
    auto opened = Start();
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error().message(), HasSubstr("初始化数据库失败: "));
    EXPECT_THAT(opened.error().message(), HasSubstr(c.says));
    if (c.says != "file is not a database") {
      EXPECT_THAT(opened.error().message(), HasSubstr(Path("veltrane.db")));
    }
    EXPECT_EQ(FilesOf(dir_), before);
  }
  // Restored from the copy, the folder opens again with everything in it.
  ASSERT_TRUE(common::WriteFile(Path("veltrane.db"), db));
  auto restored = Start();
  ASSERT_OK(restored);
  EXPECT_EQ(restored->documents->CountByProject("proj_1", "").value_or(0), 20);
}

// Only a folder with projects has something to lose: an empty database of a folder that holds
// no project folder yet (a first start, or two at once) opens, with or without its key ring.
TEST_F(OpenCheckTest, AnEmptyDatabaseOfANewFolderOpens) {
  ASSERT_TRUE(common::WriteFile(Path("veltrane.db"), ""));
  auto fresh = Start();
  ASSERT_OK(fresh);
  ASSERT_TRUE(fresh->db->Close());
  EXPECT_TRUE(common::PathExists(Path("veltrane.db.bak"))) << "without a key ring it was set aside as an old database";
  ASSERT_TRUE(common::PathExists(Path("keyring.bin")));
  ASSERT_TRUE(common::WriteFile(Path("veltrane.db"), ""));
  auto again = Start();
  ASSERT_OK(again);
  EXPECT_TRUE(again->projects->Save(document::NewProject("proj_1", "项目", "", common::SystemClock().Now())));
}

}  // namespace
}  // namespace veltrane::storage
