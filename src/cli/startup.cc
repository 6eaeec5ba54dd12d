// Start-up and shut-down of the command line over the shared composition.
#include "cli/cli_app.h"
#include "service/runtime.h"

namespace veltrane::cli {

common::Status CLIApp::initServices() {
  runtime_ = std::make_unique<service::Runtime>(dataDir_, service::RuntimeKind::kCommandLine, runtimeHooks_);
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
