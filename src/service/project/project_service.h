// Projects: creation with a fresh identifier and folder, loading with their documents,
// listing, counts, and deletion with the folder removed in the background.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/env.h"
#include "common/error.h"
#include "document/project.h"
#include "service/background_jobs.h"
#include "storage/stores.h"

namespace veltrane::service {

struct CreateProjectRequest {
  std::string Name;
  std::string Description;
};

struct ProjectStats {
  std::string ProjectID;
  std::int64_t BiddingDocCount = 0;
  std::int64_t TenderDocCount = 0;
  std::int64_t TotalDocCount = 0;
};

class ProjectService {
 public:
  using FolderRemover = std::function<common::Status(const std::string& folder)>;

  // Deleted projects' folders are removed on `jobs`, by `removeFolder` (the env's RemoveAll when
  // unset; tests slow it down); the folders are made through `env`, and creation and changes are
  // stamped by its clock.
  ProjectService(std::shared_ptr<storage::ProjectStore> store, std::shared_ptr<storage::DocumentStore> docStore,
                 std::string dataDir, std::shared_ptr<BackgroundJobs> jobs, common::Env& env,
                 FolderRemover removeFolder = nullptr);

  common::Result<document::Project> CreateProject(const CreateProjectRequest& req);
  common::Result<document::Project> GetProject(const std::string& id);
  common::Status SaveProject(document::Project& project);
  // Returns once the records are gone and the folder, where it can be moved, has left the data
  // folder; it is removed on a background job that the program drains before it exits (the
  // service's BackgroundJobs).
  common::Status DeleteProject(const std::string& id);
  common::Result<std::vector<document::ProjectInfo>> ListProjects();
  common::Status UpdateProjectConfig(const std::string& id, const document::ProjectConfig& config);
  common::Result<ProjectStats> GetProjectStats(const std::string& id);
  common::Result<std::string> GetProjectDir(const std::string& id);

 private:
  std::shared_ptr<storage::ProjectStore> store;
  std::shared_ptr<storage::DocumentStore> docStore;
  std::string dataDir;
  std::shared_ptr<BackgroundJobs> jobs;
  const FolderRemover removeFolder;
  common::Env& env_;
  common::Clock& clock_;
};

// "proj_<Unix ns>_<12 hex>": six random bytes read before the clock; "proj_<Unix ns>" when
// the random source fails.
std::string NewProjectID();
// Whether `id` has one of the forms NewProjectID makes. A project's identifier names its
// folder inside the data folder, so nothing else may reach a path.
bool IsProjectID(std::string_view id);
// "无效的项目ID: <id>" (kInvalidArgument) for an identifier IsProjectID refuses.
common::Status CheckProjectID(const std::string& id);

}  // namespace veltrane::service
