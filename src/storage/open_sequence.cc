#include "storage/open_sequence.h"

#include <string_view>

#include <fmt/format.h>

#include "common/console.h"
#include "common/file.h"
#include "common/filepath.h"
#include "log/logger.h"
#include "storage/db_check.h"
#include "storage/migrations.h"

namespace veltrane::storage {
namespace {

using common::Error;
using common::FailWrap;
using common::Result;

bool Exists(const std::string& path) { return common::PathExists(path); }

// The project folders ("proj_…") the data folder holds.
int CountProjectFolders(const std::string& data_dir) {
  auto names = common::ListDir(data_dir);
  if (!names) return 0;
  int count = 0;
  for (const std::string& name : *names) {
    if (!name.starts_with("proj_")) continue;
    auto info = common::Stat(common::filepath::Join({data_dir, name}));
    if (info && info->kind == common::FileKind::kDirectory) ++count;
  }
  return count;
}

// -1 when there is no such file.
std::int64_t FileSize(const std::string& path) {
  auto info = common::Stat(path);
  return info ? info->size : -1;
}

void Notice(common::RuntimeKind kind, log::LogLevel level, const std::string& message,
            const std::string& category = "MIGRATION") {
  if (kind == common::RuntimeKind::kDesktop) {
    common::ConsoleNotice(fmt::format("[{}] {}", log::LevelName(level), message));
    return;
  }
  auto logger = log::GetLogger()->WithCategory(category);
  if (level == log::LogLevel::Warn) {
    logger->Warn(message);
  } else {
    logger->Info(message);
  }
}

// A database that is missing or empty beside what only a used folder holds has lost the
// records of that folder: opening it would start empty over them. A first start writes the key
// ring before the database, and the database before any project folder, so a key ring alone
// is a first start that was cut off. Nothing is created or changed when refusing.
common::Status RefuseLostRecords(const std::string& data_dir, const std::string& db_path) {
  const std::int64_t db_size = FileSize(db_path);
  if (db_size > 0) return {};
  const std::int64_t wal_size = FileSize(db_path + "-wal");
  const int projects = CountProjectFolders(data_dir);
  if (db_size == 0) {
    // An empty file is SQLite's empty database; its log, if any, may still hold everything.
    if (wal_size > 0 || projects == 0) return {};
    return common::Fail(fmt::format("初始化数据库失败: 数据库文件 {} 为空（0 字节），而数据目录中已有 {} 个项目文件夹，"
                                    "项目记录可能已丢失。数据库未作改动：请从备份恢复该文件，或删除它以新建空数据库",
                                    db_path, projects));
  }
  const std::string keyring_path = common::filepath::Join({data_dir, "keyring.bin"});
  if (!Exists(keyring_path) || (projects == 0 && wal_size < 0)) return {};
  std::string found = fmt::format("密钥环文件 {}", keyring_path);
  if (projects > 0) found += fmt::format("、{} 个项目文件夹", projects);
  if (wal_size >= 0) found += fmt::format("、预写日志 {}-wal", db_path);
  return common::Fail(fmt::format("初始化数据库失败: 数据库文件 {} 不存在，而数据目录中已有{}，项目记录不在其中。"
                                  "未新建数据库：请把数据库文件放回原处后重试；若要重新开始，请先把数据目录 {} 移到别处",
                                  db_path, found, data_dir));
}

// True when the file starts with SQLite's plain header; an encrypted database's first page
// is ciphertext from its first byte.
Result<bool> IsPlainSqliteFile(const std::string& path) {
  static constexpr std::string_view kHeader{"SQLite format 3\0", 16};
  auto file = common::File::Open(path, common::File::kReadOnly);
  if (!file) return std::unexpected(file.error());
  char buf[16];
  std::size_t got = 0;
  while (got < sizeof buf) {
    auto n = file->Read(buf + got, sizeof buf - got);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    got += *n;
  }
  return std::string_view(buf, got) == kHeader;
}

}  // namespace

Result<std::string> MoveAsideLegacyDatabase(const std::string& db_path, const std::string& keyring_path) {
  auto db_info = common::Stat(db_path);
  if (!db_info) return std::string();
  const std::int64_t db_size = db_info->size;
  if (auto keyring = common::Stat(keyring_path); keyring || !keyring.error().Is(common::ErrorCode::kNotFound))
    return std::string();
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

  if (auto moved = common::RenameNamingBoth(db_path, backup); !moved) return FailWrap("备份旧数据库失败", moved.error());
  // The log may hold committed transactions that were never checkpointed: it goes with the
  // backup, under the name SQLite looks for beside it.
  const std::string wal = db_path + "-wal";
  if (auto moved = common::RenameNamingBoth(wal, backup + "-wal");
      !moved && !moved.error().Is(common::ErrorCode::kNotFound)) {
    return FailWrap("备份旧数据库失败", moved.error());
  }
  (void)common::RemoveFile(db_path + "-shm", common::IfMissing::kSucceed);
  return backup;
}

Result<OpenedStorage> OpenStorage(const std::string& data_dir, common::RuntimeKind kind, common::Clock& clock) {
  return OpenStorage(data_dir, kind, machineFingerprint, clock);
}

Result<OpenedStorage> OpenStorage(const std::string& data_dir, common::RuntimeKind kind,
                                  const MachineIdentityProvider& identity, common::Clock& clock) {
  const std::string db_path = common::filepath::Join({data_dir, "veltrane.db"});
  const std::string keyring_path = common::filepath::Join({data_dir, "keyring.bin"});

  auto backup = MoveAsideLegacyDatabase(db_path, keyring_path);
  if (!backup) return std::unexpected(backup.error());
  if (!backup->empty()) Notice(kind, log::LogLevel::Info, fmt::format("检测到旧明文数据库，已备份为: {}", *backup));

  if (auto kept = RefuseLostRecords(data_dir, db_path); !kept) return std::unexpected(kept.error());

  auto keyring = LoadOrCreateKeyring(data_dir, identity);
  if (!keyring) return FailWrap("初始化密钥环失败", keyring.error());
  const std::string hex_key = keyring->HexKey();
  auto imageCrypto = InitImageCrypto(hex_key);

  // Nothing may write into a damaged file: it is checked before SQLite opens it.
  auto checked = CheckDatabaseFile(db_path, hex_key);
  if (!checked) {
    return common::Fail(fmt::format("初始化数据库失败: {}。数据库未作改动，请从备份恢复该文件", checked.error().message()));
  }
  // SQLite's recovery drops what follows a damaged log frame without a word.
  if (!checked->log_loss.empty()) Notice(kind, log::LogLevel::Warn, checked->log_loss, "STORAGE");

  auto db = NewDB(db_path, hex_key);
  if (!db) return FailWrap("初始化数据库失败", db.error());
  if (auto s = (*db)->InitSchema(); !s) {
    (void)(*db)->Close();
    return FailWrap("初始化数据库表结构失败", s.error());
  }
  if (auto s = (*db)->EnsureCriticalSchema(); !s) {
    Notice(kind, log::LogLevel::Warn, fmt::format("关键列预检失败: {}", s.error().message()));
  }
  if (auto s = NewMigrationManagerWithDefaults(*db).MigrateUp(); !s) {
    Notice(kind, log::LogLevel::Warn, fmt::format("数据库迁移部分失败（不影响启动）: {}", s.error().message()));
  }
  // A damaged file is not worked on: the warnings above would otherwise let start-up go on
  // writing into it.
  if ((*db)->Malformed()) {
    (void)(*db)->Close();
    return common::Fail(fmt::format("初始化数据库失败: 数据库文件已损坏，已停止写入（请从备份恢复 {}）", db_path));
  }
  return OpenedStorage{.keyring = std::move(*keyring),
                       .imageCrypto = std::move(imageCrypto),
                       .db = *db,
                       .projects = NewProjectStore(*db, clock),
                       .documents = NewDocumentStore(*db, clock),
                       .reports = NewReportStore(*db)};
}

}  // namespace veltrane::storage
