/*
 * Builds a runtime on a scratch data folder and a fake env, resetting logging before it is made
 * and after it closes.
 */
#include "testing/wired_runtime.h"

#include "log/logger_testing.h"

namespace veltrane::testing {

WiredRuntime::WiredRuntime(service::RuntimeKind kind, const std::string& tag) : scratch_(tag) {
  log::testing::ResetLoggingForTest();
  service::RuntimeHooks hooks;
  // The hook keeps a pointer, so env_ is declared before runtime_ and outlives it.
  hooks.env = &env_;
  runtime_ = std::make_unique<service::Runtime>(scratch_ / "data", kind, std::move(hooks));
}

WiredRuntime::~WiredRuntime() { Close(); }

void WiredRuntime::Close() {
  if (closed_) return;
  closed_ = true;
  runtime_->Close();
  log::testing::ResetLoggingForTest();
}

}  // namespace veltrane::testing
