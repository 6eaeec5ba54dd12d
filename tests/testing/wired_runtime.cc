#include "testing/wired_runtime.h"

#include "log/logger_testing.h"

namespace veltrane::testing {

WiredRuntime::WiredRuntime(service::RuntimeKind kind, const std::string& tag) : scratch_(tag) {
  log::testing::ResetLoggingForTest();
  runtime_ = std::make_unique<service::Runtime>(scratch_ / "data", kind);
}

WiredRuntime::~WiredRuntime() { Close(); }

void WiredRuntime::Close() {
  if (closed_) return;
  closed_ = true;
  runtime_->Close();
  log::testing::ResetLoggingForTest();
}

}  // namespace veltrane::testing
