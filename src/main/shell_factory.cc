#include "main/shell_factory.h"

#include "app/placeholder_shell.h"

namespace veltrane::main {

std::unique_ptr<app::Shell> NewShell() { return std::make_unique<app::PlaceholderShell>(); }

}  // namespace veltrane::main
