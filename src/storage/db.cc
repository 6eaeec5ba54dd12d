/*
 * Runs SQL on a single SQLite connection opened through the encrypting layer, and copies results
 * into memory before the statement is finalized. DB locks its mutex, then lets a short-lived Conn
 * prepare, bind and step the statement. Begin moves that lock into the Tx, which holds it until
 * commit or rollback, so other threads wait for the whole transaction. Damage found while stepping
 * sets a flag shared by the Conns of one DB, and writing statements are refused from then on.
 * NewDB registers the layer, opens and keys the connection and applies the settings before a DB
 * exists.
 */
#include "storage/db.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "storage/adiantum_vfs.h"

namespace veltrane::storage {
namespace {

using common::Error;
using common::ErrorCode;
using common::Fail;
using common::FailWrap;
using common::Result;
using common::Status;

constexpr const char* kClosedMessage = "sql: database is closed";
constexpr const char* kNoRowsMessage = "sql: no rows in result set";
constexpr const char* kMalformedMessage = "数据库文件已损坏";

// The mask reduces an extended result code to its primary one, which sits in the low byte: 266 (a
// read I/O error) gives 10, SQLITE_IOERR.
Error SqliteError(sqlite3* db) {
  // A full disk is said in the user's words, so that every message built on it names the disk.
  if ((sqlite3_errcode(db) & 0xff) == SQLITE_FULL) return Error(fmt::format("磁盘空间不足 ({})", sqlite3_errmsg(db)));
  return Error(sqlite3_errmsg(db));
}

// Owns one prepared statement and finalizes it on every way out of a method. Copying is barred
// because two owners would finalize it twice; finalizing null does nothing, so a failed or empty
// prepare needs no special care.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }
  sqlite3_stmt** out() { return &stmt_; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// SQLite treats unbound parameters as NULL, so a wrong number of arguments would otherwise pass
// unnoticed; hence the count is checked first.
Status Bind(sqlite3* db, sqlite3_stmt* stmt, const Args& args) {
  const int expected = sqlite3_bind_parameter_count(stmt);
  if (expected != static_cast<int>(args.size())) {
    return Fail(fmt::format("sql: expected {} arguments, got {}", expected, args.size()));
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    // SQLite numbers parameters from 1.
    const int idx = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    const Value& v = args[i];
    if (std::holds_alternative<std::monostate>(v)) {
      rc = sqlite3_bind_null(stmt, idx);
    } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt, idx, *n);
    } else if (const auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt, idx, *d);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      // SQLITE_TRANSIENT makes SQLite take its own copy, so `args` need not outlive the call.
      rc = sqlite3_bind_text64(stmt, idx, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      const auto& b = std::get<Blob>(v).bytes;
      rc = sqlite3_bind_blob64(stmt, idx, b.data(), b.size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return std::unexpected(SqliteError(db));
  }
  return {};
}

// True when there is a statement to run, false when the text held just white space or a comment.
// `tail` points into the buffer of `sql`, which lets Exec work out how much was consumed.
Result<bool> Prepare(sqlite3* db, std::string_view sql, Statement& stmt, const char** tail) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), stmt.out(), tail) != SQLITE_OK) {
    return std::unexpected(SqliteError(db));
  }
  return stmt.get() != nullptr;
}

// The type is read before the value, since a converting read leaves the reported type undefined.
// The length is asked for after the pointer, so that it belongs to the form just fetched.
Value ColumnValue(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      // SQLite returns a null pointer for a zero-length blob; it becomes an empty Blob, distinct
      // from NULL.
      return Blob{p == nullptr ? std::string() : std::string(p, n)};
    }
    default:
      return std::monostate{};
  }
}

Error ConvertError(std::size_t i, std::string_view what) {
  return Error(fmt::format("sql: Scan error on column index {}: {}", i, what));
}

}  // namespace

// The column index counts from 0, and one past the last column throws std::out_of_range, here and
// in the getters below.
bool Row::IsNull(std::size_t i) const { return std::holds_alternative<std::monostate>(values_.at(i)); }

// NULL and empty text both come back as an empty string; use IsNull to tell them apart.
Result<std::string> Row::Text(std::size_t i) const {
  const Value& v = values_.at(i);
  if (std::holds_alternative<std::monostate>(v)) return std::string();
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* b = std::get_if<Blob>(&v)) return b->bytes;
  if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  return fmt::format("{}", std::get<double>(v));
}

