/*
 * Brings a database up to date by running versioned steps and noting them in schema_migrations.
 * MigrateUp creates that table, walks the steps in version order, skips the recorded ones, and
 * records a step only after its Up succeeds. No transaction here spans a step and its record, so a
 * step can run again after a partial run; EnsureIndex and the table statements written here allow
 * for what already exists. DefaultMigrations supplies the steps that
 * NewMigrationManagerWithDefaults registers.
 */
#include "storage/migrations.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/console.h"
#include "storage/schema_sql.h"

namespace veltrane::storage {
namespace {

using common::FailWrap;
using common::Status;

Status Ok(DB&) { return {}; }

Status ExecStatus(DB& db, std::string_view sql) {
  if (auto r = db.Exec(sql); !r) return std::unexpected(r.error());
  return {};
}

// Creates the index unless one of that name exists.
Status EnsureIndex(DB& db, std::string_view name, std::string_view create_sql) {
  // The callers' SQL has no IF NOT EXISTS, so running a step again would fail on its own index
  // without this check.
  auto exists = IndexExists(db, name);
  if (!exists) return FailWrap("检查索引存在性失败", exists.error());
  if (*exists) return {};
  if (auto s = ExecStatus(db, create_sql); !s) return FailWrap("创建索引失败", s.error());
  return {};
}

// Drops the index when the count finds it; failures are of no consequence here.
Status DropIndexIfFound(DB& db, std::string_view name) {
  if (auto exists = IndexExists(db, name); exists && *exists) (void)ExecStatus(db, fmt::format("DROP INDEX {}", name));
  return {};
}

constexpr const char* kCreateSystemConfig = R"(CREATE TABLE IF NOT EXISTS system_config (
  key TEXT PRIMARY KEY,
  value TEXT,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
))";

// The same six columns as the schema's reports table, declared in the order of this step.
constexpr const char* kCreateReportsMigration = R"(CREATE TABLE IF NOT EXISTS reports (
  key TEXT PRIMARY KEY,
  file_path TEXT NOT NULL,
  project_id TEXT,
  task_id TEXT,
  format TEXT,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP
))";

}  // namespace

std::vector<Migration> MigrationManager::GetMigrations() const {
  std::vector<Migration> sorted = migrations_;
  // The comparison is on text: "1.10.0" would run before "1.2.0", since '1' sorts below '2' at the
  // third character. Equal versions keep their order of registration, and the later one is skipped
  // once the first is recorded.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Migration& a, const Migration& b) { return a.Version < b.Version; });
  return sorted;
}

Status MigrationManager::InitMigrationTable() {
  return ExecStatus(*db_, R"(CREATE TABLE IF NOT EXISTS schema_migrations (
  version TEXT PRIMARY KEY,
  applied_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  description TEXT
))");
}

bool MigrationManager::IsMigrationApplied(const std::string& version) {
  auto row = db_->QueryRow("SELECT COUNT(*) FROM schema_migrations WHERE version = ?", {version});
  if (!row) return false;
  auto n = row->Int(0);
  return n && *n > 0;
}

Status MigrationManager::MigrateUp() {
  if (auto s = InitMigrationTable(); !s) return FailWrap("初始化迁移表失败", s.error());
  auto record = [this](const Migration& m) -> Status {
    // OR IGNORE, with version as the primary key, makes a second record a success. That matters
    // when IsMigrationApplied could not read the table and a recorded step ran again.
    if (auto r = db_->Exec("INSERT OR IGNORE INTO schema_migrations (version, description) VALUES (?, ?)",
                           {m.Version, m.Description});
        !r) {
      return std::unexpected(r.error());
    }
    return {};
  };
  Status last;
  for (const Migration& m : GetMigrations()) {
    if (IsMigrationApplied(m.Version)) continue;
    // A step without Up is only recorded. Since nothing was run, failing to record it is just a
    // notice and does not change the result.
    if (!m.Up) {
      if (auto s = record(m); !s) {
        common::ConsoleNotice(fmt::format("[MIGRATION] 记录迁移 {} 失败: {}", m.Version, s.error().message()));
      }
      continue;
    }
    if (auto s = m.Up(*db_); !s) {
      common::ConsoleNotice(
          fmt::format("[MIGRATION] 迁移 {} 执行失败（将继续执行后续迁移）: {}", m.Version, s.error().message()));
      // A later success does not clear this: if 1.2.0 fails and 1.3.0 works, the error of 1.2.0 is
      // returned and 1.3.0 is still recorded.
      last = s;
      continue;
    }
    // A step that ran but cannot be recorded stops here; the later ones wait for the next start.
    if (auto s = record(m); !s) return FailWrap(fmt::format("记录迁移 {} 失败", m.Version), s.error());
    common::ConsoleNotice(fmt::format("[MIGRATION] 迁移 {} 执行成功: {}", m.Version, m.Description));
  }
  return last;
}

