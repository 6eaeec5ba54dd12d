// The project face: listing, creating, opening, saving, closing and deleting projects, the
// native dialogs, and opening a file or the report folder with the system's program.

#include <chrono>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "app/face_methods.h"
#include "app/local_html.h"
#include "app/openable_files.h"
#include "app/records.gen.h"
#include "common/clock.h"
#include "common/file_util.h"
#include "common/filepath.h"
#include "service/project/project_texts.h"
#include "service/project_layout.h"

namespace veltrane::app {
namespace {

using common::JsonWriter;
using common::Status;

using wire::ProjectConfigDTO;
using wire::ProjectDTO;

std::string LocalDateTime(const common::Time& t) { return t.Local().FormatDateTime(); }

// The config is filled by position, so its values must follow the field order of ProjectConfigDTO.
// The first two are both switches, and swapping them would still compile.
ProjectDTO convertProjectToDTO(const document::Project& p) {
  return ProjectDTO{.id = p.ID,
                    .name = p.Name,
                    .description = p.Description,
                    .config = {p.Config.TextCheckEnabled, p.Config.ImageCheckEnabled, p.Config.SimilarityThreshold,
                               p.Config.NgramSize},
                    .createTime = LocalDateTime(p.CreateTime),
                    .modifyTime = LocalDateTime(p.ModifyTime)};
}

document::Project convertDTOToProject(const ProjectDTO& d) {
  // Bound field by field, so that a field added to the records manifest fails here until it is mapped.
  const auto& [id, name, description, config, createTime, modifyTime] = d;
  const auto& [textCheckEnabled, imageCheckEnabled, similarityThreshold, ngramSize] = config;
  document::Project p;
  p.ID = id;
  p.Name = name;
  p.Description = description;
  p.Config = {textCheckEnabled, imageCheckEnabled, similarityThreshold, ngramSize};
  // A time that is not in the expected form becomes the zero time; it does not make the conversion
  // fail.
  p.CreateTime = ParseDateTimeOrZero(createTime);
  p.ModifyTime = ParseDateTimeOrZero(modifyTime);
  return p;
}

using common::MsSince;

log::LoggerPtr ProjectLog(const App& app) { return app.logger()->WithCategory("PROJECT"); }

// The page's path goes to the shell as it is; the shell hands it on as a file URI.
Status openPathWithSystem(const App& app, const std::string& path) {
  // The shell pointer is null while there is no window, and this check keeps that from being
  // dereferenced.
  if (app.ctx == nullptr) return common::Fail("无法打开: 窗口未就绪");
  if (auto s = app.ctx->OpenWithSystem(path); !s) return common::Fail("无法打开: " + s.error().message());
  return {};
}

// The report folders (the open project's and the global one) and the open project's documents.
OpenableFiles openableFiles(const App& app) {
  // The id is copied once under the lock, so folders and documents below belong to the same
  // project even if another call switches it meanwhile.
  std::string projectID;
  {
    std::shared_lock lock(app.stateMu);
    projectID = app.currentProjectID;
  }
  OpenableFiles allowed;
  // The services may be absent. Their part of the list is then left out, which narrows what may be
  // opened.
  if (app.reportService) {
    // The empty id asks for the global report folder. Should a folder come back empty,
    // CheckOpenable passes over it.
    allowed.folders.push_back(app.reportService->GetReportDir(""));
    if (!projectID.empty()) allowed.folders.push_back(app.reportService->GetReportDir(projectID));
  }
  if (!projectID.empty() && app.docService) {
    // If the documents cannot be read, the list simply lacks them, so opening one is refused
    // instead of allowed.
    if (auto docs = app.docService->GetDocuments(projectID, std::string()); docs) {
      for (const auto& d : *docs) allowed.files.push_back(d->Path);
    }
  }
  return allowed;
}

Status NeedShell(const App& app) {
  if (app.ctx == nullptr) return common::Fail("窗口未就绪");
  return {};
}

void RegisterProjectRecords(MethodRegistry& r, App& app) {
  r.Add("ListProjects", 0, [&app](const Args&, JsonWriter& w) -> Status {
    auto list = app.projectService->ListProjects();
    if (!list) return std::unexpected(list.error());
    // Writing nothing makes the registry answer null, so the page has to expect null here and not
    // an empty array.
    if (list->empty()) return {};  // null
    w.BeginArray();
    for (const auto& p : *list) {
      WriteJson(w, wire::ProjectInfoDTO{.id = p.ID,
                                        .name = p.Name,
                                        .description = p.Description,
                                        .createTime = LocalDateTime(p.CreateTime),
                                        .modifyTime = LocalDateTime(p.ModifyTime),
                                        .docCount = p.DocCount});
    }
    w.EndArray();
    return {};
  });

  r.Add("CreateProject", 2, [&app](const Args& a, JsonWriter& w) -> Status {
    auto name = a.String(0);
    if (!name) return std::unexpected(name.error());
    auto description = a.String(1);
    if (!description) return std::unexpected(description.error());
    // Both texts are checked before the service or the log sees them, so a refused name creates
    // nothing.
    if (auto s = service::CheckProjectTexts(*name, *description); !s) return s;
    const common::Stopwatch start;
    auto log = ProjectLog(app);
    log->InfoWithFields("创建项目开始", {{"name", *name}, {"description", *description}});
    // Creating does not open: the current project, the results cache and the served folder stay as
    // they are until OpenProject is called.
    auto project = app.projectService->CreateProject({.Name = *name, .Description = *description});
    if (!project) {
      log->ErrorWithFields("创建项目失败",
                           {{"name", *name}, {"error", project.error()}, {"duration_ms", MsSince(start)}});
      return std::unexpected(project.error());
    }
    log->InfoWithFields("创建项目成功", {{"projectID", project->ID}, {"name", *name}, {"duration_ms", MsSince(start)}});
    WriteJson(w, convertProjectToDTO(*project));
    return {};
  });

  r.Add("OpenProject", 1, [&app](const Args& a, JsonWriter& w) -> Status {
    auto id = a.String(0);
    if (!id) return std::unexpected(id.error());
    const common::Stopwatch start;
    auto log = ProjectLog(app);
    log->InfoWithFields("打开项目开始", {{"projectID", *id}});
    // The project is loaded before any shared state changes, so a failed open leaves the previous
    // project open.
    auto project = app.projectService->GetProject(*id);
    if (!project) {
      log->ErrorWithFields("打开项目失败",
                           {{"projectID", *id}, {"error", project.error()}, {"duration_ms", MsSince(start)}});
      return std::unexpected(project.error());
    }
    {
      // The exclusive lock joins both changes: a reader holding the shared lock cannot see the new
      // id before the old project's results are dropped. Opening the same project again keeps the
      // cache.
      std::unique_lock lock(app.stateMu);
      if (app.currentProjectID != *id) app.resultsCache->Clear();
      app.currentProjectID = *id;
    }
    if (auto dir = app.projectService->GetProjectDir(*id)) {
      // From here on, addresses under "/local-html/" are answered from this project's preview
      // folder.
      app.htmlServeState->SetDir(service::PreviewDir(*dir));
    }
    log->InfoWithFields("打开项目成功", {{"projectID", *id},
                                         {"name", project->Name},
                                         {"biddingDocCnt", project->BiddingDocs.size()},
                                         {"tenderDocCnt", project->TenderDocs.size()},
                                         {"duration_ms", MsSince(start)}});
    WriteJson(w, convertProjectToDTO(*project));
    return {};
  });

  r.Add("SaveProject", 1, [&app](const Args& a, JsonWriter&) -> Status {
    ProjectDTO dto;
    if (auto s = wire::Decode(a.at(0), dto); !s) return s;
    // The same check as in CreateProject, so a rename is held to the same rules as a new name.
    if (auto s = service::CheckProjectTexts(dto.name, dto.description); !s) return s;
    const common::Stopwatch start;
    auto log = ProjectLog(app);
    log->InfoWithFields("保存项目开始", {{"projectID", dto.id}, {"name", dto.name}});
    document::Project project = convertDTOToProject(dto);
    if (auto s = app.projectService->SaveProject(project); !s) {
      log->ErrorWithFields("保存项目失败", {{"projectID", dto.id}, {"error", s.error()}, {"duration_ms", MsSince(start)}});
      return s;
    }
    log->InfoWithFields("保存项目成功", {{"projectID", dto.id}, {"duration_ms", MsSince(start)}});
    return {};
  });

  r.Add("CloseProject", 1, [&app](const Args& a, JsonWriter&) -> Status {
    auto id = a.String(0);
    if (!id) return std::unexpected(id.error());
    ProjectLog(app)->InfoWithFields("关闭项目", {{"projectID", *id}});
    {
      // Only the id needs this lock; the served folder has a mutex of its own. The id sent by the
      // page goes to the log, and whichever project is open gets closed.
      std::unique_lock lock(app.stateMu);
      app.currentProjectID.clear();
    }
    app.resultsCache->Clear();
    // The empty folder means that no project's pages are served.
    app.htmlServeState->SetDir("");
    return {};
  });

  r.Add("DeleteProject", 1, [&app](const Args& a, JsonWriter&) -> Status {
    auto id = a.String(0);
    if (!id) return std::unexpected(id.error());
    const common::Stopwatch start;
    auto log = ProjectLog(app);
    log->InfoWithFields("删除项目开始", {{"projectID", *id}});
    // The project goes first. If that fails, the handler returns here with the reports and the
    // cache untouched.
    if (auto s = app.projectService->DeleteProject(*id); !s) {
      log->ErrorWithFields("删除项目失败", {{"projectID", *id}, {"error", s.error()}, {"duration_ms", MsSince(start)}});
      return s;
    }
    if (app.reportService) app.reportService->DeleteByProject(*id);
    // The whole cache is dropped, whichever project was deleted. The current id is not changed
    // here; OpenProjectID notices a deleted project through OpenProjectStillThere.
    app.resultsCache->Clear();
    log->InfoWithFields("删除项目成功", {{"projectID", *id}, {"duration_ms", MsSince(start)}});
    return {};
  });
}

void RegisterDesktopServices(MethodRegistry& r, App& app) {
  r.Add("OpenFileDialog", 1, [&app](const Args& a, JsonWriter& w) -> Status {
    // The members are moved out by name below, so a new one would go unnoticed; the counts do here
    // what the structured bindings do in convertDTOToProject.
    static_assert(wire::kOpenFileDialogOptionsFields == 3 && wire::kFileFilterFields == 2,
                  "a field added to the records manifest is read here");
    wire::OpenFileDialogOptions dto;
    if (auto s = wire::Decode(a.at(0), dto); !s) return s;
    OpenDialogOptions options{.title = std::move(dto.title), .filters = {}, .allow_multiple = dto.allowMultiple};
    for (auto& f : dto.filters) {
      options.filters.push_back({.display_name = std::move(f.displayName), .pattern = std::move(f.pattern)});
    }
    // Asked after decoding, so a malformed argument is reported as such even when there is no
    // window.
    if (auto s = NeedShell(app); !s) return s;
    auto chosen = app.ctx->OpenFiles(options);
    if (!chosen) return common::Fail(chosen.error());
    // A single-file dialog answers with at most one path, whatever the shell gave back.
    if (!options.allow_multiple && chosen->size() > 1) chosen->resize(1);
    // No chosen file gives an empty array, unlike ListProjects, which answers null when it has
    // nothing.
    w.BeginArray();
    for (const auto& p : *chosen) w.String(p);
    w.EndArray();
    return {};
  });

  r.Add("SelectDirectoryDialog", 1, [&app](const Args& a, JsonWriter& w) -> Status {
    wire::SelectDirectoryDialogOptions dto;
    if (auto s = wire::Decode(a.at(0), dto); !s) return s;
    if (auto s = NeedShell(app); !s) return s;
    auto chosen = app.ctx->SelectFolder(dto.title);
    if (!chosen) return common::Fail(chosen.error());
    w.String(*chosen);
    return {};
  });

  r.Add("OpenFileInBrowser", 1, [&app](const Args& a, JsonWriter&) -> Status {
    auto path = a.String(0);
    if (!path) return std::unexpected(path.error());
    if (path->empty()) return common::Fail("文件路径不能为空");
    // The allowed list is gathered afresh for this call, so it follows the project that is open
    // now and its present documents.
    auto openable = CheckOpenable(*path, openableFiles(app));
    if (!openable) {
      ProjectLog(app)->WarnWithFields("拒绝打开文件", {{"path", *path}, {"error", openable.error()}});
      return std::unexpected(openable.error());
    }
    // The resolved path is passed on, not the page's spelling, which may lead through a link: what
    // opens is the path that was judged.
    return openPathWithSystem(app, *openable);
  });

  r.Add("OpenReportDir", 0, [&app](const Args&, JsonWriter&) -> Status {
    std::string projectID;
    {
      std::shared_lock lock(app.stateMu);
      projectID = app.currentProjectID;
    }
    // With no project open the id is empty, which selects the global report folder. A missing
    // report service ends in the "empty directory" failure below.
    const std::string dir = app.reportService ? app.reportService->GetReportDir(projectID) : std::string();
    if (dir.empty()) return common::Fail("报告输出目录为空");
    // Only a folder known to be missing is refused here. After another Stat failure the opener
    // still gets its try and reports its own error.
    if (auto st = common::Stat(dir); !st && st.error().code() == common::ErrorCode::kNotFound)
      return common::Fail("报告输出目录不存在: " + dir);
    return openPathWithSystem(app, dir);
  });
}

}  // namespace

// Gives the id to methods that need an open project, and fails both when none is open and when the
// open one has since been deleted. The check runs after the lock is released, so it works on a
// copy of the id.
common::Result<std::string> OpenProjectID(const App& app) {
  std::string id;
  {
    std::shared_lock lock(app.stateMu);
    id = app.currentProjectID;
  }
  if (id.empty()) return common::Fail("未打开项目");
  if (auto s = OpenProjectStillThere(app, id); !s) return std::unexpected(s.error());
  return id;
}

common::Status OpenProjectStillThere(const App& app, const std::string& projectID) {
  // Another window or the command line may have deleted it since it was opened.
  auto dir = app.projectService->GetProjectDir(projectID);
  // Only "not found" counts as deleted. Another failure passes as still there, so that a passing
  // read problem does not make the project look gone.
  if (!dir && dir.error().code() == common::ErrorCode::kNotFound) return std::unexpected(dir.error());
  return {};
}

common::Time ParseDateTimeOrZero(std::string_view text) {
  // Exactly "dddd-dd-dd dd:dd:dd"; the stored-time reader would also take fractions and a "T".
  constexpr std::string_view kForm = "0000-00-00 00:00:00";
  // The equal length also keeps text[i] within bounds in the loop.
  if (text.size() != kForm.size()) return {};
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // A '0' in the form stands for any digit; other characters must match exactly. "2024-01-02
    // 03:04:05" passes, while "2024-01-02T03:04:05" has the right length but fails at index 10,
    // where the form has a space.
    if (kForm[i] == '0' ? !digit : text[i] != kForm[i]) return {};
  }
  auto t = common::ParseSQLiteTime(text);
  // The loop checks only the shape, so the parser may still refuse the text; that too gives the
  // zero time.
  return t ? *t : common::Time{};
}

// The handlers hold app by reference, so it has to outlive the registry they are added to.
void RegisterProjectMethods(MethodRegistry& registry, App& app) {
  RegisterProjectRecords(registry, app);
  RegisterDesktopServices(registry, app);
}

}  // namespace veltrane::app
