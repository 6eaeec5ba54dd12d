// A procurement under review: its documents, settings and folder in the data folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/time.h"
#include "document/model.h"

namespace veltrane::document {

struct ProjectConfig {
  bool TextCheckEnabled = true;
  bool ImageCheckEnabled = true;
  double SimilarityThreshold = 0.8;
  std::int64_t NgramSize = 3;
};

struct ProjectInfo {
  std::string ID;
  std::string Name;
  std::string Description;
  common::Time CreateTime;
  common::Time ModifyTime;
  std::int64_t DocCount = 0;
};

class Project {
 public:
  std::string ID;
  std::string Name;
  std::string Description;
  common::Time CreateTime;
  common::Time ModifyTime;
  std::vector<DocumentPtr> BiddingDocs;
  std::vector<DocumentPtr> TenderDocs;
  ProjectConfig Config;

  void SetBasePath(std::string folder) { basePath_ = std::move(folder); }
  const std::string& GetBasePath() const { return basePath_; }

  // basePath/ID; "" without a base path or with an identifier that is not a plain name.
  std::string GetProjectDir() const;
  std::string GetDocsDir() const;
  std::string GetTempDir() const;
  std::string GetIndexDir() const;
  std::string GetResultDir() const;
  std::string GetLogsDir() const;
  common::Status CreateProjectDirs() const;
  common::Status RemoveProjectDirs() const;

  // `now` becomes ModifyTime; the changes of the document lists take it too.
  void UpdateModifyTime(common::Time now);
  void AddBiddingDoc(const DocumentPtr& doc, common::Time now);
  void AddTenderDoc(const DocumentPtr& doc, common::Time now);
  bool RemoveBiddingDoc(const std::string& id, common::Time now);
  bool RemoveTenderDoc(const std::string& id, common::Time now);
  DocumentPtr GetBiddingDoc(const std::string& id) const;
  DocumentPtr GetTenderDoc(const std::string& id) const;
  std::vector<DocumentPtr> GetAllDocs() const;
  std::int64_t GetDocCount() const { return static_cast<std::int64_t>(BiddingDocs.size() + TenderDocs.size()); }
  std::int64_t GetBiddingDocCount() const { return static_cast<std::int64_t>(BiddingDocs.size()); }
  std::int64_t GetTenderDocCount() const { return static_cast<std::int64_t>(TenderDocs.size()); }

  common::Result<std::string> ToJSON() const;
  common::Status FromJSON(std::string_view json);
  common::Status SaveToFile(const std::string& path) const;
  ProjectInfo ToInfo() const;

 private:
  std::string basePath_;
};

// Both times are `now`.
Project NewProject(std::string id, std::string name, std::string description, common::Time now);

// True for an identifier that names exactly one folder below the data folder: not empty,
// not "." or "..", no "/", "\" or NUL.
bool IsPlainName(std::string_view name);

}  // namespace veltrane::document
