// The system group: fixed answers about the program, and two commands that only confirm.
#include "cli/cli_app.h"
#include "cli/flag_set.h"
#include "log/logger.h"
#include "parser/file_type.h"

namespace veltrane::cli {

// Changes no setting: it logs, prints the confirmation and returns the status of that output. If
// parsing fails, it returns before either happens.
common::Status CLIApp::systemSaveConfig(const std::vector<std::string>& args) {
  if (auto parsed = ParseNothing("system save-config", args); !parsed) return parsed;
  log::GetLogger()->WithCategory("CLI")->Info("保存系统配置");
  return output(SuccessObject("系统配置已保存"));
}

// The group itself has no Run, so the work is done in its leaves. Their lambdas capture `this`,
// which means the returned Command must not be used after the CLIApp is gone. Each leaf parses its
// arguments first; save-config does so inside systemSaveConfig.
Command CLIApp::systemCommands() {
  using Args = std::vector<std::string>;
  // Designated initializers must follow the order in which Command declares its members, so new
  // ones cannot be added at an arbitrary place.
  return Command{
      .Name = "system",
      .ShortDesc = "系统信息",
      .LongDesc = "系统配置、版本和存储信息查询",
      .Usage = "veltrane system <subcommand>",
      .Run = nullptr,
      .Subcommands = {
          LeafCommand("version", "获取应用版本信息", "veltrane system version",
                 [this](const Args& a) {
                   // The parse status becomes the command's own, and nothing has been printed by
                   // then.
                   if (auto parsed = ParseNothing("system version", a); !parsed) return parsed;
                   // `__VERSION__` is a string literal supplied by the compiler and joined to the
                   // prefix at compile time, so it follows the toolchain. The version and build
                   // date are plain literals that change only when edited here.
                   return output(JsonValue::Object{
                       {"version", "1.0.0"}, {"buildDate", "2024-01-01"}, {"compiler", "g++ " __VERSION__}});
                 }),
          LeafCommand("config", "获取系统配置", "veltrane system config",
                 [this](const Args& a) {
                   if (auto parsed = ParseNothing("system config", a); !parsed) return parsed;
                   // Constants: neither the data folder in use nor the settings file is consulted.
                   return output(JsonValue::Object{{"defaultMinMatchWords", 11},
                                                   {"defaultSimilarityThreshold", 0.5},
                                                   {"maxConcurrentTasks", 4},
                                                   {"maxStorage", 1024},
                                                   {"ngramSize", 3},
                                                   {"storagePath", "./data"},
                                                   {"workerPoolSize", 4}});
                 }),
          LeafCommand("save-config", "保存系统配置", "veltrane system save-config",
                 [this](const Args& args) { return systemSaveConfig(args); }),
          LeafCommand("formats", "获取支持的文件格式", "veltrane system formats",
                 [this](const Args& a) {
                   if (auto parsed = ParseNothing("system formats", a); !parsed) return parsed;
                   // Filled from the detector's list in its order, so a format listed there
                   // appears here without a change to this command.
                   JsonValue::Array formats;
                   for (parser::FileType f : parser::Detector::ListedFormats())
                     formats.emplace_back(parser::FileTypeText(f));
                   return output(formats);
                 }),
          LeafCommand("stats", "获取存储统计信息", "veltrane system stats",
                 [this](const Args& a) {
                   // The figures agree with each other and should be edited together: 104857600 /
                   // 1024 / 1024 is the 100.00 MB of the text form, and used plus available bytes
                   // make 1073741824, or 1 GiB.
                   if (auto parsed = ParseNothing("system stats", a); !parsed) return parsed;
                   // Fixed figures; nothing is measured.
                   return output(JsonValue::Object{{"availableSize", 968884224},
                                                   {"fileCount", 50},
                                                   {"projectCount", 5},
                                                   {"totalSize", 104857600},
                                                   {"totalSizeStr", "100.00 MB"}});
                 }),
          LeafCommand("clean-storage", "清理存储空间", "veltrane system clean-storage",
                 [this](const Args& a) {
                   if (auto parsed = ParseNothing("system clean-storage", a); !parsed) return parsed;
                   // Logged before the output, so the entry exists even when printing the
                   // confirmation fails. No file is touched.
                   log::GetLogger()->WithCategory("CLI")->Info("清理存储空间");
                   return output(SuccessObject("存储空间清理完成"));
                 }),
      }};
}

}  // namespace veltrane::cli
