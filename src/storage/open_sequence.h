// The start-up steps from the data folder to the stores, shared by the desktop application
// and the command line: an old database without a key ring moved aside, the key ring and
// image key, the database, its schema, critical columns and migrations, and the stores.
#pragma once

#include <memory>
#include <string>

#include "common/clock.h"
#include "common/error.h"
#include "common/runtime_kind.h"
#include "storage/crypto.h"
#include "storage/db.h"
#include "storage/stores.h"

namespace veltrane::storage {

struct OpenedStorage {
  Keyring keyring;
  // The stored pictures' key, derived from the key ring's data key.
  std::shared_ptr<const ImageCrypto> imageCrypto;
  DBPtr db;
  std::shared_ptr<ProjectStore> projects;
  std::shared_ptr<DocumentStore> documents;
  std::shared_ptr<ReportStore> reports;
};

// The data folder exists already. A failure up to and including the schema ends start-up
// and is returned; the critical columns and the migrations only warn, on the console for the
// desktop and in the log for the command line. The stores stamp their records by `clock`.
common::Result<OpenedStorage> OpenStorage(const std::string& data_dir, common::RuntimeKind kind, common::Clock& clock);
common::Result<OpenedStorage> OpenStorage(const std::string& data_dir, common::RuntimeKind kind,
                                          const MachineIdentityProvider& identity, common::Clock& clock);

// Moves an old plain database that has no key ring beside it out of the way: "<db>.bak", or the
// first free "<db>.bak.N", taking its "-wal" along; "-shm" is removed. Returns the backup path,
// or "" when there was nothing to move. A database without a key ring that is not plain SQLite
// is refused and left where it is.
common::Result<std::string> MoveAsideLegacyDatabase(const std::string& db_path, const std::string& keyring_path);

}  // namespace veltrane::storage
