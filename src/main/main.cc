// The program's entry: any argument selects the command line; none opens the desktop.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "common/locale.h"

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
  std::puts("veltrane: the desktop face is not built yet; run 'veltrane help' for the command line.");
  return 0;
}