MigrationManager NewMigrationManager(DBPtr db) { return MigrationManager(std::move(db)); }

// Editing an entry has no effect on a database that has recorded its version; a further change
// needs a new version.
std::vector<Migration> DefaultMigrations() {
  return {
      {"1.0.0", "初始版本 - 创建基础表结构", [](DB& db) { return db.InitSchema(); },
       [](DB& db) { return db.DropSchema(); }},
      {"1.1.0", "添加文档索引字段",
       [](DB& db) -> Status {
         if (auto s = db.AddMissingColumns("documents", {{"indexed_at", "DATETIME"}}); !s) return s;
         return EnsureIndex(db, "idx_docs_indexed", "CREATE INDEX idx_docs_indexed ON documents(indexed_at)");
       },
       [](DB& db) { return ExecStatus(db, "DROP INDEX IF EXISTS idx_docs_indexed"); }},
      {"1.2.0", "添加系统配置表", [](DB& db) { return ExecStatus(db, kCreateSystemConfig); },
       [](DB& db) { return ExecStatus(db, "DROP TABLE IF EXISTS system_config"); }},
      {"1.3.0", "添加招标文件索引快照表",
       [](DB& db) -> Status {
         if (auto s = ExecStatus(db, schema::kCreateBiddingDocIndex); !s) {
           return FailWrap("创建bidding_doc_index表失败", s.error());
         }
         return EnsureIndex(db, "idx_bidding_index_project",
                            "CREATE INDEX idx_bidding_index_project ON bidding_doc_index(project_id)");
       },
       [](DB& db) -> Status {
         (void)DropIndexIfFound(db, "idx_bidding_index_project");
         // SQLite drops a table's indexes with it, so a failed index drop above does not matter.
         return ExecStatus(db, "DROP TABLE IF EXISTS bidding_doc_index");
       }},
      {"1.4.0", "添加文档content和simhash列（修复文档元数据为0问题）",
       [](DB& db) { return db.AddMissingColumns("documents", {{"content", "TEXT"}, {"simhash", "TEXT"}}); }, Ok},
      {"1.5.0", "强制确保content/simhash列存在（修复1.4.0迁移在旧数据库上未生效的问题）",
       [](DB& db) -> Status {
         // Databases with 1.4.0 recorded skip that step, so its columns are asked for again under
         // this version, together with the indexed_at column of 1.1.0.
         if (auto s = db.AddMissingColumns("documents", {{"content", "TEXT"}, {"simhash", "TEXT"}}); !s) {
           return FailWrap("确保content/simhash列存在失败", s.error());
         }
         if (auto s = db.AddMissingColumns("documents", {{"indexed_at", "DATETIME"}}); !s) {
           return FailWrap("确保indexed_at列存在失败", s.error());
         }
         return {};
       },
       Ok},
      {"1.6.0", "添加报告索引表（持久化「已生成则查看」去重键，应用重启后仍可命中）",
       [](DB& db) -> Status {
         // An existing reports table is left as it is, so the index below needs it to have task_id
         // already.
         if (auto s = ExecStatus(db, kCreateReportsMigration); !s) return FailWrap("创建reports表失败", s.error());
         return EnsureIndex(db, "idx_reports_task", "CREATE INDEX idx_reports_task ON reports(task_id)");
       },
       [](DB& db) -> Status {
         (void)DropIndexIfFound(db, "idx_reports_task");
         return ExecStatus(db, "DROP TABLE IF EXISTS reports");
       }},
  };
}

// Registration order matters only between equal versions, since MigrateUp works on the sorted
// copy.
MigrationManager NewMigrationManagerWithDefaults(DBPtr db) {
  MigrationManager m(std::move(db));
  for (Migration& migration : DefaultMigrations()) m.Register(std::move(migration));
  return m;
}

}  // namespace veltrane::storage
