// The program's entry: any argument selects the command line; none opens the desktop.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/desktop_startup.h"
#include "cli/cli_app.h"
#include "common/locale.h"
#include "main/shell_factory.h"

int main(int argc, char** argv) {
  // Before any thread: archive entry names are only readable under a UTF-8 character locale.
  veltrane::common::UseUtf8Locale();
  if (argc > 1) {
    auto app = veltrane::cli::NewCLIApp();
    const int status = app->Run(std::vector<std::string>(argv, argv + argc));
    if (app->LeftThreadsBehind()) {
      // A worker that outlived the scheduler's stop must not meet static destructors.
      std::fflush(nullptr);
      std::_Exit(status);
    }
    return status;
  }
  veltrane::app::DesktopStartupOptions options;
  options.make_shell = veltrane::main::NewShell;
  const int status = veltrane::app::RunDesktop(options);
  // The window's call threads and the services' threads may still run: no static destructors.
  std::fflush(nullptr);
  std::_Exit(status);
}
