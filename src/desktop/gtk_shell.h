// The desktop window on GTK 3 and WebKitGTK 4.1.
#pragma once

#include <memory>

#include "app/shell.h"

namespace veltrane::desktop {

// Environment switches read when the window runs, for tests only:
//   VELTRANE_AUTOMATION=1    lets WebKitWebDriver drive the window;
//   VELTRANE_SELFTEST=<file> runs the self-test, writes its outcomes to <file> and a snapshot
//                            beside it (<file> with ".png"), then closes the window.
std::unique_ptr<app::Shell> NewGtkShell();

}  // namespace veltrane::desktop
