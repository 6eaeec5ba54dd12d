/*
 * Makes temporary folders, redirects TMPDIR and offers small file helpers, with destructors
 * undoing what the constructors did. In the shared mode an environment variable decides the role:
 * the first ScratchDir makes the folder and exports its path, and one made while the variable is
 * set borrows that folder. A TempDirOverride moves folders made after it, since
 * temp_directory_path reads TMPDIR.
 */
#include "testing/scratch_dir.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace veltrane::testing {

namespace {
constexpr const char* kSharedVariable = "VELTRANE_TEST_SHARED_SCRATCH";
}  // namespace

ScratchDir::ScratchDir(const std::string& tag, Sharing sharing) {
  if (sharing == Sharing::kWithDeathTestChild) {
    if (const char* parents = std::getenv(kSharedVariable)) {
      path_ = parents;
      owned_ = false;
      return;
    }
  }
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/vt_test_" + tag + "_XXXXXX";
  // mkdtemp fills in the X's inside tmpl, so tmpl names the real folder only after this call.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  if (sharing == Sharing::kWithDeathTestChild) {
    ::setenv(kSharedVariable, path_.c_str(), 1);
    exported_ = true;
  }
}

ScratchDir::~ScratchDir() {
  if (exported_) ::unsetenv(kSharedVariable);
  if (!owned_) return;
  std::error_code ec;
  // Removal has to list and change the folder, so the owner's rights come back first; the
  // error_code overloads report failures without throwing from a destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

TempDirOverride::TempDirOverride(const std::string& dir) {
  if (const char* old = std::getenv("TMPDIR")) old_ = old;
  ::setenv("TMPDIR", dir.c_str(), 1);
}

TempDirOverride::~TempDirOverride() {
  if (old_.empty()) ::unsetenv("TMPDIR");
  else ::setenv("TMPDIR", old_.c_str(), 1);
}

void WriteBytes(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

void WriteText(const std::string& path, const std::string& text, bool executable) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

std::size_t CountOf(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  // Stepping by the needle's length keeps hits apart: "aa" in "aaaa" is found at 0 and 2, giving
  // 2. The needle must not be empty, or p would not advance.
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
  return n;
}

}  // namespace veltrane::testing
