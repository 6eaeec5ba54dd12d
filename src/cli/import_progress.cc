/*
 * Builds the callbacks that turn each progress call of an import into one indented line on
 * standard error. The message, and the base name where one is shown, go through EscapeControls
 * first, while the stage is printed as it comes.
 */
#include "cli/import_progress.h"

#include <fmt/format.h>

#include "cli/result_output.h"
#include "common/control_escape.h"
#include "common/filepath.h"

namespace veltrane::cli {

service::ImportProgressCallback TenderImportPrinter() {
  return [](const std::string& stage, int percent, const std::string& message, std::int64_t words,
            std::int64_t images) {
    PrintStderr(fmt::format("  [{}%] {} - {} (字数:{}, 图片:{})\n", percent, stage, common::EscapeControls(message),
                            words, images));
  };
}

service::ImportProgressCallback BidImportPrinter(const std::string& path) {
  // The base name is cut and escaped once, here, not on every call; both counts are ignored.
  return [name = common::EscapeControls(common::filepath::Base(path))](const std::string& stage, int percent,
                                               const std::string& message, std::int64_t,
                                               std::int64_t) {
    PrintStderr(fmt::format("  [{}] [{}%] {} - {}\n", name, percent, stage, common::EscapeControls(message)));
  };
}

}  // namespace veltrane::cli
