/*
 * Turns the argument list into one command run and an exit status. Global options are taken out
 * first, wherever they stand, and the remaining words are looked up in the command table, group
 * first and then subcommand. Help and unknown names end there; otherwise the services are started,
 * the handler runs, and the clean-up follows on return. The stdout writers at the top serve both
 * the help texts and the JSON results.
 */
#include "cli/cli_app.h"

#include <chrono>

#include <fmt/format.h>

#include "cli/result_output.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/process/child_process.h"
#include "common/value_format.h"
#include "log/logger.h"
#include "service/data_dir.h"

namespace veltrane::cli {
namespace {

// "%-Ns": padded by code points; the names padded here are ASCII.
std::string PadRight(std::string_view s, std::size_t width) {
  std::string out(s);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// Ends with the heading under which printHelp lists the command table, so a newly registered
// top-level command appears without a change here.
constexpr std::string_view kHelpHead =
    "veltrane - 文档查重工具\n"
    "\n"
    "用法:\n"
    "  veltrane                           启动GUI界面\n"
    "  veltrane <command> [subcommand]    命令行模式\n"
    "\n"
    "全局选项（可出现在任意位置）:\n"
    "  --data-dir <路径>     指定数据目录\n"
    "  --verbose             输出详细调试日志（DEBUG级别）\n"
    "  --debug               同 --verbose\n"
    "  --output <格式>       输出格式: json（默认）, table\n"
    "  --help                显示帮助信息\n"
    "\n"
    "可用命令:\n";

constexpr std::string_view kHelpTail =
    "\n"
    "使用 'veltrane <command> --help' 查看子命令详情\n"
    "\n"
    "示例:\n"
    "  veltrane project create --name 测试项目\n"
    "  veltrane document list --project proj_123 --output table\n"
    "  veltrane check start --project proj_123 --mode N:N\n"
    "  veltrane check run --files \"a.docx,b.docx\" --format html\n"
    "  veltrane report export --task check_123 --project proj_123\n"
    "  veltrane --verbose check results --task check_123\n";

}  // namespace

common::Status WriteStdout(std::string_view text) {
  return common::WriteConsole(common::ConsoleTarget::kStdout, text);
}

common::Status printJSON(const JsonValue& value) { return WriteStdout(ToIndentedJson(value)); }

// `write` is not interrupted by a failed chunk: the first failure is kept in `status`, the later
// chunks are dropped, and the caller gets that failure once `write` has returned.
common::Status printJSONStreamed(const std::function<void(common::JsonWriter&)>& write) {
  common::Status status;
  common::JsonWriter w({.escape_html = false, .indent = 2}, [&status](std::string_view chunk) {
    if (status) status = WriteStdout(chunk);
  });
  write(w);
  // Pushes out what the writer still holds; `status` is final only after this, so it is checked
  // below and not before.
  w.Flush();
  if (!status) return status;
  return WriteStdout("\n");
}

void CLIApp::printHelp() const {
  std::string text(kHelpHead);
  // "check" gets 7 spaces to fill 12 columns, then the one in the format string. A longer name is
  // not cut and shifts its description to the right.
  for (const Command& c : commands_) text += fmt::format("  {} {}\n", PadRight(c.Name, 12), c.ShortDesc);
  text += kHelpTail;
  (void)WriteStdout(text);
}

CLIApp::CLIApp(service::RuntimeHooks hooks) : runtimeHooks_(std::move(hooks)) { registerCommands(); }

CLIApp::~CLIApp() = default;

std::unique_ptr<CLIApp> NewCLIApp(service::RuntimeHooks hooks) { return std::make_unique<CLIApp>(std::move(hooks)); }

common::Status CLIApp::output(const JsonValue& value) { return printJSON(value); }

void CLIApp::printCommandHelp(const Command& command) {
  std::string text = fmt::format("{} - {}\n", command.Name, command.ShortDesc);
  if (!command.LongDesc.empty()) text += fmt::format("\n{}\n", command.LongDesc);
  text += fmt::format("\n用法: {}\n", command.Usage);
  if (!command.Subcommands.empty()) {
    text += "\n子命令:\n";
    for (const Command& sub : command.Subcommands) text += fmt::format("  {} {}\n", PadRight(sub.Name, 16), sub.ShortDesc);
  }
  text += "\n";
  (void)WriteStdout(text);
}

int CLIApp::Run(const std::vector<std::string>& args) {
  common::SetConsoleNoticeTarget(common::ConsoleTarget::kStderr);
  // LibreOffice runs in its own process group and misses the terminal's Ctrl-C.
  common::process::InstallTerminationHandler();
  // Reset so that a second Run on the same object does not inherit the flags of the first.
  verbose_ = false;
  outputFmt_ = "json";
  std::string data_dir_value;
  std::vector<std::string> positional;
  // Options recognised here do not reach the command's handler. When one is repeated, the last
  // value wins. A "--data-dir" or "--output" that is the last word has no value to take and falls
  // through to the positional words.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--verbose" || a == "--debug") {
      verbose_ = true;
    } else if (a == "--data-dir" && i + 1 < args.size()) {
      data_dir_value = args[++i];
    } else if (a.starts_with("--data-dir=")) {
      data_dir_value = a.substr(std::string_view("--data-dir=").size());
    } else if (a == "--output" && i + 1 < args.size()) {
      outputFmt_ = args[++i];
    } else if (a.starts_with("--output=")) {
      outputFmt_ = a.substr(std::string_view("--output=").size());
    } else if ((a == "--help" || a == "-h") && positional.empty()) {
      // Only before the first positional word; after one, "--help" stays in the list and
      // resolveCommand shows the help of that command instead.
      printHelp();
      return 0;
    } else {
      positional.push_back(a);
    }
  }

