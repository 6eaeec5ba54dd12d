#include "service/process_scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "common/file_util.h"
#include "common/filepath.h"
#include "common/temp_dir.h"
#include "log/logger.h"

namespace veltrane::service {
namespace {

namespace fp = common::filepath;

constexpr const char* kStartLock = ".lock";

struct Claim {
  std::mutex mu;
  std::string folder;
  int fd = -1;
};

Claim& Own() {
  static Claim c;
  return c;
}

std::string ScratchBase(const std::string& dataDir) { return fp::Join({dataDir, "tmp"}); }

// Claims, sweeps and recoveries of all processes on one data folder take turns, so a process
// that starts never creates a record between another one's look at the locks and its update.
class StartLock {
 public:
  static common::Result<StartLock> Take(const std::string& base) {
    if (auto s = common::MkdirAll(base, 0700); !s) return std::unexpected(s.error());
    const std::string path = fp::Join({base, kStartLock});
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(common::OsError("open", path, errno));
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(common::OsError("flock", path, err));
      }
    }
    return StartLock(fd);
  }
  StartLock(StartLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  StartLock& operator=(StartLock&&) = delete;
  ~StartLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit StartLock(int fd) : fd_(fd) {}
  int fd_;
};

// The process folders under `base` other than our own, each with whether its process lives.
struct Folder {
  std::string path;
  bool alive;
};

std::vector<Folder> OtherFolders(const std::string& base, const std::string& own) {
  std::vector<Folder> out;
  DIR* d = ::opendir(base.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    const std::string path = fp::Join({base, name});
    if (path == own) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;  // not a folder of ours
    // The lock goes with its holder's last descriptor, so a free lock means a gone process.
    const bool alive = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    out.push_back({path, alive});
  }
  ::closedir(d);
  return out;
}

}  // namespace

common::Status ClaimScratchFolder(const std::string& dataDir) {
  Claim& c = Own();
  std::lock_guard guard(c.mu);
  if (!c.folder.empty()) return {};
  const std::string base = ScratchBase(dataDir);
  auto lock = StartLock::Take(base);
  if (!lock) return common::FailWrap("创建临时目录失败", lock.error());
  for (const Folder& f : OtherFolders(base, "")) {
    if (!f.alive) (void)common::RemoveAll(f.path);
  }
  std::string tmpl = fp::Join({base, fmt::format("{}_XXXXXX", ::getpid())});
  if (::mkdtemp(tmpl.data()) == nullptr) return common::FailWrap("创建临时目录失败", common::OsError("mkdtemp", tmpl, errno));
  const int fd = ::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    (void)common::RemoveAll(tmpl);
    return common::FailWrap("创建临时目录失败", common::OsError("flock", tmpl, err));
  }
  c.folder = tmpl;
  c.fd = fd;
  common::SetScratchRoot(tmpl);
  return {};
}

std::string ScratchFolder() {
  Claim& c = Own();
  std::lock_guard guard(c.mu);
  return c.folder;
}

void ReleaseScratchFolder() {
  Claim& c = Own();
  std::lock_guard guard(c.mu);
  if (c.folder.empty()) return;
  common::SetScratchRoot("");
  (void)common::RemoveAll(c.folder);
  ::close(c.fd);
  c.fd = -1;
  c.folder.clear();
}

common::Result<std::int64_t> RecoverInterruptedParses(storage::DocumentStore& store, const std::string& dataDir) {
  const std::string base = ScratchBase(dataDir);
  auto lock = StartLock::Take(base);
  if (!lock) return common::FailWrap("恢复中断的解析失败", lock.error());
  for (const Folder& f : OtherFolders(base, ScratchFolder())) {
    if (f.alive) return std::int64_t{0};
  }
  auto changed = store.MarkUnfinishedAsError(kInterruptedParseMessage);
  if (!changed) return common::FailWrap("恢复中断的解析失败", changed.error());
  if (*changed > 0) {
    log::GetLogger()->WithCategory("DOCUMENT")->Warnf("{} 个文档的解析被中断，已标记为失败", *changed);
  }
  return changed;
}

}  // namespace veltrane::service
