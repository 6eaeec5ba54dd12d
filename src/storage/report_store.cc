/*
 * Keeps the index that leads from a report's key to the path of its file, together with the task,
 * project and format it belongs to. Operations create the table on demand and then run a single
 * statement. Deleting removes index rows only; the report file itself is not touched.
 */
#include "storage/schema_sql.h"
#include "storage/stores.h"

namespace veltrane::storage {
namespace {

using common::ErrorCode;
using common::FailWrap;
using common::Result;
using common::Status;

}  // namespace

Status ReportStore::EnsureTable() {
  // The check spares the usual call a create statement. If another connection creates the table in
  // between, the IF NOT EXISTS in the definition makes the second creation harmless.
  if (db_->TableExists("reports")) return {};
  if (auto r = db_->Exec(schema::kCreateReports); !r) return FailWrap("创建报告索引表失败", r.error());
  return {};
}

Status ReportStore::Save(const ReportRecord& record) {
  if (auto s = EnsureTable(); !s) return s;
  // created_at is in neither list: the column default sets it on the first insert, and saving the
  // same key again leaves it alone.
  auto r = db_->Exec(
      "INSERT INTO reports (key, file_path, task_id, project_id, format) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT(key) DO UPDATE SET file_path = excluded.file_path, task_id = excluded.task_id, "
      "project_id = excluded.project_id, format = excluded.format",
      {record.Key, record.FilePath, record.TaskID, record.ProjectID, record.Format});
  if (!r) return FailWrap("保存报告索引失败", r.error());
  return {};
}

Result<std::string> ReportStore::Get(const std::string& key) {
  if (auto s = EnsureTable(); !s) return std::unexpected(s.error());
  auto row = db_->QueryRow("SELECT file_path FROM reports WHERE key = ?", {key});
  if (!row) {
    if (row.error().Is(ErrorCode::kNoRows)) return std::string();
    return FailWrap("查询报告索引失败", row.error());
  }
  auto path = row->Text(0);
  if (!path) return FailWrap("查询报告索引失败", path.error());
  return path;
}

namespace {

// `sql` must hold exactly one placeholder, which takes `value`. Deleting nothing counts as
// success, so a delete may be repeated.
Status DeleteWhere(DB& db, std::string_view prefix, std::string_view sql, const std::string& value) {
  if (auto r = db.Exec(sql, {value}); !r) return FailWrap(prefix, r.error());
  return {};
}

}  // namespace

Status ReportStore::DeleteByKey(const std::string& key) {
  if (auto s = EnsureTable(); !s) return s;
  return DeleteWhere(*db_, "删除报告索引失败", "DELETE FROM reports WHERE key = ?", key);
}

// Only the key is unique, so several rows may name the same path, and this removes all of them.
Status ReportStore::DeleteByPath(const std::string& path) {
  if (auto s = EnsureTable(); !s) return s;
  return DeleteWhere(*db_, "按路径删除报告索引失败", "DELETE FROM reports WHERE file_path = ?", path);
}

Status ReportStore::DeleteByProject(const std::string& project_id) {
  if (auto s = EnsureTable(); !s) return s;
  return DeleteWhere(*db_, "按项目删除报告索引失败", "DELETE FROM reports WHERE project_id = ?", project_id);
}

std::shared_ptr<ReportStore> NewReportStore(DBPtr db) { return std::make_shared<ReportStore>(std::move(db)); }

}  // namespace veltrane::storage
