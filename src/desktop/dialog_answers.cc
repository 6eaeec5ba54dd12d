/*
 * Checks the environment for a prepared answer file, and reads such a file once before deleting
 * it.
 */
#include "desktop/dialog_answers.h"

#include <fstream>
#include <system_error>

namespace veltrane::desktop {

std::optional<std::filesystem::path> DialogAnswerFile(const std::function<std::string(const char*)>& getenv) {
  if (getenv("VELTRANE_AUTOMATION") != "1") return std::nullopt;
  std::string file = getenv("VELTRANE_DIALOG_ANSWERS");
  if (file.empty()) return std::nullopt;
  return std::filesystem::path(std::move(file));
}

std::vector<std::string> TakeDialogAnswer(const std::filesystem::path& file) {
  std::vector<std::string> paths;
  std::ifstream in(file);
  if (!in) return paths;
  for (std::string line; std::getline(in, line);) {
    // getline strips only the newline, so CRLF files would otherwise give paths ending in a
    // carriage return.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) paths.push_back(std::move(line));
  }
  in.close();
  std::error_code ec;
  // With the error code nothing is thrown: a failed removal is ignored and the paths are still
  // returned.
  std::filesystem::remove(file, ec);
  return paths;
}

}  // namespace veltrane::desktop
