// The command line over a comparison service whose every pair throws, so that the tests can see
// how a failed comparison ends a command. Two bid documents make one pair, which runs alone and
// so fails its task (a pair that fails among many is dropped instead). With FAULT_SIGNAL set to
// a signal number the pair raises that signal instead, as a fault in a worker would.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "cli_program_main.h"
#include "service/runtime.h"

namespace {

using namespace veltrane;

class FailingCheckService : public service::CheckService {
 public:
  using CheckService::CheckService;

 protected:
  service::ComparisonResult compare(const document::DocumentPtr&, const document::DocumentPtr&,
                                    const service::ComparisonConfig&, const service::comparisonSettings&,
                                    const service::comparisonContext*) const override {
    if (const char* sig = std::getenv("FAULT_SIGNAL"); sig != nullptr) std::raise(std::atoi(sig));
    throw std::runtime_error("comparer fault");
  }
};

}  // namespace

int main(int argc, char** argv) {
  service::RuntimeHooks hooks;
  hooks.make_check_service = [](std::shared_ptr<const check::TextCheckEngine> engine,
                                std::shared_ptr<core::Scheduler> scheduler, common::Clock& clock,
                                service::CheckServiceParts parts) -> std::shared_ptr<service::CheckService> {
    return std::make_shared<FailingCheckService>(std::move(engine), std::move(scheduler), clock, std::move(parts));
  };
  return cli::testing::RunCliProgram(std::move(hooks), argc, argv);
}
