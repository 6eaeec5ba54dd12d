// The desktop face's start-up: the shared composition on the chosen data folder, the App and
// its bound methods, the local-HTML handler and the window; then the shut-down in reverse.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell.h"
#include "service/data_dir.h"

namespace veltrane::app {

struct DesktopStartupOptions {
  service::DataDirEnvironment environment = service::SystemDataDirEnvironment();
  // Made when the window is to open.
  std::function<std::unique_ptr<Shell>()> make_shell;
  // Told each shut-down step's name as it runs, the crash recovery's included.
  std::function<void(std::string_view)> on_shutdown_step;
};

// The window's options for a data folder.
WindowOptions DesktopWindowOptions(const std::string& data_dir);

// Runs the start-up, the window and the shut-down; prints its lines on standard output.
// Returns 0 after the window closed and after a start-up failure. An unexpected failure
// writes a crash log and ends the process with status 1.
int RunDesktop(const DesktopStartupOptions& options);

}  // namespace veltrane::app
