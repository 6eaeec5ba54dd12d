/*
 * Runs shell commands for their output, dropping standard error, and finds out whether a tool
 * exists from the exit status.
 */
#include "testing/commands.h"

#include <sys/wait.h>

#include <cstdio>

namespace veltrane::testing {

std::string RunCommand(const std::string& command, int* status) {
  FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  // -1 stands for a shell that did not exit normally.
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

bool HaveCommand(const std::string& name) {
  int status = -1;
  RunCommand("command -v " + name, &status);
  return status == 0;
}

}  // namespace veltrane::testing
