// The project group: create, list, show, rename, close, delete and count projects.
#include <fmt/format.h>

#include "cli/cli_app.h"
#include "cli/flag_set.h"
#include "common/tabwriter.h"
#include "log/logger.h"
#include "service/project/project_texts.h"

namespace veltrane::cli {
namespace {

log::LoggerPtr CliLog() { return log::GetLogger()->WithCategory("CLI"); }

JsonValue ConfigJson(const document::ProjectConfig& c) {
  return JsonValue::Object{{"textCheckEnabled", c.TextCheckEnabled},
                           {"imageCheckEnabled", c.ImageCheckEnabled},
                           {"similarityThreshold", c.SimilarityThreshold},
                           {"ngramSize", c.NgramSize}};
}

// Returns the bare Object and not a JsonValue, so that projectOpen can still add its counts before
// the value is wrapped for output.
JsonValue::Object ProjectJson(const document::Project& p) {
  return JsonValue::Object{{"id", p.ID},
                           {"name", p.Name},
                           {"description", p.Description},
                           {"createTime", p.CreateTime.FormatDateTime()},
                           {"modifyTime", p.ModifyTime.FormatDateTime()},
                           {"config", ConfigJson(p.Config)}};
}

// The list form of a project: it carries the document count where ProjectJson has the
// configuration.
JsonValue ProjectInfoJson(const document::ProjectInfo& p) {
  return JsonValue::Object{{"id", p.ID},
                           {"name", p.Name},
                           {"description", p.Description},
                           {"createTime", p.CreateTime.FormatDateTime()},
                           {"modifyTime", p.ModifyTime.FormatDateTime()},
                           {"docCount", p.DocCount}};
}

// Shared by the commands that need an ID. They test for an empty one before CheckProjectID, so a
// forgotten option is answered with the name of the option to use.
constexpr const char* kMissingID = "项目ID不能为空，请使用 --id 参数";

}  // namespace

// Sets the pattern the other commands here follow: parse, check the input, call the service,
// print. Parse and check errors are returned as they are, while a service failure is wrapped with
// a text naming the step that failed.
common::Status CLIApp::projectCreate(const std::vector<std::string>& args) {
  FlagSet fs("project create");
  std::string* name = fs.String("name", "", "项目名称（必填）");
  std::string* desc = fs.String("desc", "", "项目描述");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  if (name->empty()) return common::Fail("项目名称不能为空，请使用 --name 参数");
  // Runs ahead of the log line and the service call, so refused texts reach neither.
  if (auto valid = service::CheckProjectTexts(*name, *desc); !valid) return valid;

  CliLog()->Infof("创建项目: name={}, desc={}", *name, *desc);
  auto project = projectService_->CreateProject(
      service::CreateProjectRequest{.Name = *name, .Description = *desc});
  if (!project) return common::FailWrap("创建项目失败", project.error());
  CliLog()->Infof("项目创建成功: id={}", project->ID);
  return output(ProjectJson(*project));
}

common::Status CLIApp::projectList(const std::vector<std::string>& args) {
  FlagSet fs("project list");
  // No option is defined, but parsing still has to run: it is what refuses stray words and unknown
  // options.
  if (auto parsed = fs.Parse(args); !parsed) return parsed;

  CliLog()->Info("查询项目列表");
  auto projects = projectService_->ListProjects();
  if (!projects) return common::FailWrap("查询项目列表失败", projects.error());
  CliLog()->Infof("查询到 {} 个项目", projects->size());

  if (tableOutput()) {
    common::TabWriter table;
    table.Write("ID\t名称\t描述\t文档数\t创建时间\n");
    table.Write("--\t----\t----\t------\t--------\n");
    for (const document::ProjectInfo& p : *projects) {
      // The first 16 characters drop the seconds: "2024-05-06 07:08:09" is shown as "2024-05-06
      // 07:08". A shorter text would be taken whole, since substr only throws when the start lies
      // past the end.
      table.Row({p.ID, p.Name, p.Description, std::to_string(p.DocCount), p.CreateTime.FormatDateTime().substr(0, 16)});
    }
    return WriteStdout(table.Flush());
  }
  JsonValue::Array list;
  // An empty result skips the loop and prints as [], not null, because the value is built from an
  // Array.
  list.reserve(projects->size());
  for (const document::ProjectInfo& p : *projects) list.push_back(ProjectInfoJson(p));
  return output(std::move(list));
}

common::Status CLIApp::projectOpen(const std::vector<std::string>& args) {
  FlagSet fs("project open");
  std::string* id = fs.String("id", "", "项目ID（必填）");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  if (id->empty()) return common::Fail(kMissingID);
  if (auto valid = service::CheckProjectID(*id); !valid) return valid;

  CliLog()->Infof("打开项目: id={}", *id);
  auto project = projectService_->GetProject(*id);
  if (!project) return common::FailWrap("打开项目失败", project.error());
  JsonValue::Object object = ProjectJson(*project);
  // Neither key is among those of ProjectJson. That matters because emplace would silently keep an
  // existing entry.
  object.emplace("biddingDocCount", project->GetBiddingDocCount());
  object.emplace("tenderDocCount", project->GetTenderDocCount());
  return output(std::move(object));
}

// Works by read, change and write: the stored project is loaded, the given texts are laid over it,
// and the whole object is saved. Fields without an option here, such as the configuration, go back
// as they were loaded. With neither text given, the project is still saved.
common::Status CLIApp::projectSave(const std::vector<std::string>& args) {
  FlagSet fs("project save");
  std::string* id = fs.String("id", "", "项目ID（必填）");
  std::string* name = fs.String("name", "", "项目名称");
  std::string* desc = fs.String("desc", "", "项目描述");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  if (id->empty()) return common::Fail(kMissingID);
  if (auto valid = service::CheckProjectID(*id); !valid) return valid;

  CliLog()->Infof("保存项目: id={}", *id);
  auto project = projectService_->GetProject(*id);
  if (!project) return common::FailWrap("获取项目失败", project.error());
  // An empty value leaves the field as it is, so a description cannot be cleared here.
  if (!name->empty()) project->Name = *name;
  if (!desc->empty()) project->Description = *desc;
  // Checks the merged texts, not just the typed ones: with only --name given, the stored
  // description is tested as well, and a text that fails stops the save. It must therefore come
  // after both assignments.
  if (auto valid = service::CheckProjectTexts(project->Name, project->Description); !valid) return valid;
  if (auto saved = projectService_->SaveProject(*project); !saved)
    return common::FailWrap("保存项目失败", saved.error());
  CliLog()->Info("项目保存成功");
  return output(SuccessObject(fmt::format("项目 {} 已保存", *id)));
}

// Succeeds for any non-empty ID. The form of the ID is not checked either, so the success message
// does not show that such a project exists.
common::Status CLIApp::projectClose(const std::vector<std::string>& args) {
  FlagSet fs("project close");
  std::string* id = fs.String("id", "", "项目ID（必填）");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  if (id->empty()) return common::Fail(kMissingID);

  // A process holds no session to release: nothing is looked up.
  CliLog()->Infof("关闭项目: id={}", *id);
  return output(SuccessObject(fmt::format("项目 {} 已关闭", *id)));
}

common::Status CLIApp::projectDelete(const std::vector<std::string>& args) {
  FlagSet fs("project delete");
  std::string* id = fs.String("id", "", "项目ID（必填）");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  if (id->empty()) return common::Fail(kMissingID);
  // The ID is checked before it is logged or handed to the service for deletion.
  if (auto valid = service::CheckProjectID(*id); !valid) return valid;

  CliLog()->Infof("删除项目: id={}", *id);
  // The folder goes on a background job; cleanup() waits for it before the process ends.
  if (auto deleted = projectService_->DeleteProject(*id); !deleted) {
    return common::FailWrap("删除项目失败", deleted.error());
  }
  CliLog()->Info("项目删除成功");
  // Reports that the service accepted the deletion; the background job may still be removing the
  // folder when this is printed.
  return output(SuccessObject(fmt::format("项目 {} 已删除", *id)));
}

common::Status CLIApp::projectStats(const std::vector<std::string>& args) {
  FlagSet fs("project stats");
  std::string* id = fs.String("id", "", "项目ID（必填）");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  if (id->empty()) return common::Fail(kMissingID);
  if (auto valid = service::CheckProjectID(*id); !valid) return valid;

  CliLog()->Infof("查询项目统计: id={}", *id);
  auto stats = projectService_->GetProjectStats(*id);
  if (!stats) return common::FailWrap("查询项目统计失败", stats.error());
  // All the figures are taken from the service as they are; the total is not added up here from
  // the other two.
  return output(JsonValue::Object{{"biddingDocCount", stats->BiddingDocCount},
                                  {"projectId", stats->ProjectID},
                                  {"tenderDocCount", stats->TenderDocCount},
                                  {"totalDocCount", stats->TotalDocCount}});
}

}  // namespace veltrane::cli
