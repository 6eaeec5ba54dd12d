/*
 * Keeps three things in step for a project: its own record, its documents' records and its folder
 * under dataDir. Creation makes the folders before the record; deletion drops the document
 * records, then the project record, and only then the folder, so a failure part way leaves a
 * record that a later call can still find. Methods that take an identifier check its form before a
 * store or a path sees it. Failures come back as values, and the slow removal of a deleted folder
 * is handed to the background jobs.
 */
#include "service/project/project_service.h"

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "common/clock.h"
#include "common/file_util.h"
#include "common/filepath.h"
#include "common/hash.h"
#include "common/id.h"
#include "log/logger.h"
#include "service/background_jobs.h"
#include "service/process_scratch.h"
#include "service/project_layout.h"

namespace veltrane::service {

using common::Fail;
using common::FailWrap;
using common::Result;
using common::Status;

namespace {

using common::MsSince;

// Making the logger can bring the project's folder into being, so this is called only for a
// project being created or one already found in the store.
log::LoggerPtr ProjectLog(const std::string& id) { return log::GetProjectLogger(id)->WithCategory("PROJECT"); }

// For the callers that ask only Exists, which answers false without an error to pass on.
common::Error NotFound(const std::string& id) {
  return common::Error("项目不存在: " + id, common::ErrorCode::kNotFound);
}

// Moves a deleted project's folder into the process's scratch folder, so that a removal cut off
// by the close is finished by the next start's sweep instead of leaving part of the project in
// the data folder. Returns where the folder now is; where it cannot be moved (another file
// system), where it was.
std::string MoveOutOfTheWay(const std::string& folder, const std::string& dataDir, const std::string& id) {
  // Empty when no folder was claimed, or when it was claimed for another data folder; the
  // project's folder then stays where it is and is removed from there.
  const std::string scratch = ScratchFolderFor(dataDir);
  if (scratch.empty()) return folder;
  // The identifier in the name keeps several deleted projects apart inside the one scratch folder.
  const std::string moved = common::filepath::Join({scratch, "deleted_" + id});
  if (!common::Rename(folder, moved)) return folder;
  return moved;
}

}  // namespace

std::string NewProjectID() { return common::NewRecordId("proj"); }

bool IsProjectID(std::string_view id) { return common::IsRecordId(id, "proj"); }

Status CheckProjectID(const std::string& id) {
  if (IsProjectID(id)) return {};
  return Fail("无效的项目ID: " + id, common::ErrorCode::kInvalidArgument);
}

// The default remover captures the `env` parameter and not the service, because DeleteProject
// copies the remover into a job that may run after the service is gone. The env itself is held by
// reference, here and in clock_, so it must outlive both the service and its jobs.
ProjectService::ProjectService(std::shared_ptr<storage::ProjectStore> store_in,
                               std::shared_ptr<storage::DocumentStore> doc_store, std::string data_dir,
                               std::shared_ptr<BackgroundJobs> jobs_in, common::Env& env,
                               FolderRemover remove_folder)
    : store(std::move(store_in)),
      docStore(std::move(doc_store)),
      dataDir(std::move(data_dir)),
      jobs(std::move(jobs_in)),
      removeFolder(remove_folder ? std::move(remove_folder)
                                 : FolderRemover([&env](const std::string& folder) { return env.RemoveAll(folder); })),
      env_(env),
      clock_(env.clock()) {}

Result<document::Project> ProjectService::CreateProject(const CreateProjectRequest& req) {
  const common::Stopwatch t0;
  const std::string id = NewProjectID();
  auto L = ProjectLog(id);
  L->InfoWithFields("创建项目", {{"projectID", id}, {"name", req.Name}, {"description", req.Description}});
  document::Project project = document::NewProject(id, req.Name, req.Description, clock_.Now());
  project.SetBasePath(dataDir);
  if (auto s = project.CreateProjectDirs(); !s) {
    L->ErrorWithFields("创建项目目录失败", {{"projectID", id}, {"error", s.error()}});
    return FailWrap("创建项目目录失败", s.error());
  }
  // The record goes in last, so a project is listed only once its folders exist. The result of
  // undoing the folders is dropped, and the caller gets the insert's error.
  if (auto s = store->Insert(project); !s) {
    // A taken identifier's folders are the other project's.
    if (!s.error().Is(common::ErrorCode::kAlreadyExists)) (void)project.RemoveProjectDirs();
    L->ErrorWithFields("保存项目失败", {{"projectID", id}, {"error", s.error()}, {"duration_ms", MsSince(t0)}});
    return FailWrap("保存项目失败", s.error());
  }
  L->InfoWithFields("创建项目成功", {{"projectID", id}, {"name", req.Name}, {"duration_ms", MsSince(t0)}});
  return project;
}

Result<document::Project> ProjectService::GetProject(const std::string& id) {
  if (auto s = CheckProjectID(id); !s) return std::unexpected(s.error());
  auto project = store->Get(id);
  if (!project) return project;
  // The base path is taken from this service's dataDir after each load, so paths follow the data
  // folder in use now.
  project->SetBasePath(dataDir);
  // Documents are fetched by type in two queries. Either one failing fails the whole load, so a
  // caller never takes a half-filled project for one with no documents of that type.
  auto bidding = docStore->GetByProject(id, document::kDocTypeBidding);
  if (!bidding) return FailWrap("加载招标文件失败", bidding.error());
  auto tender = docStore->GetByProject(id, document::kDocTypeTender);
  if (!tender) return FailWrap("加载投标文件失败", tender.error());
  project->BiddingDocs = std::move(*bidding);
  project->TenderDocs = std::move(*tender);
  return project;
}

// Stamps the caller's own object before saving, so the new modify time stays in it even when the
// save fails.
Status ProjectService::SaveProject(document::Project& project) {
  if (auto s = CheckProjectID(project.ID); !s) return s;
  project.UpdateModifyTime(clock_.Now());
  return store->Save(project);
}

Status ProjectService::DeleteProject(const std::string& id) {
  const common::Stopwatch t0;
  if (auto s = CheckProjectID(id); !s) return s;
  // Looked up before the project's logger is made: its log folder would bring an unknown
  // project's folder into being.
  auto project = store->Get(id);
  if (!project) return std::unexpected(project.error());
  auto L = ProjectLog(id);
  L->InfoWithFields("删除项目开始", {{"projectID", id}});
  project->SetBasePath(dataDir);
  // Document records go before the project's. In the other order, a failure between the two would
  // leave document records that a repeated call could not reach, since it would stop at the lookup
  // above.
  if (auto s = docStore->DeleteByProject(id); !s) {
    L->ErrorWithFields("删除项目文档记录失败", {{"projectID", id}, {"error", s.error()}});
    return FailWrap("删除项目文档记录失败", s.error());
  }
  if (auto s = store->Delete(id); !s) {
    L->ErrorWithFields("删除项目记录失败", {{"projectID", id}, {"error", s.error()}});
    return s;
  }
  L->InfoWithFields("删除项目成功", {{"projectID", id}, {"duration_ms", MsSince(t0)}});
  // The log lies inside the folder about to go, so its logger is closed after the last line and
  // before the move.
  log::CloseProjectLogger(id);
  const std::string folder = project->GetProjectDir();
  if (folder.empty()) return {};
  // Standard output carries the command line's result, so the failure goes to standard error.
  jobs->Run([folder = MoveOutOfTheWay(folder, dataDir, id), remove = removeFolder] {
    // Runs on the job with its own copies of path and remover. The move was already done on the
    // caller's thread, while the lambda was being built, and a failed removal does not change what
    // DeleteProject returns.
    if (auto s = remove(folder); !s) std::fprintf(stderr, "清理项目目录失败: %s\n", s.error().message().c_str());
  });
  return {};
}

Result<std::vector<document::ProjectInfo>> ProjectService::ListProjects() { return store->List(); }

// Loads the stored record and replaces only its config and modify time, so the name and other
// fields keep their stored values.
Status ProjectService::UpdateProjectConfig(const std::string& id, const document::ProjectConfig& config) {
  if (auto s = CheckProjectID(id); !s) return s;
  auto project = store->Get(id);
  if (!project) return std::unexpected(project.error());
  project->Config = config;
  project->UpdateModifyTime(clock_.Now());
  return store->Save(*project);
}

// Asks for counts instead of loading the documents. Existence is checked first, so an unknown
// project gives kNotFound and not a set of counts; 2 bidding and 3 tender documents give a total
// of 5.
Result<ProjectStats> ProjectService::GetProjectStats(const std::string& id) {
  if (auto s = CheckProjectID(id); !s) return std::unexpected(s.error());
  auto exists = store->Exists(id);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::unexpected(NotFound(id));
  auto bidding = docStore->CountByProject(id, document::kDocTypeBidding);
  if (!bidding) return std::unexpected(bidding.error());
  auto tender = docStore->CountByProject(id, document::kDocTypeTender);
  if (!tender) return std::unexpected(tender.error());
  return ProjectStats{id, *bidding, *tender, *bidding + *tender};
}

// Confirms the record exists but does not look at the disk, so the path may name a folder that is
// missing.
Result<std::string> ProjectService::GetProjectDir(const std::string& id) {
  if (auto s = CheckProjectID(id); !s) return std::unexpected(s.error());
  auto exists = store->Exists(id);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::unexpected(NotFound(id));
  return ProjectDir(dataDir, id);
}

}  // namespace veltrane::service