Result<std::int64_t> Row::Int(std::size_t i) const {
  const Value& v = values_.at(i);
  if (std::holds_alternative<std::monostate>(v)) return std::int64_t{0};
  if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
  if (const auto* d = std::get_if<double>(&v)) {
    // Whole numbers pass, so 3.0 gives 3 and 3.5 is an error. The bound stays below the int64
    // limit of about 9.22e18, where the cast would be undefined; NaN and the infinities fail the
    // test too.
    if (std::trunc(*d) == *d && std::fabs(*d) < 9.2e18) return static_cast<std::int64_t>(*d);
    return std::unexpected(ConvertError(i, "converting a real to an integer"));
  }
  const std::string& s = std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::get<Blob>(v).bytes;
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be the number: "-7" is accepted, while "", " 7", "+7" and "7x" are errors.
  if (ec != std::errc() || end != s.data() + s.size()) {
    return std::unexpected(ConvertError(i, fmt::format("converting \"{}\" to an integer: invalid syntax", s)));
  }
  return out;
}

// NULL gives a default Time rather than an error. RFC 3339 is tried first, then SQLite's own form.
Result<common::Time> Row::TimeValue(std::size_t i) const {
  const Value& v = values_.at(i);
  if (std::holds_alternative<std::monostate>(v)) return common::Time();
  auto text = Text(i);
  if (!text) return std::unexpected(text.error());
  if (auto t = common::ParseRFC3339(*text)) return *t;
  if (auto t = common::ParseSQLiteTime(*text)) return *t;
  return std::unexpected(ConvertError(i, fmt::format("unsupported time text \"{}\"", *text)));
}

// Must run right after the failed step, because it reads the connection's latest error. It is also
// where the damage flag gets set; errors from prepare and bind go through SqliteError and leave
// the flag alone.
Error Conn::StepError() const {
  const int code = sqlite3_errcode(db_) & 0xff;
  if (malformed_ != nullptr && (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)) {
    malformed_->store(true);
    return Error(fmt::format("{}: {}", kMalformedMessage, sqlite3_errmsg(db_)));
  }
  return SqliteError(db_);
}

// SQLite counts SELECT as read-only, and plain BEGIN, COMMIT and ROLLBACK too, so after damage is
// found data can still be read and an open transaction can still be ended.
Status Conn::RefuseWriteWhenMalformed(sqlite3_stmt* stmt) const {
  if (malformed_ == nullptr || !malformed_->load() || sqlite3_stmt_readonly(stmt) != 0) return {};
  return Fail(fmt::format("{}，已停止写入（请从备份恢复数据库文件）", kMalformedMessage));
}

// With arguments, the first real statement is run and the rest of the text is ignored. Without
// them, all statements run in turn; a failure stops the script but does not undo the earlier ones
// unless a transaction surrounds them.
Result<ExecResult> Conn::Exec(std::string_view sql, const Args& args) {
  ExecResult result;
  // Statements without arguments may come several to a text (schema scripts).
  while (!sql.empty()) {
    Statement stmt;
    const char* tail = nullptr;
    auto prepared = Prepare(db_, sql, stmt, &tail);
    if (!prepared) return std::unexpected(prepared.error());
    // Done before the empty check, so that a comment between two statements is skipped instead of
    // being prepared again.
    sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
    if (!*prepared) continue;  // white space or a comment
    if (auto s = RefuseWriteWhenMalformed(stmt.get()); !s) return std::unexpected(s.error());
    if (auto s = Bind(db_, stmt.get(), args); !s) return std::unexpected(s.error());
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return std::unexpected(StepError());
    // Both numbers describe the latest statement that set them, so rows_affected has meaning after
    // an INSERT, UPDATE or DELETE.
    result.rows_affected = sqlite3_changes64(db_);
    result.last_insert_id = sqlite3_last_insert_rowid(db_);
    if (!args.empty()) break;
  }
  return result;
}

