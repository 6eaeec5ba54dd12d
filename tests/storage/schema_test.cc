// Schema creation, the column checks and the migration manager on real encrypted databases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/console.h"
#include "storage/db.h"
#include "storage/migrations.h"
#include "test_util.h"
#include "testing/result_matchers.h"

namespace veltrane::storage {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<std::string> Column(DB& db, const std::string& sql, std::size_t index = 0) {
  std::vector<std::string> out;
  auto rows = db.Query(sql);
  EXPECT_OK(rows) << sql;
  if (!rows) return out;
  for (const Row& row : rows->rows) out.push_back(*row.Text(index));
  return out;
}

// Splits captured output at newlines. A newline at the end adds no empty entry: "a\nb\n" gives a
// and b, and so does "a\nb". Empty lines in between are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    // The last line may have no newline. Going on from npos would wrap start round to 0 and read
    // the text again without end.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Gives each test a new encrypted database in its own temporary directory. No schema step has run
// when a test body begins, so a test can first lay down older tables or register its own
// migrations, and call StartUp when it wants the usual sequence.
class SchemaTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The tests read the migration notices by capturing standard output, so the notices have to go
    // there.
    common::SetConsoleNoticeTarget(common::ConsoleTarget::kStdout);
    auto db = NewDB(Path("veltrane.db"), testing::kTestHexKey);
    ASSERT_OK(db);
    db_ = *db;
  }

  // Runs the schema steps of start-up and returns what they printed.
  std::string StartUp() {
    ::testing::internal::CaptureStdout();
    // Failures between the start and end of the capture are recorded without leaving the function,
    // so the capture is closed on every path.
    EXPECT_TRUE(db_->InitSchema());
    EXPECT_TRUE(db_->EnsureCriticalSchema());
    // A new manager is built on each call, as after a restart: what has been applied is known from
    // the database and not from an earlier object.
    auto s = NewMigrationManagerWithDefaults(db_).MigrateUp();
    EXPECT_OK(s);
    return ::testing::internal::GetCapturedStdout();
  }

  DBPtr db_;
};

