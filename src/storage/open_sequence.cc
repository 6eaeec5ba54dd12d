#include "storage/open_sequence.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include <fmt/format.h>

#include "common/console.h"
#include "common/filepath.h"
#include "log/logger.h"
#include "storage/db_check.h"
#include "storage/migrations.h"

namespace veltrane::storage {
namespace {

using common::Error;
using common::FailWrap;
using common::Result;

bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// Whether the data folder holds a project's folder ("proj_…").
bool HasProjectFolders(const std::string& data_dir) {
  DIR* dir = ::opendir(data_dir.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    struct stat st{};
    if (name.starts_with("proj_") && ::stat(common::filepath::Join({data_dir, std::string(name)}).c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// -1 when there is no such file.
std::int64_t FileSize(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

void Notice(StartupRoot root, log::LogLevel level, const std::string& message) {
  if (root == StartupRoot::kDesktop) {
    common::ConsoleNotice(fmt::format("[{}] {}", log::LevelName(level), message));
    return;
  }
  auto logger = log::GetLogger()->WithCategory("MIGRATION");
  if (level == log::LogLevel::Warn) {
    logger->Warn(message);
  } else {
    logger->Info(message);
  }
}

// True when the file starts with SQLite's plain header; an encrypted database's first page
// is ciphertext from its first byte.
Result<bool> IsPlainSqliteFile(const std::string& path) {
  static constexpr std::string_view kHeader{"SQLite format 3\0", 16};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(common::OsError("open", path, errno));
  char buf[16];
  std::size_t got = 0;
  while (got < sizeof buf) {
    const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(common::OsError("read", path, err));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return std::string_view(buf, got) == kHeader;
}

}  // namespace

Result<std::string> MoveAsideLegacyDatabase(const std::string& db_path, const std::string& keyring_path) {
  struct stat st{};
  if (::stat(db_path.c_str(), &st) != 0) return std::string();
  const off_t db_size = st.st_size;
  if (::stat(keyring_path.c_str(), &st) == 0 || errno != ENOENT) return std::string();
  // Only a database whose header says it is plain SQLite (or an empty file, which SQLite reads
  // as an empty database) is old. An encrypted one has lost its key ring: setting it aside
  // would start the program empty over data that restoring the key ring still saves.
  if (db_size > 0) {
    auto plain = IsPlainSqliteFile(db_path);
    if (!plain) return FailWrap("检查数据库文件失败", plain.error());
    if (!*plain) {
      return common::Fail(fmt::format("密钥环文件 {} 缺失，无法打开加密数据库 {}（数据库未作改动，请恢复密钥环文件后重试）",
                                      keyring_path, db_path));
    }
  }

  // An earlier backup is never overwritten, nor its log.
  std::string backup = db_path + ".bak";
  for (int n = 1; Exists(backup) || Exists(backup + "-wal"); ++n) backup = fmt::format("{}.bak.{}", db_path, n);

  if (::rename(db_path.c_str(), backup.c_str()) != 0) {
    return FailWrap("备份旧数据库失败", common::OsError("rename", db_path + " " + backup, errno));
  }
  // The log may hold committed transactions that were never checkpointed: it goes with the
  // backup, under the name SQLite looks for beside it.
  const std::string wal = db_path + "-wal";
  if (::rename(wal.c_str(), (backup + "-wal").c_str()) != 0 && errno != ENOENT) {
    return FailWrap("备份旧数据库失败", common::OsError("rename", wal + " " + backup + "-wal", errno));
  }
  ::unlink((db_path + "-shm").c_str());
  return backup;
}

Result<OpenedStorage> OpenStorage(const std::string& data_dir, StartupRoot root) {
  return OpenStorage(data_dir, root, machineFingerprint);
}

Result<OpenedStorage> OpenStorage(const std::string& data_dir, StartupRoot root,
                                  const MachineIdentityProvider& identity) {
  const std::string db_path = common::filepath::Join({data_dir, "veltrane.db"});
  const std::string keyring_path = common::filepath::Join({data_dir, "keyring.bin"});

  auto backup = MoveAsideLegacyDatabase(db_path, keyring_path);
  if (!backup) return std::unexpected(backup.error());
  if (!backup->empty()) Notice(root, log::LogLevel::Info, fmt::format("检测到旧明文数据库，已备份为: {}", *backup));

  auto keyring = LoadOrCreateKeyring(data_dir, identity);
  if (!keyring) return FailWrap("初始化密钥环失败", keyring.error());
  const std::string hex_key = keyring->HexKey();
  InitImageCrypto(hex_key);

  // Nothing may write into a damaged file: it is checked before SQLite opens it.
  // An empty database is new only in a folder that holds no project yet (a first start, also
  // two at once); beside project folders it has lost their records.
  if (FileSize(db_path) == 0 && FileSize(db_path + "-wal") <= 0 && HasProjectFolders(data_dir)) {
    return common::Fail(fmt::format("初始化数据库失败: 数据库文件 {} 为空（0 字节），而数据目录中已有项目文件夹，"
                                    "项目记录可能已丢失。数据库未作改动：请从备份恢复该文件，或删除它以新建空数据库",
                                    db_path));
  }
  if (auto checked = CheckDatabaseFile(db_path, hex_key); !checked) {
    return common::Fail(fmt::format("初始化数据库失败: {}。数据库未作改动，请从备份恢复该文件", checked.error().message()));
  }

  auto db = NewDB(db_path, hex_key);
  if (!db) return FailWrap("初始化数据库失败", db.error());
  if (auto s = (*db)->InitSchema(); !s) {
    (void)(*db)->Close();
    return FailWrap("初始化数据库表结构失败", s.error());
  }
  if (auto s = (*db)->EnsureCriticalSchema(); !s) {
    Notice(root, log::LogLevel::Warn, fmt::format("关键列预检失败: {}", s.error().message()));
  }
  if (auto s = NewMigrationManagerWithDefaults(*db).MigrateUp(); !s) {
    Notice(root, log::LogLevel::Warn, fmt::format("数据库迁移部分失败（不影响启动）: {}", s.error().message()));
  }
  // A damaged file is not worked on: the warnings above would otherwise let start-up go on
  // writing into it.
  if ((*db)->Malformed()) {
    (void)(*db)->Close();
    return common::Fail(fmt::format("初始化数据库失败: 数据库文件已损坏，已停止写入（请从备份恢复 {}）", db_path));
  }
  return OpenedStorage{.keyring = std::move(*keyring),
                       .db = *db,
                       .projects = NewProjectStore(*db),
                       .documents = NewDocumentStore(*db),
                       .reports = NewReportStore(*db)};
}

}  // namespace veltrane::storage
