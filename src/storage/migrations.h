// Versioned schema steps, recorded in schema_migrations once they have run. A failed step is
// left unrecorded, so the next start tries it again.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "storage/db.h"

namespace veltrane::storage {

struct Migration {
  std::string Version;  // applied in byte-wise order of this text
  std::string Description;
  std::function<common::Status(DB&)> Up;
  std::function<common::Status(DB&)> Down;  // kept for completeness; nothing runs it
};

class MigrationManager {
 public:
  explicit MigrationManager(DBPtr db) : db_(std::move(db)) {}

  void Register(Migration m) { migrations_.push_back(std::move(m)); }
  // A copy sorted by Version.
  std::vector<Migration> GetMigrations() const;
  common::Status InitMigrationTable();
  // False on any failure.
  bool IsMigrationApplied(const std::string& version);
  // Applies the unrecorded steps, going on after a failed one; the last failure or success.
  common::Status MigrateUp();

 private:
  DBPtr db_;
  std::vector<Migration> migrations_;
};

MigrationManager NewMigrationManager(DBPtr db);
std::vector<Migration> DefaultMigrations();
MigrationManager NewMigrationManagerWithDefaults(DBPtr db);

}  // namespace veltrane::storage
