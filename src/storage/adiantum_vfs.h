// The SQLite file layer "adiantum": every 4096-byte block of the database, its rollback
// journal and its write-ahead log is stored Adiantum-encrypted, the block's offset in its own
// file as the tweak. The key arrives by "PRAGMA hexkey='<64 hex digits>'"; without one the
// database reads as empty and refuses writes. The "-shm" index stays plain.
#pragma once

#include "common/error.h"

namespace veltrane::storage {

inline constexpr const char* kAdiantumVfsName = "adiantum";
inline constexpr int kCipherBlockSize = 4096;

// Registers the layer over SQLite's default file layer, once per process; not as the default.
common::Status RegisterAdiantumVfs();

}  // namespace veltrane::storage
