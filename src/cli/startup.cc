// Start-up and shut-down of the command line over the shared composition.
#include "cli/cli_app.h"
#include "log/crash.h"
#include "service/runtime.h"

namespace veltrane::cli {

common::Status CLIApp::initServices() {
  service::RuntimeHooks hooks = runtimeHooks_;
  // A fatal signal leaves a crash file in the data folder's logs, as in the desktop.
  hooks.after_data_dir = [data_dir = dataDir_, then = runtimeHooks_.after_data_dir] {
    log::InstallFatalSignalCrashLog(data_dir);
    if (then) then();
  };
  runtime_ = std::make_unique<service::Runtime>(dataDir_, service::RuntimeKind::kCommandLine, std::move(hooks));
  if (auto opened = runtime_->Open(); !opened) return opened;
  projectService_ = runtime_->projectService;
  docService_ = runtime_->docService;
  checkService_ = runtime_->checkService;
  reportService_ = runtime_->reportService;
  return {};
}

void CLIApp::cleanup() {
  if (!runtime_) return;
  runtime_->Close();
  threads_left_behind_ = runtime_->LeftThreadsBehind();
}

}  // namespace veltrane::cli