  if (outputFmt_ != "json" && outputFmt_ != "table") {
    PrintStderr(fmt::format("错误: 不支持的输出格式 '{}'，支持: json, table\n", outputFmt_));
    return 1;
  }
  // Help and unknown commands are answered before the start-up, so that they create no data
  // folder, key ring or database.
  const Resolved resolved = resolveCommand(positional, commands_);
  // Status 0 after help, 1 after an unknown name. A found command is a pointer into commands_, so
  // the table must not change until runCommand is done.
  if (resolved.command == nullptr) return resolved.status;

  const service::DataDirEnvironment env = service::SystemDataDirEnvironment();
  // An empty value, as from "--data-dir=", counts as not given and selects the default folder.
  dataDir_ = data_dir_value.empty() ? service::DataDirFor(env, service::RuntimeKind::kCommandLine) : data_dir_value;
  exeDir_ = service::executableDir(env);

  if (auto started = initServices(); !started) {
    PrintStderr(fmt::format("初始化服务失败: {}\n", started.error().message()));
    return 1;
  }
  // Declared after the successful start, so a failed initServices returns without this clean-up.
  // The destructor runs after runCommand has produced the exit status, while the handler's work is
  // already finished.
  struct Cleanup {
    CLIApp* app;
    ~Cleanup() { app->cleanup(); }
  } cleanup_on_return{this};

  parseTimeoutSeconds_ = service::ReadParseTimeoutSeconds(exeDir_);
  // Set only now: category views copy the level when they are taken, so they are taken at
  // the place of logging.
  log::GetLogger()->SetLevel(verbose_ ? log::LogLevel::Debug : log::LogLevel::Info);
  log::GetLogger()->Info("CLI模式启动");
  return runCommand(*resolved.command, resolved.rest);
}

CLIApp::Resolved CLIApp::resolveCommand(const std::vector<std::string>& args, const std::vector<Command>& list) {
  if (args.empty()) {
    printHelp();
    return {};
  }
  const Command* entry = nullptr;
  for (const Command& c : list) {
    if (c.Name == args[0]) {
      entry = &c;
      break;
    }
  }
  if (entry == nullptr) {
    PrintStderr(fmt::format("未知命令: {}\n使用 'veltrane help' 查看可用命令\n", args[0]));
    return {.command = nullptr, .rest = {}, .status = 1};
  }
  // For "project create --name x" the call repeats with "create --name x" on the group's
  // subcommands, leaving "--name x" as the handler's arguments. A word starting with "-" does not
  // descend, so "project --help" describes the group.
  if (!entry->Subcommands.empty() && args.size() > 1 && !args[1].starts_with("-")) {
    return resolveCommand(std::vector<std::string>(args.begin() + 1, args.end()), entry->Subcommands);
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // Looks at every remaining word, so a help flag anywhere after the name wins over running the
  // command.
  for (const std::string& a : rest) {
    if (a == "--help" || a == "-h") {
      printCommandHelp(*entry);
      return {};
    }
  }
  // A group without a command of its own shows its help; the help leaf only prints.
  if (!entry->Run || entry->Name == "help") {
    // Run here, ahead of the service start; its result is dropped and the exit status is 0.
    if (entry->Run) {
      (void)entry->Run(rest);
    } else {
      printCommandHelp(*entry);
    }
    return {};
  }
  return {.command = entry, .rest = std::move(rest)};
}

int CLIApp::runCommand(const Command& entry, const std::vector<std::string>& rest) {
  log::GetLogger()->WithCategory("CLI")->Debugf("执行命令: {} {}", entry.Name, common::FormatList(rest));
  const common::Stopwatch start;
  const common::Status result = entry.Run(rest);
  // Taken before any error is printed, so the logged time covers the handler alone.
  const auto elapsed = start.Elapsed();
  if (!result) {
    // The option parser has already said what it could not take, with the usage listing.
    if (result.error().code() != common::ErrorCode::kUsage) {
      PrintStderr(fmt::format("错误: {}\n", result.error().message()));
    }
    log::GetLogger()->WithCategory("CLI")->Errorf("命令执行失败: {} (耗时 {})", result.error().message(),
                                                  common::FormatDuration(elapsed));
    return 1;
  }
  log::GetLogger()->WithCategory("CLI")->Debugf("命令执行完成, 耗时 {}", common::FormatDuration(elapsed));
  return 0;
}

}  // namespace veltrane::cli
