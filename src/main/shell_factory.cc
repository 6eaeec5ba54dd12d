/*
 * Supplies the program's entry with a GTK-backed window shell for the desktop.
 */
#include "main/shell_factory.h"

#include "desktop/gtk_shell.h"

namespace veltrane::main {

std::unique_ptr<app::Shell> NewShell() { return desktop::NewGtkShell(); }

}  // namespace veltrane::main
