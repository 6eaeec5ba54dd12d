/*
 * Each function defined here fails with the one text in kNotBuilt, given as a failed Status or as
 * an unexpected string, whichever the Shell interface asks for, so a caller's ordinary error path
 * handles it.
 */
#include "app/placeholder_shell.h"

namespace veltrane::app {
namespace {
constexpr const char* kNotBuilt = "桌面窗口尚未构建 (the desktop window is not built yet; run 'veltrane help' for the command line)";
}  // namespace

common::Status PlaceholderShell::Run(const WindowOptions&, Bridge&, FallbackHandler) { return common::Fail(kNotBuilt); }

std::expected<std::vector<std::string>, std::string> PlaceholderShell::OpenFiles(const OpenDialogOptions&) {
  return std::unexpected(std::string(kNotBuilt));
}

std::expected<std::string, std::string> PlaceholderShell::SelectFolder(std::string_view) {
  return std::unexpected(std::string(kNotBuilt));
}

common::Status PlaceholderShell::OpenWithSystem(const std::string&) { return common::Fail(kNotBuilt); }

}  // namespace veltrane::app
