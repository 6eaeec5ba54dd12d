// The command-line face: started with any argument, the program runs exactly one command over
// the same stores and services as the desktop and prints its result as JSON or a table on
// standard output; progress, log lines and errors go to standard error.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/json_value.h"
#include "common/error.h"
#include "service/compare/check_service.h"
#include "service/import/document_service.h"
#include "service/project/project_service.h"
#include "service/report/report_service.h"
#include "service/parse_timeout.h"
#include "service/runtime.h"

namespace veltrane::cli {

using Handler = std::function<common::Status(const std::vector<std::string>& args)>;

// One node of the two-level command table; groups have no handler.
struct Command {
  std::string Name;
  std::string ShortDesc;
  std::string LongDesc;
  std::string Usage;
  Handler Run;
  std::vector<Command> Subcommands;
};

// A command without subcommands or long description.
inline Command LeafCommand(std::string name, std::string short_desc, std::string usage, Handler run) {
  return Command{.Name = std::move(name),
                 .ShortDesc = std::move(short_desc),
                 .LongDesc = "",
                 .Usage = std::move(usage),
                 .Run = std::move(run),
                 .Subcommands = {}};
}

class CLIApp {
 public:
  // `hooks` reach the runtime that the command opens.
  explicit CLIApp(service::RuntimeHooks hooks = {});
  ~CLIApp();
  CLIApp(const CLIApp&) = delete;
  CLIApp& operator=(const CLIApp&) = delete;

  // `args` starts with the program path. Returns the exit status, 0 or 1.
  int Run(const std::vector<std::string>& args);

  // True when the scheduler did not stop in time and worker threads are still alive; the
  // process must then end without running static destructors.
  bool LeftThreadsBehind() const { return threads_left_behind_; }

 private:
  void registerCommands();
  Command projectCommands();
  Command documentCommands();
  Command checkCommands();
  Command reportCommands();
  Command systemCommands();
  Command logCommands();

  // Where the arguments lead: the command to run with its own arguments, or no command when
  // they asked for help or named none (printed here) and the status to end with.
  struct Resolved {
    const Command* command = nullptr;
    std::vector<std::string> rest;
    int status = 0;
  };
  Resolved resolveCommand(const std::vector<std::string>& args, const std::vector<Command>& list);
  int runCommand(const Command& entry, const std::vector<std::string>& rest);
  void printHelp() const;
  void printCommandHelp(const Command& command);

  // Start-up and shut-down over the data folder.
  common::Status initServices();
  void cleanup();

  // The handlers' printer: always JSON, whatever the output format says.
  common::Status output(const JsonValue& value);
  bool tableOutput() const { return outputFmt_ == "table"; }

  common::Status logRecent(const std::vector<std::string>& args);
  common::Status logByCategory(const std::vector<std::string>& args);
  common::Status logStats(const std::vector<std::string>& args);
  common::Status systemSaveConfig(const std::vector<std::string>& args);

  // Comparison, report and file-only commands, with the printer of a task's result.
  common::Status checkStart(const std::vector<std::string>& args);
  common::Status checkRun(const std::vector<std::string>& args);
  common::Status checkProgress(const std::vector<std::string>& args);
  common::Status checkResults(const std::vector<std::string>& args);
  common::Status checkCancel(const std::vector<std::string>& args);
  common::Status checkDetail(const std::vector<std::string>& args);
  common::Status checkTextMatches(const std::vector<std::string>& args);
  common::Status outputCheckResult(const service::CheckTaskResult& result);
  common::Status reportExport(const std::vector<std::string>& args);
  common::Status reportList(const std::vector<std::string>& args);
  common::Status reportDelete(const std::vector<std::string>& args);
  common::Status documentStripMetadata(const std::vector<std::string>& args);
  common::Status documentConvertHtml(const std::vector<std::string>& args);
  // Project and document commands (project_commands.cc, document_commands.cc).
  common::Status projectCreate(const std::vector<std::string>& args);
  common::Status projectList(const std::vector<std::string>& args);
  common::Status projectOpen(const std::vector<std::string>& args);
  common::Status projectSave(const std::vector<std::string>& args);
  common::Status projectClose(const std::vector<std::string>& args);
  common::Status projectDelete(const std::vector<std::string>& args);
  common::Status projectStats(const std::vector<std::string>& args);
  common::Status documentLoadBidding(const std::vector<std::string>& args);
  common::Status documentLoadTender(const std::vector<std::string>& args);
  common::Status documentLoadArchive(const std::vector<std::string>& args);
  common::Status documentList(const std::vector<std::string>& args);
  common::Status documentRemove(const std::vector<std::string>& args);
  common::Status documentClear(const std::vector<std::string>& args);
  // The parse wait of the imports.
  std::chrono::milliseconds parseTimeout() const { return service::ParseTimeoutDuration(parseTimeoutSeconds_); }

  std::vector<Command> commands_;
  std::string dataDir_;
  bool verbose_ = false;
  std::string outputFmt_ = "json";
  std::shared_ptr<service::ProjectService> projectService_;
  std::shared_ptr<service::DocumentService> docService_;
  std::shared_ptr<service::CheckService> checkService_;
  std::shared_ptr<service::ReportService> reportService_;
  int parseTimeoutSeconds_ = 60;
  std::string exeDir_;
  bool threads_left_behind_ = false;
  std::unique_ptr<service::Runtime> runtime_;
  service::RuntimeHooks runtimeHooks_;
};

std::unique_ptr<CLIApp> NewCLIApp(service::RuntimeHooks hooks = {});

// Writes the whole text to standard output; the failure names the write.
common::Status WriteStdout(std::string_view text);
// Writes one value as indented JSON and a newline to standard output.
common::Status printJSON(const JsonValue& value);
// Writes the value that `write` gives its writer as indented JSON and a newline to standard
// output while it is produced, a chunk at a time.
common::Status printJSONStreamed(const std::function<void(common::JsonWriter&)>& write);

}  // namespace veltrane::cli
