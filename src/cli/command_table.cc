// The command table: six groups and the leaf "help".
#include "cli/cli_app.h"

namespace veltrane::cli {
// Assigning the whole list, instead of appending to it, means that a second call rebuilds the
// table and does not double it. The lambdas here and in the group builders capture this as a bare
// pointer, so the CLIApp has to outlive the table, and a copy of it made after registration would
// carry handlers that still call into the old object.
void CLIApp::registerCommands() {
  commands_ = {projectCommands(), documentCommands(), checkCommands(),
               reportCommands(),  systemCommands(),   logCommands()};
  // The lambda leaves its argument list unread, so words after help change nothing in what is
  // printed, and the default Status it returns is the success value the other handlers use too.
  commands_.push_back(
      LeafCommand("help", "显示帮助信息", "veltrane help", [this](const std::vector<std::string>&) {
        printHelp();
        return common::Status{};
      }));
}

// The group has a null Run and a filled Subcommands list: it executes nothing of its own, and the
// work sits in the leaves. Each leaf's lambda passes its arguments unchanged to one CLIApp method
// and returns that method's Status. A new subcommand needs an entry here and a method with the
// same signature.
Command CLIApp::projectCommands() {
  using Args = std::vector<std::string>;
  const std::string g = "project";
  // Fields set by name must follow the order of their declaration in Command, or the code does not
  // compile.
  return Command{
      .Name = g,
      .ShortDesc = "项目管理",
      .LongDesc = "项目的创建、查询、修改、删除等操作",
      .Usage = "veltrane project <subcommand> [flags]",
      .Run = nullptr,
      .Subcommands = {
          LeafCommand("create", "创建项目", "veltrane project create --name <名称> [--desc <描述>]",
                      [this](const Args& a) { return projectCreate(a); }),
          LeafCommand("list", "列出所有项目", "veltrane project list",
                      [this](const Args& a) { return projectList(a); }),
          LeafCommand("open", "打开/查看项目详情", "veltrane project open --id <项目ID>",
                      [this](const Args& a) { return projectOpen(a); }),
          LeafCommand("save", "保存项目配置",
                      "veltrane project save --id <项目ID> [--name <名称>] [--desc <描述>]",
                      [this](const Args& a) { return projectSave(a); }),
          LeafCommand("close", "关闭项目（释放当前会话）", "veltrane project close --id <项目ID>",
                      [this](const Args& a) { return projectClose(a); }),
          LeafCommand("delete", "删除项目", "veltrane project delete --id <项目ID>",
                      [this](const Args& a) { return projectDelete(a); }),
          LeafCommand("stats", "查看项目统计信息", "veltrane project stats --id <项目ID>",
                      [this](const Args& a) { return projectStats(a); }),
      }};
}

// The usage lines are plain text, and nothing ties them to the options the handlers define in
// their FlagSet, so renaming an option means changing both. The handlers also give FlagSet the
// command words by hand, such as "document load-tender", and that text heads the option list
// printed on a mistake, so a renamed leaf touches it as well.
Command CLIApp::documentCommands() {
  using Args = std::vector<std::string>;
  const std::string g = "document";
  // load-bidding takes one file in --path, load-tender a comma-separated list in --paths. FlagSet
  // does not complete shortened names, so --path is refused for load-tender.
  return Command{
      .Name = g,
      .ShortDesc = "文档管理",
      .LongDesc = "文档的导入、查询、删除等操作",
      .Usage = "veltrane document <subcommand> [flags]",
      .Run = nullptr,
      .Subcommands = {
          LeafCommand("load-bidding", "导入招标文件",
                      "veltrane document load-bidding --project <项目ID> --path <文件路径>",
                      [this](const Args& a) { return documentLoadBidding(a); }),
          LeafCommand(
              "load-tender", "导入投标文件",
              "veltrane document load-tender --project <项目ID> --paths <文件路径1,文件路径2>",
              [this](const Args& a) { return documentLoadTender(a); }),
          LeafCommand("load-archive", "导入投标压缩包",
                      "veltrane document load-archive --project <项目ID> --path <压缩包路径>",
                      [this](const Args& a) { return documentLoadArchive(a); }),
          LeafCommand("list", "获取文档列表",
                      "veltrane document list --project <项目ID> [--type <文档类型>]",
                      [this](const Args& a) { return documentList(a); }),
          LeafCommand("remove", "移除文档", "veltrane document remove --id <文档ID>",
                      [this](const Args& a) { return documentRemove(a); }),
          LeafCommand("clear", "清除项目下所有文档", "veltrane document clear --project <项目ID>",
                      [this](const Args& a) { return documentClear(a); }),
          LeafCommand("convert-html", "LibreOffice文档转HTML（独立测试）",
                      "veltrane document convert-html --path <文件路径> [--output-dir <输出目录>] "
                      "[--doc-id <文档ID>]",
                      [this](const std::vector<std::string>& a) { return documentConvertHtml(a); }),
          LeafCommand(
              "strip-metadata", "移除文件属性（元数据清理）",
              "veltrane document strip-metadata --input <文件1,文件2> [--output-dir <输出目录>] "
              "[--overwrite] "
              "[--no-core] [--no-app] [--no-custom] [--no-rsid] [--no-thumbnail] [--no-pdf-xmp]",
              [this](const std::vector<std::string>& a) { return documentStripMetadata(a); }),
      }};
}

// By their usage lines, start works from a project and run straight from files, while the other
// leaves address a task by its ID; detail and text-matches also need --index to pick one pair of
// that task.
Command CLIApp::checkCommands() {
  using Args = std::vector<std::string>;
  return Command{
      .Name = "check",
      .ShortDesc = "查重比对",
      .LongDesc = "查重比对的启动、进度查询、结果获取等操作",
      .Usage = "veltrane check <subcommand> [flags]",
      .Run = nullptr,
      .Subcommands = {
          LeafCommand(
              "start", "启动查重比对",
              "veltrane check start --project <项目ID> [--mode <模式>] [--threshold <阈值>]",
              [this](const Args& a) { return checkStart(a); }),
          LeafCommand("run", "一键查重流程（导入+比对+导出报告）",
                      "veltrane check run --files <文件1,文件2> [--mode N:N] [--format html]",
                      [this](const Args& a) { return checkRun(a); }),
          LeafCommand("progress", "查询比对进度", "veltrane check progress --task <任务ID>",
                      [this](const Args& a) { return checkProgress(a); }),
          LeafCommand("results", "获取比对结果",
                      "veltrane check results --task <任务ID> [--min-similarity <最小相似度>]",
                      [this](const Args& a) { return checkResults(a); }),
          LeafCommand("cancel", "取消比对任务", "veltrane check cancel --task <任务ID>",
                      [this](const Args& a) { return checkCancel(a); }),
          LeafCommand("detail", "获取详细比对信息（段落级别）",
                      "veltrane check detail --task <任务ID> --index <比对对索引>",
                      [this](const Args& a) { return checkDetail(a); }),
          LeafCommand("text-matches", "获取文本匹配详情（支持分页）",
                      "veltrane check text-matches --task <任务ID> --index <比对对索引>",
                      [this](const Args& a) { return checkTextMatches(a); }),
      }};
}

// By the usage lines, export names a task and a project but delete names a file, so the values
// given to export are not what delete expects.
Command CLIApp::reportCommands() {
  using Args = std::vector<std::string>;
  return Command{
      .Name = "report",
      .ShortDesc = "报告管理",
      .LongDesc = "查重报告的生成、查询和删除",
      .Usage = "veltrane report <subcommand> [flags]",
      .Run = nullptr,
      .Subcommands = {
          LeafCommand("export", "导出查重报告",
                      "veltrane report export --task <任务ID> --project <项目ID> [--format <格式>]",
                      [this](const Args& a) { return reportExport(a); }),
          LeafCommand("list", "获取报告列表", "veltrane report list",
                      [this](const Args& a) { return reportList(a); }),
          LeafCommand("delete", "删除报告", "veltrane report delete --filename <文件名>",
                      [this](const Args& a) { return reportDelete(a); }),
      }};
}

}  // namespace veltrane::cli
