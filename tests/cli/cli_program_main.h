// The entry of a test program that runs the command line over hooks of its own.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_app.h"
#include "common/locale.h"

namespace veltrane::cli::testing {

inline int RunCliProgram(service::RuntimeHooks hooks, int argc, char** argv) {
  common::UseUtf8Locale();
  auto app = cli::NewCLIApp(std::move(hooks));
  const int status = app->Run(std::vector<std::string>(argv, argv + argc));
  if (app->LeftThreadsBehind()) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace veltrane::cli::testing
