// The shell until the desktop window exists: running it fails with a clear text, so the
// start-up runs and ends the way a window that cannot open ends it.
#pragma once

#include "app/shell.h"

namespace veltrane::app {

class PlaceholderShell : public Shell {
 public:
  common::Status Run(const WindowOptions& options, Bridge& bridge, FallbackHandler fallback) override;
  void Emit(std::string_view, std::string) override {}
  std::expected<std::vector<std::string>, std::string> OpenFiles(const OpenDialogOptions&) override;
  std::expected<std::string, std::string> SelectFolder(std::string_view) override;
  void WindowMinimise() override {}
  void WindowMaximise() override {}
  void WindowUnmaximise() override {}
  void WindowToggleMaximise() override {}
  bool WindowIsMaximised() override { return false; }
  void Quit() override {}
  common::Status OpenWithSystem(const std::string& path) override;
};

}  // namespace veltrane::app
