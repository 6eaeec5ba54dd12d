// The tables, indexes and column checks of the database.
#include <fmt/format.h>

#include <set>

#include "storage/db.h"
#include "storage/schema_sql.h"

namespace veltrane::storage {

using common::Error;
using common::FailWrap;
using common::Status;

namespace schema {

// A referenced table stands before the tables that refer to it. IF NOT EXISTS leaves an existing
// table exactly as it is, so a column added to a definition here does not reach databases created
// earlier; that takes an ALTER TABLE step as well.
constexpr const char* kCreateTables[] = {
    R"(CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT,
  config TEXT,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
))",
    R"(CREATE TABLE IF NOT EXISTS documents (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  name TEXT NOT NULL,
  path TEXT NOT NULL,
  type TEXT NOT NULL,
  format TEXT,
  size INTEGER,
  word_count INTEGER,
  page_count INTEGER,
  image_count INTEGER,
  content_hash TEXT,
  simhash TEXT,
  metadata TEXT,
  bidder_id TEXT,
  status TEXT DEFAULT 'pending',
  content TEXT,
  indexed_at DATETIME,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
))",
    R"(CREATE TABLE IF NOT EXISTS images (
  id TEXT PRIMARY KEY,
  doc_id TEXT NOT NULL,
  page_no INTEGER,
  ahash TEXT,
  phash TEXT,
  dhash TEXT,
  FOREIGN KEY (doc_id) REFERENCES documents(id) ON DELETE CASCADE
))",
    R"(CREATE TABLE IF NOT EXISTS check_tasks (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  mode TEXT,
  config TEXT,
  status TEXT DEFAULT 'pending',
  progress INTEGER DEFAULT 0,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  completed_at DATETIME,
  FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
))",
    R"(CREATE TABLE IF NOT EXISTS check_results (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL,
  left_doc_id TEXT NOT NULL,
  right_doc_id TEXT NOT NULL,
  text_similarity REAL,
  image_similarity REAL,
  metadata_similarity REAL,
  overall_similarity REAL,
  match_details TEXT,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (task_id) REFERENCES check_tasks(id) ON DELETE CASCADE
))",
    R"(CREATE TABLE IF NOT EXISTS whitelist (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  type TEXT,
  content TEXT,
  remark TEXT,
  FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
))",
    R"(CREATE TABLE IF NOT EXISTS blacklist (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  word TEXT,
  level TEXT,
  category TEXT,
  FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
))",
    kCreateBiddingDocIndex,
    kCreateReports,
};

}  // namespace schema

namespace {

// `name` must equal the index name inside `sql`. The existence check uses the first, and the
// statement has no IF NOT EXISTS, so a mismatch would make the next start fail on an index that is
// already there.
struct IndexDef {
  const char* name;
  const char* sql;
};

// The order of columns matters: idx_docs_project serves a search by project alone or by project
// and type, but not by type alone. idx_results_similarity can deliver the results of one task from
// the highest similarity down without a sort.
const IndexDef kInitIndexes[] = {
    {"idx_docs_project", "CREATE INDEX idx_docs_project ON documents(project_id, type)"},
    {"idx_docs_status", "CREATE INDEX idx_docs_status ON documents(status)"},
    {"idx_docs_bidder", "CREATE INDEX idx_docs_bidder ON documents(bidder_id)"},
    {"idx_results_task", "CREATE INDEX idx_results_task ON check_results(task_id)"},
    {"idx_results_similarity",
     "CREATE INDEX idx_results_similarity ON check_results(task_id, overall_similarity DESC)"},
    {"idx_images_phash", "CREATE INDEX idx_images_phash ON images(phash)"},
    {"idx_bidding_index_project", "CREATE INDEX idx_bidding_index_project ON bidding_doc_index(project_id)"},
};

// SQLite has no IF NOT EXISTS for ADD COLUMN, so `name` is looked up first and has to match the
// column that `sql` adds.
struct ColumnDef {
  const char* name;
  const char* sql;
};

// The table definition of documents lacks these columns, so a new database gets them from here
// too. Rows that already exist read '' for the first two and NULL for page_starts.
const ColumnDef kInitColumns[] = {
    {"parse_phase", "ALTER TABLE documents ADD COLUMN parse_phase TEXT DEFAULT ''"},
    {"error_msg", "ALTER TABLE documents ADD COLUMN error_msg TEXT DEFAULT ''"},
    {"page_starts", "ALTER TABLE documents ADD COLUMN page_starts TEXT"},
};

}  // namespace

