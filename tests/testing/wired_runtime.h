// The program's runtime wired on a data folder of its own, for the tests of the faces and the
// services: opened as a face opens it, on the fake platform, closed and removed at the end.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "service/runtime.h"
#include "testing/fake_env.h"
#include "testing/scratch_dir.h"

namespace veltrane::testing {

class WiredRuntime {
 public:
  // Logging starts afresh; the data folder is <root>/data and is made by Open.
  explicit WiredRuntime(service::RuntimeKind kind = service::RuntimeKind::kDesktop,
                        const std::string& tag = "runtime");
  ~WiredRuntime();
  WiredRuntime(const WiredRuntime&) = delete;
  WiredRuntime& operator=(const WiredRuntime&) = delete;

  common::Status Open() { return runtime_->Open(); }
  // Closes the runtime and resets logging; later calls and the destructor do nothing more.
  void Close();

  const std::string& root() const { return scratch_.path(); }
  service::Runtime& runtime() { return *runtime_; }
  // The runtime's platform: its clock moves only when the test moves it.
  FakeEnv& env() { return env_; }
  service::Runtime* operator->() { return runtime_.get(); }

 private:
  ScratchDir scratch_;
  FakeEnv env_;
  std::unique_ptr<service::Runtime> runtime_;
  bool closed_ = false;
};

}  // namespace veltrane::testing
