// The three stores over the shared database: projects, documents and the report index. Each
// call is one statement with bound values (a project save is one transaction); the stores
// keep no state beyond the handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "document/model.h"
#include "document/project.h"
#include "storage/db.h"

namespace veltrane::storage {

struct RawMetadata {
  std::int64_t WordCount = 0;
  std::int64_t PageCount = 0;
  std::int64_t ImageCount = 0;
  std::string JSON;  // the stored text, unchanged
};

class DocumentStore {
 public:
  // New records are stamped by `clock`.
  DocumentStore(DBPtr db, common::Clock& clock)
      : db_(std::move(db)), clock_(clock) {}

  // Inserts a new record. Fails with "项目不存在: <id>" (kNotFound) when the project is not
  // there, and with kAlreadyExists when another record holds the identifier, which is left as
  // it is: a stored record changes only through Update.
  common::Status Save(const document::Document& doc, const std::string& project_id);
  // Save for a record that must already be there: a record removed meanwhile, by this process
  // or another one, stays removed ("文档不存在: <id>", kNotFound).
  common::Status Update(const document::Document& doc);
  // Newest first; an empty or unset type means every type. The text form takes the stored word
  // as a caller was handed it; a word no document has lists nothing.
  common::Result<std::vector<document::DocumentPtr>> GetByProject(const std::string& project_id,
                                                                  const std::string& doc_type);
  common::Result<std::vector<document::DocumentPtr>> GetByProject(const std::string& project_id,
                                                                  document::DocType doc_type);
  common::Result<document::DocumentPtr> GetByID(const std::string& id);
  common::Status UpdateStatus(const std::string& id, document::ParseStatus status, const std::string& error_msg);
  common::Status UpdateParsePhase(const std::string& id, const std::string& phase);
  // Every record still "pending" or "parsing" becomes "error" with `error_msg` and no phase;
  // returns how many changed. For records whose parse can no longer finish.
  common::Result<std::int64_t> MarkUnfinishedAsError(const std::string& error_msg);
  // The identifiers of every record still "pending" or "parsing".
  common::Result<std::vector<std::string>> UnfinishedIDs();
  common::Result<std::string> GetProjectID(const std::string& id);
  common::Status Delete(const std::string& id);
  common::Status DeleteByProject(const std::string& project_id);
  common::Result<RawMetadata> GetRawMetadataByID(const std::string& id);
  common::Result<bool> Exists(const std::string& id);
  // Whether the project a record would join is there.
  common::Result<bool> ProjectExists(const std::string& project_id);
  common::Result<std::int64_t> CountByProject(const std::string& project_id, const std::string& doc_type);
  common::Result<std::int64_t> CountByProject(const std::string& project_id, document::DocType doc_type);

 private:
  DBPtr db_;
  common::Clock& clock_;
};

class ProjectStore {
 public:
  // UpdateTime stamps by `clock`.
  ProjectStore(DBPtr db, common::Clock& clock)
      : db_(std::move(db)), clock_(clock) {}

  // Inserts a new project; kAlreadyExists when another holds the identifier, which is left as
  // it is.
  common::Status Insert(const document::Project& project);
  // Inserts, or updates name, description, config and updated_at, in one transaction.
  common::Status Save(const document::Project& project);
  // Empty document lists and no base path; the project service fills them.
  common::Result<document::Project> Get(const std::string& id);
  // Most recently updated first, with each project's number of documents.
  common::Result<std::vector<document::ProjectInfo>> List();
  common::Status Delete(const std::string& id);
  common::Result<bool> Exists(const std::string& id);
  common::Status UpdateTime(const std::string& id);

 private:
  DBPtr db_;
  common::Clock& clock_;
};

struct ReportRecord {
  std::string Key;
  std::string FilePath;
  std::string TaskID;
  std::string ProjectID;
  std::string Format;
};

class ReportStore {
 public:
  explicit ReportStore(DBPtr db) : db_(std::move(db)) {}

  // Creates the reports table when it is missing; every operation runs it first.
  common::Status EnsureTable();
  common::Status Save(const ReportRecord& record);
  // The file path, or "" without an error when the key has no row.
  common::Result<std::string> Get(const std::string& key);
  common::Status DeleteByKey(const std::string& key);
  common::Status DeleteByPath(const std::string& path);
  common::Status DeleteByProject(const std::string& project_id);

 private:
  DBPtr db_;
};

std::shared_ptr<ProjectStore> NewProjectStore(DBPtr db, common::Clock& clock);
std::shared_ptr<DocumentStore> NewDocumentStore(DBPtr db, common::Clock& clock);
std::shared_ptr<ReportStore> NewReportStore(DBPtr db);

}  // namespace veltrane::storage