TEST_F(SchemaTest, FirstStartBuildsEverythingAndRecordsSevenMigrations) {
  const std::vector<std::string> descriptions = {
      "初始版本 - 创建基础表结构",
      "添加文档索引字段",
      "添加系统配置表",
      "添加招标文件索引快照表",
      "添加文档content和simhash列（修复文档元数据为0问题）",
      "强制确保content/simhash列存在（修复1.4.0迁移在旧数据库上未生效的问题）",
      "添加报告索引表（持久化「已生成则查看」去重键，应用重启后仍可命中）",
  };
  const std::vector<std::string> versions = {"1.0.0", "1.1.0", "1.2.0", "1.3.0", "1.4.0", "1.5.0", "1.6.0"};
  std::vector<std::string> expected_lines;
  // Versions and descriptions are paired by position, so both lists must stay in the same order
  // and of the same length.
  for (std::size_t i = 0; i < versions.size(); ++i) {
    expected_lines.push_back("[MIGRATION] 迁移 " + versions[i] + " 执行成功: " + descriptions[i]);
  }
  EXPECT_THAT(Lines(StartUp()), ElementsAreArray(expected_lines));

  EXPECT_THAT(Column(*db_, "SELECT version FROM schema_migrations ORDER BY version"), ElementsAreArray(versions));
  EXPECT_THAT(Column(*db_, "SELECT description FROM schema_migrations ORDER BY version"),
              ElementsAreArray(descriptions));
  EXPECT_THAT(Column(*db_, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
              ElementsAre("bidding_doc_index", "blacklist", "check_results", "check_tasks", "documents", "images",
                          "projects", "reports", "schema_migrations", "system_config", "whitelist"));
  // The name filter leaves out the indexes that SQLite creates itself for keys, which are named
  // sqlite_autoindex_.
  EXPECT_THAT(Column(*db_, "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%' ORDER BY name"),
              ElementsAre("idx_bidding_index_project", "idx_docs_bidder", "idx_docs_indexed", "idx_docs_project",
                          "idx_docs_status", "idx_images_phash", "idx_reports_task", "idx_results_similarity",
                          "idx_results_task"));
  const auto columns = Column(*db_, "PRAGMA table_info(documents)", 1);
  // The positions read next exist only if the count is right, so a wrong count ends the test here.
  ASSERT_EQ(columns.size(), 21u);
  EXPECT_EQ(columns[18], "parse_phase");
  EXPECT_EQ(columns[19], "error_msg");
  EXPECT_EQ(columns[20], "page_starts");
  EXPECT_THAT(Column(*db_, "PRAGMA table_info(reports)", 1),
              ElementsAre("key", "file_path", "task_id", "project_id", "format", "created_at"));
}

TEST_F(SchemaTest, SecondStartPrintsNothingAndChangesNothing) {
  StartUp();
  // SQLite's automatic indexes have NULL in the sql column, and joining NULL to text gives NULL;
  // IFNULL keeps such rows in the snapshot as readable text.
  const auto before = Column(*db_, "SELECT type || ' ' || name || ' ' || IFNULL(sql, '') FROM sqlite_master ORDER BY name");
  // The seven versions are already recorded, so no step runs and no success line appears.
  EXPECT_EQ(StartUp(), "");
  EXPECT_EQ(Column(*db_, "SELECT type || ' ' || name || ' ' || IFNULL(sql, '') FROM sqlite_master ORDER BY name"),
            before);
  EXPECT_EQ(Column(*db_, "SELECT COUNT(*) FROM schema_migrations"), std::vector<std::string>{"7"});
}

TEST_F(SchemaTest, OlderDocumentsTableGainsTheSixMissingColumns) {
  // The tables are made before StartUp, so the schema steps meet existing ones. This documents
  // table has 15 columns; with the six that are added it reaches the 21 of a new database.
  ASSERT_TRUE(db_->Exec("CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT, "
                        "config TEXT, created_at DATETIME, updated_at DATETIME)"));
  ASSERT_TRUE(db_->Exec("CREATE TABLE documents (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, name TEXT NOT NULL, "
                        "path TEXT NOT NULL, type TEXT NOT NULL, format TEXT, size INTEGER, word_count INTEGER, "
                        "page_count INTEGER, image_count INTEGER, content_hash TEXT, metadata TEXT, bidder_id TEXT, "
                        "status TEXT DEFAULT 'pending', created_at DATETIME)"));
  ASSERT_TRUE(db_->Exec("INSERT INTO projects (id, name) VALUES ('p', 'old')"));
  // A row from before the change shows what the added columns hold for existing data.
  ASSERT_TRUE(db_->Exec("INSERT INTO documents (id, project_id, name, path, type) VALUES ('d', 'p', 'n', '/x', 'tender')"));
  StartUp();
  const auto columns = Column(*db_, "PRAGMA table_info(documents)", 1);
  // Only presence is checked: added columns come after the old ones, so their positions differ
  // from those in a new database.
  for (const char* name : {"content", "simhash", "indexed_at", "parse_phase", "error_msg", "page_starts"}) {
    EXPECT_THAT(columns, ::testing::Contains(name));
  }
  auto row = db_->QueryRow("SELECT parse_phase, error_msg, content FROM documents WHERE id = 'd'");
  ASSERT_TRUE(row);
  EXPECT_EQ(*row->Text(0), "");
  // parse_phase must be real empty text on the old row, while content, checked below, stays NULL.
  EXPECT_FALSE(row->IsNull(0));
  EXPECT_EQ(*row->Text(1), "");
  EXPECT_TRUE(row->IsNull(2));
}

TEST_F(SchemaTest, AddMissingColumnsOnAMissingTableFailsForItsEntry) {
  // StartUp has not run, so the database has neither this table nor documents, and both calls in
  // this test fail for the same reason.
  auto s = db_->AddMissingColumns("nope", {{"x", "TEXT"}});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "添加列 nope.x 失败: no such table: nope");
  auto critical = db_->EnsureCriticalSchema();
  ASSERT_FALSE(critical);
  // The prefix ends before the column name, which leaves open which column is tried first.
  EXPECT_THAT(critical.error().message(), ::testing::StartsWith("确保documents表关键列存在失败: 添加列 documents."));
}