common::Result<bool> IndexExists(DB& db, std::string_view name) {
  auto row = db.QueryRow("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name=?", {std::string(name)});
  if (!row) return std::unexpected(row.error());
  auto n = row->Int(0);
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

// Tables come first because the indexes and added columns need them. No transaction is opened
// here: a failure leaves the earlier steps in place, and a later run passes over what exists and
// goes on from there.
Status DB::InitSchema() {
  for (const char* sql : schema::kCreateTables) {
    if (auto r = Exec(sql); !r) return FailWrap("创建表失败", r.error());
  }
  for (const IndexDef& index : kInitIndexes) {
    auto exists = IndexExists(*this, index.name);
    if (!exists) return FailWrap(fmt::format("检查索引 {} 存在性失败", index.name), exists.error());
    if (*exists) continue;
    if (auto r = Exec(index.sql); !r) return FailWrap(fmt::format("创建索引 {} 失败", index.name), r.error());
  }
  for (const ColumnDef& column : kInitColumns) {
    auto row = QueryRow("SELECT COUNT(*) FROM pragma_table_info('documents') WHERE name=?", {std::string(column.name)});
    // Folds a failed query and an unreadable count into one result, so a single check covers both.
    common::Result<std::int64_t> n = row ? row->Int(0) : std::unexpected(row.error());
    if (!n) return FailWrap(fmt::format("检查列 {} 存在性失败", column.name), n.error());
    if (*n > 0) continue;
    if (auto r = Exec(column.sql); !r) return FailWrap(fmt::format("迁移添加列 {} 失败", column.name), r.error());
  }
  return {};
}

// Identifiers and types cannot be bound as parameters, so these are pasted into the SQL text. They
// must be fixed words of the program, as in EnsureCriticalSchema, and not come from input.
Status DB::AddMissingColumns(std::string_view table, const std::map<std::string, std::string>& columns) {
  auto rows = Query(fmt::format("PRAGMA table_info({})", table));
  if (!rows) return FailWrap(fmt::format("获取表 {} 的列信息失败", table), rows.error());
  // This has to be checked before the comparison: a list of columns cut short would make present
  // columns look missing, and adding one again fails as a duplicate.
  if (rows->err) return FailWrap(fmt::format("获取表 {} 的列信息失败", table), *rows->err);
  std::set<std::string> present;
  for (const Row& row : rows->rows) {
    if (auto name = row.Text(1)) present.insert(*name);  // an unreadable row is skipped
  }
  for (const auto& [name, type] : columns) {
    if (present.contains(name)) continue;
    if (auto r = Exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, name, type)); !r) {
      return FailWrap(fmt::format("添加列 {}.{} 失败", table, name), r.error());
    }
  }
  return {};
}

Status DB::EnsureCriticalSchema() {
  auto s = AddMissingColumns("documents", {{"content", "TEXT"}, {"simhash", "TEXT"}, {"indexed_at", "DATETIME"}});
  if (!s) return FailWrap("确保documents表关键列存在失败", s.error());
  return {};
}

Status DB::DropSchema() {
  // This is the reverse of the creation order, so tables that refer to another go before it. With
  // foreign keys enforced, dropping a referenced table first deletes its rows, which would cascade
  // or violate a reference. A table added to the schema needs an entry here too.
  static const char* const kTables[] = {"reports",       "bidding_doc_index", "blacklist", "whitelist", "check_results",
                                        "check_tasks",   "images",            "documents", "projects"};
  for (const char* table : kTables) {
    if (auto r = Exec(fmt::format("DROP TABLE IF EXISTS {}", table)); !r) return FailWrap("删除表失败", r.error());
  }
  return {};
}

}  // namespace veltrane::storage
