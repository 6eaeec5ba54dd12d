// The one place that chooses the desktop face's window shell.
#pragma once

#include <memory>

#include "app/shell.h"

namespace veltrane::main {

std::unique_ptr<app::Shell> NewShell();

}  // namespace veltrane::main