// Runs the first statement of the text and reads its whole result into memory, so the rows stay
// valid after the lock is released.
Result<Rows> Conn::Query(std::string_view sql, const Args& args) {
  Statement stmt;
  auto prepared = Prepare(db_, sql, stmt, nullptr);
  if (!prepared) return std::unexpected(prepared.error());
  if (!*prepared) return Fail("sql: empty statement");
  if (auto s = RefuseWriteWhenMalformed(stmt.get()); !s) return std::unexpected(s.error());
  if (auto s = Bind(db_, stmt.get(), args); !s) return std::unexpected(s.error());
  Rows out;
  const int columns = sqlite3_column_count(stmt.get());
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) values.push_back(ColumnValue(stmt.get(), i));
    out.rows.emplace_back(std::move(values));
  }
  if (rc != SQLITE_DONE) {
    // A failure on the first step is a failure of the query itself.
    if (out.rows.empty()) return std::unexpected(StepError());
    // Rows read before the failure are kept and the call itself succeeds, so a caller must look at
    // `err` before treating the result as complete.
    out.err = StepError();
  }
  return out;
}

// The query runs to its end before the first row is picked, so a query that can match many rows
// should carry a LIMIT. The code kNoRows separates "nothing found" from a real failure.
Result<Row> Conn::QueryRow(std::string_view sql, const Args& args) {
  auto rows = Query(sql, args);
  if (!rows) return std::unexpected(rows.error());
  if (rows->rows.empty()) {
    if (rows->err) return std::unexpected(*rows->err);
    return Fail(kNoRowsMessage, ErrorCode::kNoRows);
  }
  return std::move(rows->rows.front());
}

Tx::Tx(Tx&& other) noexcept
    : lock_(std::move(other.lock_)), conn_(other.conn_), db_(other.db_), done_(other.done_) {
  // The moved-from object no longer holds the lock, and its destructor must not roll back the
  // transaction that now belongs to the new one.
  other.done_ = true;
}

// Leaving a scope without Commit, by an early return or an exception, undoes the work.
Tx::~Tx() {
  if (!done_) (void)Rollback();
}

// Whatever the outcome, the Tx is finished afterwards and cannot be retried.
Status Tx::Commit() {
  if (done_) return Fail("sql: transaction has already been committed or rolled back");
  done_ = true;
  auto r = conn_.Exec("COMMIT");
  if (!r) {
    // A failed COMMIT, for example on a busy database, can leave the transaction open. It is ended
    // before the unlock, or the next user of the connection would land inside it. The result is
    // ignored because SQLite may have rolled back already; the caller gets the COMMIT error.
    conn_.Exec("ROLLBACK");
    lock_.unlock();
    return std::unexpected(r.error());
  }
  lock_.unlock();
  return {};
}

Status Tx::Rollback() {
  if (done_) return Fail("sql: transaction has already been committed or rolled back");
  done_ = true;
  auto r = conn_.Exec("ROLLBACK");
  lock_.unlock();
  if (!r) return std::unexpected(r.error());
  return {};
}

DB::~DB() { (void)Close(); }

// The connection is opened with SQLITE_OPEN_NOMUTEX, so this mutex is what keeps threads apart.
// conn_ is tested after locking, since Close may have cleared it during the wait.
Result<std::unique_lock<std::mutex>> DB::Lock() {
  std::unique_lock<std::mutex> lock(mu_);
  if (conn_ == nullptr) return Fail(kClosedMessage);
  return lock;
}

// Waits for a running transaction to end, as that holds the mutex; a second call does nothing and
// succeeds.
Status DB::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (conn_ == nullptr) return {};
  const int rc = sqlite3_close_v2(conn_);
  conn_ = nullptr;
  if (rc != SQLITE_OK) return Fail(sqlite3_errstr(rc));
  return {};
}

// The lock lives until the return. The mutex is not recursive, so a thread with an open Tx must
// send its statements through that Tx: calling a DB method would wait on itself.
Result<ExecResult> DB::Exec(std::string_view sql, const Args& args) {
  auto lock = Lock();
  if (!lock) return std::unexpected(lock.error());
  return Conn(conn_, &malformed_).Exec(sql, args);
}

Result<Rows> DB::Query(std::string_view sql, const Args& args) {
  auto lock = Lock();
  if (!lock) return std::unexpected(lock.error());
  return Conn(conn_, &malformed_).Query(sql, args);
}

Result<Row> DB::QueryRow(std::string_view sql, const Args& args) {
  auto lock = Lock();
  if (!lock) return std::unexpected(lock.error());
  return Conn(conn_, &malformed_).QueryRow(sql, args);
}

