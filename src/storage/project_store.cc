/*
 * Reads and writes project rows in the shared database, turning the settings structure into JSON
 * text on the way in and back into a structure on the way out. Settings are encoded before a row
 * is written, so settings that cannot be encoded leave the stored row as it was. Database and
 * conversion errors come back wrapped in a message naming the operation. A lookup or delete that
 * finds no row, and an insert that meets a taken identifier, carry their own error codes, so a
 * caller can tell them from a failed query.
 */
#include <fmt/format.h>

#include "storage/record_json.h"
#include "storage/stores.h"

namespace veltrane::storage {
namespace {

using common::ErrorCode;
using common::Fail;
using common::FailWrap;
using common::Result;
using common::Status;

}  // namespace

Status ProjectStore::Save(const document::Project& project) {
  auto tx = db_->Begin();
  if (!tx) return FailWrap("开启事务失败", tx.error());
  // Every failure below leaves through the transaction's destructor, which rolls back.
  auto config = EncodeProjectConfig(project.Config);
  if (!config) return FailWrap("序列化项目配置失败", config.error());
  // The upsert changes an existing row in place. INSERT OR REPLACE would delete the row first, and
  // with foreign keys enforced that delete would cascade to the project's documents. created_at is
  // not in the update list, so a project saved again keeps the creation time it was first stored
  // with.
  auto r = tx->Exec(
      "INSERT INTO projects (id, name, description, config, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, description = excluded.description, "
      "config = excluded.config, updated_at = excluded.updated_at",
      {project.ID, project.Name, project.Description, Blob{*config}, project.CreateTime.FormatRFC3339Nano(),
       project.ModifyTime.FormatRFC3339Nano()});
  if (!r) return FailWrap("保存项目失败", r.error());
  return tx->Commit();
}

Status ProjectStore::Insert(const document::Project& project) {
  auto config = EncodeProjectConfig(project.Config);
  if (!config) return FailWrap("序列化项目配置失败", config.error());
  // One statement both tests and claims the identifier, which leaves no gap for another writer
  // between a check and the insert. A conflict is not an SQL error here: the statement succeeds
  // with zero rows affected, and that count is what becomes kAlreadyExists below.
  auto r = db_->Exec(
      "INSERT INTO projects (id, name, description, config, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(id) DO NOTHING",
      {project.ID, project.Name, project.Description, Blob{*config}, project.CreateTime.FormatRFC3339Nano(),
       project.ModifyTime.FormatRFC3339Nano()});
  if (!r) return FailWrap("保存项目失败", r.error());
  if (r->rows_affected == 0) return Fail(fmt::format("项目ID已被占用: {}", project.ID), ErrorCode::kAlreadyExists);
  return {};
}

Result<document::Project> ProjectStore::Get(const std::string& id) {
  auto row = db_->QueryRow("SELECT id, name, description, config, created_at, updated_at FROM projects WHERE id = ?",
                           {id});
  if (!row) {
    if (row.error().Is(ErrorCode::kNoRows)) return Fail(fmt::format("项目不存在: {}", id), ErrorCode::kNotFound);
    return FailWrap("查询项目失败", row.error());
  }
  document::Project p;
  // The column numbers follow the order of the SELECT list above, so the two have to change
  // together.
  auto pid = row->Text(0), name = row->Text(1), description = row->Text(2), config = row->Text(3);
  auto created = row->TimeValue(4), updated = row->TimeValue(5);
  // Each entry is null for a column that was read and points at the error otherwise, so the first
  // failure in column order is the one returned. No result may be dereferenced before this loop
  // has passed.
  for (const common::Error* failed :
       {pid ? nullptr : &pid.error(), name ? nullptr : &name.error(), description ? nullptr : &description.error(),
        config ? nullptr : &config.error(), created ? nullptr : &created.error(),
        updated ? nullptr : &updated.error()}) {
    if (failed != nullptr) return FailWrap("查询项目失败", *failed);
  }
  auto decoded = DecodeProjectConfig(*config);
  if (!decoded) return FailWrap("反序列化项目配置失败", decoded.error());
  p.ID = std::move(*pid);
  p.Name = std::move(*name);
  p.Description = std::move(*description);
  p.CreateTime = *created;
  p.ModifyTime = *updated;
  p.Config = *decoded;
  return p;
}

Result<std::vector<document::ProjectInfo>> ProjectStore::List() {
  // The LEFT JOIN keeps projects without documents. For these d.id is NULL, which COUNT(d.id)
  // skips, giving 0; COUNT(*) would give 1.
  auto rows = db_->Query(
      "SELECT p.id, p.name, p.description, p.created_at, p.updated_at, COUNT(d.id) FROM projects p "
      "LEFT JOIN documents d ON d.project_id = p.id GROUP BY p.id ORDER BY p.updated_at DESC");
  if (!rows) return FailWrap("查询项目列表失败", rows.error());
  std::vector<document::ProjectInfo> out;
  for (const Row& row : rows->rows) {
    auto pid = row.Text(0), name = row.Text(1), description = row.Text(2);
    auto created = row.TimeValue(3), updated = row.TimeValue(4);
    auto count = row.Int(5);
    // A row that cannot be read is left out of the listing.
    if (!pid || !name || !description || !created || !updated || !count) continue;
    out.push_back(document::ProjectInfo{.ID = std::move(*pid),
                                        .Name = std::move(*name),
                                        .Description = std::move(*description),
                                        .CreateTime = *created,
                                        .ModifyTime = *updated,
                                        .DocCount = *count});
  }
  // An error that ended the reading early turns the whole call into a failure, so a shortened list
  // is not taken for a complete one.
  if (rows->err) return FailWrap("遍历项目列表失败", *rows->err);
  return out;
}

Status ProjectStore::Delete(const std::string& id) {
  // Tables that declare a cascading foreign key to projects follow this delete when foreign keys
  // are enforced. The reports table declares none, so its rows stay until
  // ReportStore::DeleteByProject removes them.
  auto r = db_->Exec("DELETE FROM projects WHERE id = ?", {id});
  if (!r) return FailWrap("删除项目失败", r.error());
  if (r->rows_affected == 0) return Fail(fmt::format("项目不存在: {}", id), ErrorCode::kNotFound);
  return {};
}

Result<bool> ProjectStore::Exists(const std::string& id) {
  // COUNT(*) yields a row even when nothing matches, so an absent project is the number 0 and an
  // error means that the query itself failed.
  auto row = db_->QueryRow("SELECT COUNT(*) FROM projects WHERE id = ?", {id});
  if (!row) return FailWrap("检查项目存在性失败", row.error());
  auto n = row->Int(0);
  if (!n) return FailWrap("检查项目存在性失败", n.error());
  return *n > 0;
}

Status ProjectStore::UpdateTime(const std::string& id) {
  // The affected row count is not looked at: an identifier without a row changes nothing and still
  // returns success, unlike Delete.
  if (auto r = db_->Exec("UPDATE projects SET updated_at = ? WHERE id = ?",
                         {clock_.Now().FormatRFC3339Nano(), id});
      !r) {
    return FailWrap("更新项目时间失败", r.error());
  }
  return {};
}

std::shared_ptr<ProjectStore> NewProjectStore(DBPtr db, common::Clock& clock) {
  return std::make_shared<ProjectStore>(std::move(db), clock);
}

}  // namespace veltrane::storage
