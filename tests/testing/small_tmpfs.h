// A small tmpfs mounted for one test, so a write can run out of space for real where no fake env
// reaches (SQLite's own writes, another process). Mounting needs root, or any user in a user
// and mount namespace of its own, which tests/scripts/full_disk_as_user.sh gives; where it is
// refused the test skips, unless the run asks for the mount (VELTRANE_MOUNT_REQUIRED set).
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/file_util.h"

namespace veltrane::testing {

class SmallTmpfs {
 public:
  explicit SmallTmpfs(std::size_t bytes) {
    std::string tmpl = ::testing::TempDir() + "vt_full_XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    base_ = tmpl;
    const std::string opts = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", base_.c_str(), "tmpfs", 0, opts.c_str()) == 0) mounted_ = true;
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  ~SmallTmpfs() {
    if (mounted_) ::umount2(base_.c_str(), MNT_DETACH);
    if (!base_.empty()) ::rmdir(base_.c_str());
  }

  bool mounted() const { return mounted_; }
  const std::string& path() const { return base_; }

  // Takes all the space left with one file, so the next write fails with ENOSPC.
  void Fill(const std::string& name = ".ballast") const {
    const std::string p = base_ + "/" + name;
    FILE* f = std::fopen(p.c_str(), "ab");
    if (f == nullptr) return;
    std::string chunk(4096, 'x');
    while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size()) {
    }
    std::fclose(f);
    // Whatever a partial last page left free is taken byte by byte.
    f = std::fopen(p.c_str(), "ab");
    if (f == nullptr) return;
    std::setvbuf(f, nullptr, _IONBF, 0);
    while (std::fputc('x', f) != EOF) {
    }
    std::fclose(f);
  }

 private:
  std::string base_;
  bool mounted_ = false;
};

}  // namespace veltrane::testing

#define VELTRANE_SKIP_UNLESS_MOUNTED(fs)                 \
  if ((fs).mounted()) {                                  \
  } else if (std::getenv("VELTRANE_MOUNT_REQUIRED"))     \
    FAIL() << "cannot mount a tmpfs here";               \
  else                                                   \
    GTEST_SKIP() << "cannot mount a tmpfs here"
