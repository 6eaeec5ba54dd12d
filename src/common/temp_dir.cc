/*
 * Locates the temporary folder and creates private folders, reporting failures of creation as a
 * Status. MakePrivateDir tries to create first and inspects an entry only when one already exists.
 */
#include "common/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/filepath.h"

namespace veltrane::common {

std::string TempRoot() {
  std::error_code ec;
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  // An unusable setting falls back to /tmp instead of failing.
  if (ec || dir.empty()) dir = "/tmp";
  if (auto abs = filepath::Abs(dir)) return *abs;
  return filepath::Clean(dir);
}

Status MakePrivateDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  // errno is saved at once, before another call can change it.
  const int err = errno;
  if (err != EEXIST) return std::unexpected(OsError("mkdir", path, err));
  struct stat st{};
  // lstat does not follow a link, so a link to a folder fails the directory test below.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(OsError("lstat", path, errno));
  // The mask 022 covers group and other write: mode 0755 passes, 0775 does not.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
    return std::unexpected(Error("mkdir " + path + ": exists and is not a private folder of ours",
                                 ErrorCode::kPermissionDenied));
  return {};
}

}  // namespace veltrane::common