Result<Tx> DB::Begin() {
  auto lock = Lock();
  if (!lock) return std::unexpected(lock.error());
  if (auto r = Conn(conn_, &malformed_).Exec("BEGIN"); !r) return std::unexpected(r.error());
  // Hands over the lock still held, leaving no gap in which another thread could slip a statement
  // in after BEGIN. Had BEGIN failed, the local lock would have been released on return.
  return Tx(std::move(*lock), conn_, &malformed_);
}

Status DB::Ping() {
  auto r = QueryRow("SELECT 1");
  if (!r) return std::unexpected(r.error());
  return {};
}

// COUNT(*) yields a row even when nothing matches, so a missing row means the query failed; that
// too is answered with false.
bool DB::TableExists(std::string_view name) {
  auto row = QueryRow("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?", {std::string(name)});
  if (!row) return false;
  auto n = row->Int(0);
  return n && *n > 0;
}

namespace {

// Looks at the characters alone, not at how many there are.
bool IsHexText(std::string_view s) {
  for (char c : s) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

constexpr int kBusyTimeoutMs = 5000;

// Opens the connection and hands it the key: the pool's "new connection" step.
Result<sqlite3*> Connect(const std::string& path, const std::string& hex_key) {
  sqlite3* db = nullptr;
  // The layer is named directly instead of through a URI, so '?', '#' and '%' in a path
  // keep their plain meaning.
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 kAdiantumVfsName);
  if (rc != SQLITE_OK) {
    // SQLite usually supplies a handle even when opening fails. The message is read from it before
    // the close, and the handle has to be closed all the same.
    Error e = db != nullptr ? SqliteError(db) : Error(sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return std::unexpected(e);
  }
  // Only hex digits may reach the SQL text of the key statement.
  if (!IsHexText(hex_key)) {
    sqlite3_close_v2(db);
    return Fail("hexkey: the key must be 64 hex digits (32 bytes)");
  }
  const std::string key_sql = fmt::format("PRAGMA hexkey='{}';", hex_key);
  char* err = nullptr;
  if (sqlite3_exec(db, key_sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    Error e(err != nullptr ? err : sqlite3_errmsg(db));
    // The message was allocated by SQLite and must go back through sqlite3_free, after it has been
    // used.
    sqlite3_free(err);
    sqlite3_close_v2(db);
    return std::unexpected(e);
  }
  // The settings below start with the switch to WAL, which needs a lock that another process
  // opening the same folder may hold for a moment; wait for it as the last setting will.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return db;
}

// Run in this order on the fresh connection. A negative cache_size counts KiB, so -64000 is about
// 64 MB; the mmap_size is 256 MiB. SQLite keeps foreign_keys per connection, so it has to be set
// at every open.
constexpr const char* kSettings[] = {
    "PRAGMA journal_mode = WAL",    "PRAGMA synchronous = NORMAL",   "PRAGMA cache_size = -64000",
    "PRAGMA temp_store = MEMORY",   "PRAGMA mmap_size = 268435456", "PRAGMA page_size = 4096",
    "PRAGMA foreign_keys = ON",     "PRAGMA busy_timeout = 5000",
};

}  // namespace

// Until the DB takes it over in the last line, the raw connection belongs to this function, which
// closes it on failure.
Result<DBPtr> NewDB(const std::string& path, const std::string& hex_key) {
  if (auto s = RegisterAdiantumVfs(); !s) return FailWrap("打开加密数据库失败", s.error());
  sqlite3* conn = nullptr;
  for (const char* statement : kSettings) {
    Status s;
    if (conn == nullptr) {
      // The first statement makes the connection, so a wrong key fails right here.
      auto c = Connect(path, hex_key);
      if (c) {
        conn = *c;
      } else {
        s = std::unexpected(c.error());
      }
    }
    if (s) {
      // This Conn is given no damage flag, so corruption met here surfaces as a plain SQLite error
      // and no handle is made.
      if (auto r = Conn(conn).Exec(statement); !r) s = std::unexpected(r.error());
    }
    if (!s) {
      if (conn != nullptr) sqlite3_close_v2(conn);
      // The message names the setting being applied, so a failure to open or key the file is
      // reported under the first one, journal_mode.
      return FailWrap("配置数据库优化参数失败", Error::Wrap(fmt::format("执行 {} 失败", statement), s.error()));
    }
  }
  // One connection for the life of the handle: the settings above never lapse.
  return DBPtr(new DB(path, conn));
}

}  // namespace veltrane::storage
