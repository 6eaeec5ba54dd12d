// The check of the encrypted database file at start-up, before SQLite opens it: a file that
// would be written into while damaged is refused instead.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace veltrane::storage {

struct DatabaseFileCheck {
  std::int64_t pages = 0;  // pages read and found whole
  // What the log's recovery will drop of what was written to it, in one line; "" for nothing.
  std::string log_loss;
};

// Reads the file block by block, decrypts each with the key and tests that it is what the
// database can have written: a length of whole blocks, the database header on the first
// block, at least the pages that header counts, and every page a b-tree page with a sane
// header or a page that starts with a page number (overflow and free-list pages; free pages
// are zeroed). The cipher is wide-block, so any changed byte turns its whole page into noise,
// which passes these tests with a chance of about the page count in 2^32 (three in a million
// for a 52 MB database).
// A missing or empty file passes: the caller decides what an empty file means; so does one
// whose first page is no database header under this key (a wrong key looks the same), which
// SQLite then refuses. Errors name the file and the first damage found.
common::Result<DatabaseFileCheck> CheckDatabaseFile(const std::string& path, const std::string& hex_key);

}  // namespace veltrane::storage