TEST_F(SchemaTest, FailedMigrationStaysUnrecordedWhileLaterOnesApply) {
  bool fail_second = true;
  // Builds the same four migrations again for the second run. The second step reads fail_second by
  // reference, so changing the flag changes what a newly built manager does.
  auto make = [&] {
    MigrationManager m = NewMigrationManager(db_);
    // Registered out of order: application follows the byte order of the versions.
    m.Register({"0.3", "third", [](DB& db) -> common::Status {
                  if (auto r = db.Exec("CREATE TABLE IF NOT EXISTS third (x)"); !r) return std::unexpected(r.error());
                  return {};
                }, nullptr});
    m.Register({"0.1", "first", [](DB&) -> common::Status { return {}; }, nullptr});
    m.Register({"0.2", "second", [&](DB&) -> common::Status {
                  if (fail_second) return common::Fail("boom");
                  return {};
                }, nullptr});
    // A migration without a step counts as applied: it prints no line but is recorded, which is
    // why 0.4 is missing from the output below and present in the table.
    m.Register({"0.4", "no step", nullptr, nullptr});
    return m;
  };
  MigrationManager m = make();
  std::vector<std::string> order;
  for (const Migration& migration : m.GetMigrations()) order.push_back(migration.Version);
  EXPECT_THAT(order, ElementsAre("0.1", "0.2", "0.3", "0.4"));

  ::testing::internal::CaptureStdout();
  auto s = m.MigrateUp();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The run goes on after the failure but still reports it at the end, with the step's own message
  // unchanged.
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "boom");
  EXPECT_THAT(Lines(out), ElementsAre("[MIGRATION] 迁移 0.1 执行成功: first",
                                      "[MIGRATION] 迁移 0.2 执行失败（将继续执行后续迁移）: boom",
                                      "[MIGRATION] 迁移 0.3 执行成功: third"));
  // The gap at 0.2 is what makes a later start pick that step up again; the record is kept per
  // version and is not a highest version reached.
  EXPECT_THAT(Column(*db_, "SELECT version FROM schema_migrations ORDER BY version"), ElementsAre("0.1", "0.3", "0.4"));
  EXPECT_TRUE(m.IsMigrationApplied("0.4"));
  EXPECT_FALSE(m.IsMigrationApplied("0.2"));

  // The next start tries the failed step again, and only that one.
  fail_second = false;
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(make().MigrateUp());
  // 0.1 and 0.3 would have printed a line had they run again.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[MIGRATION] 迁移 0.2 执行成功: second\n");
}

TEST_F(SchemaTest, AStepThatCannotBeRecordedStopsTheRun) {
  MigrationManager m = NewMigrationManager(db_);
  // The step itself succeeds but removes the table its record must go into, so the failure comes
  // when the record is written.
  m.Register({"0.1", "drops the record table", [](DB& db) -> common::Status {
                if (auto r = db.Exec("DROP TABLE schema_migrations"); !r) return std::unexpected(r.error());
                return {};
              }, nullptr});
  bool later_ran = false;
  m.Register({"0.2", "later", [&](DB&) -> common::Status {
                later_ran = true;
                return {};
              }, nullptr});
  ::testing::internal::CaptureStdout();
  auto s = m.MigrateUp();
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(s);
  // A step that fails lets the later ones run; a failed record does not. The message names the
  // version and carries SQLite's reason.
  EXPECT_EQ(s.error().message(), "记录迁移 0.1 失败: no such table: schema_migrations");
  EXPECT_FALSE(later_ran);
}

TEST_F(SchemaTest, DropSchemaKeepsTheRecordAndConfigTables) {
  StartUp();
  ASSERT_TRUE(db_->DropSchema());
  // Of the eleven tables that a full start creates, the other nine are gone.
  EXPECT_THAT(Column(*db_, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
              ElementsAre("schema_migrations", "system_config"));
}

}  // namespace
}  // namespace veltrane::storage
