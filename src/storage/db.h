// The one database handle of the process: a single SQLite connection through the "adiantum"
// file layer, shared by every store and serialised by a mutex. Query results are read whole,
// so no caller holds the connection between calls; a transaction holds it until it ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"
#include "common/time.h"

struct sqlite3;
struct sqlite3_stmt;

namespace veltrane::storage {

struct Blob {
  std::string bytes;
};
// NULL, INTEGER, REAL, TEXT, BLOB.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;
using Args = std::vector<Value>;

class Row {
 public:
  explicit Row(std::vector<Value> values) : values_(std::move(values)) {}
  std::size_t size() const { return values_.size(); }
  bool IsNull(std::size_t i) const;
  // TEXT or BLOB bytes, a number's decimal text; NULL reads as "" (the nullable columns).
  common::Result<std::string> Text(std::size_t i) const;
  // INTEGER, an integral REAL or a decimal TEXT; NULL reads as 0.
  common::Result<std::int64_t> Int(std::size_t i) const;
  // RFC 3339 or SQLite's "YYYY-MM-DD HH:MM:SS" text; NULL reads as the zero time.
  common::Result<common::Time> TimeValue(std::size_t i) const;
  const Value& at(std::size_t i) const { return values_.at(i); }

 private:
  std::vector<Value> values_;
};

struct Rows {
  std::vector<Row> rows;
  // A failure while stepping through the result; the rows read before it are kept.
  std::optional<common::Error> err;
};

struct ExecResult {
  std::int64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

// The statement operations shared by the handle and a transaction; the caller holds the lock.
class Conn {
 public:
  // `malformed` is the handle's flag: raised when SQLite reports the file damaged, after which
  // no statement that writes runs.
  explicit Conn(sqlite3* db, std::atomic<bool>* malformed = nullptr) : db_(db), malformed_(malformed) {}
  common::Result<ExecResult> Exec(std::string_view sql, const Args& args = {});
  common::Result<Rows> Query(std::string_view sql, const Args& args = {});
  // Fails with ErrorCode::kNoRows ("sql: no rows in result set") when there is no row.
  common::Result<Row> QueryRow(std::string_view sql, const Args& args = {});

 private:
  common::Error StepError() const;
  common::Status RefuseWriteWhenMalformed(sqlite3_stmt* stmt) const;

  sqlite3* db_;
  std::atomic<bool>* malformed_;
};

class Tx {
 public:
  Tx(std::unique_lock<std::mutex> lock, sqlite3* db, std::atomic<bool>* malformed = nullptr)
      : lock_(std::move(lock)), conn_(db, malformed), db_(db) {}
  Tx(Tx&& other) noexcept;
  Tx& operator=(Tx&&) = delete;
  ~Tx();  // rolls back when neither Commit nor Rollback ran

  common::Result<ExecResult> Exec(std::string_view sql, const Args& args = {}) { return conn_.Exec(sql, args); }
  common::Result<Rows> Query(std::string_view sql, const Args& args = {}) { return conn_.Query(sql, args); }
  common::Result<Row> QueryRow(std::string_view sql, const Args& args = {}) { return conn_.QueryRow(sql, args); }
  common::Status Commit();
  common::Status Rollback();

 private:
  std::unique_lock<std::mutex> lock_;
  Conn conn_;
  sqlite3* db_;
  bool done_ = false;
};

class DB {
 public:
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Closes the connection; later statements fail with "sql: database is closed".
  common::Status Close();
  common::Result<ExecResult> Exec(std::string_view sql, const Args& args = {});
  common::Result<Rows> Query(std::string_view sql, const Args& args = {});
  common::Result<Row> QueryRow(std::string_view sql, const Args& args = {});
  common::Result<Tx> Begin();
  common::Status Ping();
  const std::string& Path() const { return path_; }
  // True once SQLite has reported the file damaged; from then on every write is refused.
  bool Malformed() const { return malformed_.load(); }

  // False on any failure.
  bool TableExists(std::string_view name);

  // Schema (schema.cc).
  common::Status InitSchema();
  common::Status EnsureCriticalSchema();
  // `columns` maps a column name to its declared type; the names are the program's own.
  common::Status AddMissingColumns(std::string_view table, const std::map<std::string, std::string>& columns);
  common::Status DropSchema();

 private:
  friend common::Result<std::shared_ptr<DB>> NewDB(const std::string& path, const std::string& hex_key);
  DB(std::string path, sqlite3* conn) : path_(std::move(path)), conn_(conn) {}
  common::Result<std::unique_lock<std::mutex>> Lock();

  std::string path_;
  std::mutex mu_;
  sqlite3* conn_;
  std::atomic<bool> malformed_{false};
};

using DBPtr = std::shared_ptr<DB>;

// Opens (creating when missing) the encrypted database at `path` keyed by 64 hex digits and
// applies the connection settings.
common::Result<DBPtr> NewDB(const std::string& path, const std::string& hex_key);

}  // namespace veltrane::storage
