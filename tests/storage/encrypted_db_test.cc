// The encrypted file format as it lands on disk, and the database handle over it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "storage/adiantum.h"
#include "storage/adiantum_vfs.h"
#include "storage/db.h"
#include "storage/hex.h"
#include "test_util.h"
#include "testing/result_matchers.h"

namespace veltrane::storage {
namespace {

using testing::kTestHexKey;

// The explicit length of 16 keeps the closing NUL, which belongs to SQLite's header; a view built
// from the literal alone would stop after 15 characters.
constexpr std::string_view kSqliteMagic("SQLite format 3\0", 16);
// ExpectOpaque searches for the ASCII part of this text, so the two must change together or the
// search would prove nothing.
const std::string kSecretText = "投标文件正文 secret-passage-7781 与报价 ¥1,234,567.00";
// Well formed at 64 hex digits, so it passes the key's format check and fails only once the file
// is read with it.
const std::string kOtherKey = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// Decrypts one block with the bare cipher, without SQLite or the VFS, and so pins the file format
// itself: 4096-byte blocks, each tweaked with its byte offset as 8 little-endian bytes. Index 1
// gives offset 4096 and tweak 00 10 00 and so on. The key must be valid hex, as the decoded result
// is used unchecked.
std::string DecryptBlock(const std::string& file, std::size_t index, const std::string& hex_key) {
  const std::string key = *DecodeHex(hex_key);
  Adiantum cipher(std::span<const std::uint8_t, 32>(reinterpret_cast<const std::uint8_t*>(key.data()), 32));
  // substr makes a copy, so decrypting in place leaves the caller's file bytes as they were.
  std::string block = file.substr(index * 4096, 4096);
  std::uint8_t tweak[8] = {};
  const std::uint64_t offset = index * 4096;
  for (int i = 0; i < 8; ++i) tweak[i] = static_cast<std::uint8_t>(offset >> (8 * i));
  cipher.Decrypt(tweak, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(block.data()), block.size()));
  return block;
}

// No 4096-byte block holds the plain header or the stored text.
void ExpectOpaque(const std::string& file, const std::string& what) {
  ASSERT_FALSE(file.empty()) << what;
  ASSERT_EQ(file.size() % 4096, 0u) << what;
  // The NUL is left out of the search, so the header's text is found whatever byte follows it.
  // Both searches run over the whole file and also catch text that crosses a block boundary.
  EXPECT_EQ(file.find(kSqliteMagic.substr(0, 15)), std::string::npos) << what;
  EXPECT_EQ(file.find("secret-passage-7781"), std::string::npos) << what;
}

// The handle and the raw reads through Slurp address the same veltrane.db, which lets a test
// compare what SQLite reports with the bytes on disk.
class EncryptedDbTest : public testing::TempDirTest {
 protected:
  // A failed open is recorded here and comes back as null, since ASSERT cannot be used in a
  // function with a result. Callers therefore check the pointer before they use it.
  DBPtr Open(const std::string& key = kTestHexKey) {
    auto db = NewDB(Path("veltrane.db"), key);
    EXPECT_OK(db);
    return db ? *db : nullptr;
  }
  // IF NOT EXISTS lets a test call this on a database that already has the table; the new rows are
  // then added to the old ones.
  void WriteSecretRows(DB& db, int rows) {
    ASSERT_TRUE(db.Exec("CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, body TEXT)"));
    for (int i = 0; i < rows; ++i) ASSERT_TRUE(db.Exec("INSERT INTO t (body) VALUES (?)", {kSecretText}));
  }
};

TEST_F(EncryptedDbTest, FileHoldsOnlyCiphertextAndBlockZeroDecryptsToTheHeader) {
  {
    // The log has to be inspected inside this scope, because SQLite moves it into the database and
    // removes it when the last connection closes.
    DBPtr db = Open();
    ASSERT_TRUE(db);
    WriteSecretRows(*db, 200);
    // While open the rows sit in the write-ahead log, which is encrypted too.
    ExpectOpaque(Slurp("veltrane.db-wal"), "wal");
    ASSERT_TRUE(db->Close());
  }
  const std::string file = Slurp("veltrane.db");
  // Each row holds more than 60 bytes of text, so 200 rows exceed 12,000 bytes and cannot fit in
  // two pages. A smaller file would mean the rows never reached it.
  ASSERT_GE(file.size(), 4096u * 2);
  ExpectOpaque(file, "database");
  const std::string page1 = DecryptBlock(file, 0, kTestHexKey);
  EXPECT_EQ(page1.substr(0, 16), kSqliteMagic);
  // SQLite stores the page size big-endian at bytes 16 and 17, so 10 00 reads as 0x1000. The
  // length is given because the second byte is NUL.
  EXPECT_EQ(page1.substr(16, 2), std::string("\x10\x00", 2));  // page size 4096

  DBPtr db = Open();
  ASSERT_TRUE(db);
  // All rows hold the same text, so MIN(body) returns it and the count shows that none was lost.
  auto row = db->QueryRow("SELECT COUNT(*), MIN(body) FROM t");
  ASSERT_TRUE(row);
  EXPECT_EQ(*row->Int(0), 200);
  EXPECT_EQ(*row->Text(1), kSecretText);
  auto check = db->QueryRow("PRAGMA integrity_check");
  ASSERT_TRUE(check);
  EXPECT_EQ(*check->Text(0), "ok");
}

TEST_F(EncryptedDbTest, RollbackJournalIsEncryptedWithItsOwnOffsets) {
  DBPtr db = Open();
  ASSERT_TRUE(db);
  // PERSIST keeps the journal's content on disk after the commit, so it can be inspected.
  ASSERT_TRUE(db->Exec("PRAGMA journal_mode = PERSIST"));
  WriteSecretRows(*db, 50);
  // Changing every row makes SQLite save the old pages in the journal first, so the journal holds
  // the secret text and the search in ExpectOpaque has something to find if encryption were
  // skipped.
  ASSERT_TRUE(db->Exec("UPDATE t SET body = body || 'x'"));
  const std::string journal = Slurp("veltrane.db-journal");
  ASSERT_FALSE(journal.empty());
  ExpectOpaque(journal, "journal");
  auto check = db->QueryRow("PRAGMA integrity_check");
  ASSERT_TRUE(check);
  EXPECT_EQ(*check->Text(0), "ok");
}

TEST_F(EncryptedDbTest, SecondConnectionReadsCommittedRowsFromTheLog) {
  DBPtr writer = Open();
  ASSERT_TRUE(writer);
  WriteSecretRows(*writer, 10);
  // The writer is still open, so no closing checkpoint has moved its rows into the main file
  // before the reader looks for them.
  DBPtr reader = Open();
  ASSERT_TRUE(reader);
  auto row = reader->QueryRow("SELECT COUNT(*) FROM t");
  ASSERT_OK(row);
  EXPECT_EQ(*row->Int(0), 10);
}

// A second process opening the folder while the first still sets its database up must wait
// for the lock instead of failing on its first setting.
TEST_F(EncryptedDbTest, OpeningWaitsForALockHeldByAnotherConnection) {
  DBPtr holder = Open();
  ASSERT_TRUE(holder);
  // Back in rollback mode the switch to WAL needs the lock again, as on a first start.
  ASSERT_TRUE(holder->Exec("PRAGMA journal_mode = DELETE"));
  WriteSecretRows(*holder, 1);
  // In rollback mode an exclusive transaction shuts out readers as well as writers, so the second
  // open meets the lock at its first access. The row is written beforehand and is already
  // committed.
  ASSERT_TRUE(holder->Exec("BEGIN EXCLUSIVE"));
  // The lock goes after 300 ms, while the main thread is still inside NewDB. The open succeeds
  // only if it waits at least that long. The main thread leaves holder alone until the join.
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(holder->Exec("COMMIT"));
  });
  auto second = NewDB(Path("veltrane.db"), kTestHexKey);
  // Joined before the assertion below: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the process.
  release.join();
  ASSERT_OK(second);
  auto row = (*second)->QueryRow("SELECT COUNT(*) FROM t");
  ASSERT_OK(row);
  EXPECT_EQ(*row->Int(0), 1);
}

// Two connections append to one log in turns: each must see the other's blocks, never a stale
// copy of a block it wrote or read before.
TEST_F(EncryptedDbTest, ConnectionsTakingTurnsOnOneLogStayConsistent) {
  DBPtr a = Open();
  DBPtr b = Open();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT)"));
  // Connection a writes the even rows and b the odd ones, and after each insert the other one
  // reads. Row 0 has 100 characters, row 1 has 137 and row 59 has 2283.
  for (int i = 0; i < 60; ++i) {
    DB& writer = i % 2 == 0 ? *a : *b;
    // Odd lengths move every frame boundary to a new place inside its blocks.
    ASSERT_TRUE(writer.Exec("INSERT INTO t (id, body) VALUES (?, ?)",
                            {std::int64_t{i}, std::string(static_cast<std::size_t>(100 + 37 * i), 'a' + i % 26)}));
    DB& reader = i % 2 == 0 ? *b : *a;
    // The sum makes the reader load the bodies as well, though just the count is compared. A stale
    // block would show as a count below i + 1 or as a failed query.
    auto row = reader.QueryRow("SELECT COUNT(*), SUM(length(body)) FROM t");
    ASSERT_OK(row) << i;
    EXPECT_EQ(*row->Int(0), i + 1);
  }
  // Asks SQLite to copy the log into the database file and cut the log to zero length, so that the
  // checks below also cover blocks written back from the log.
  ASSERT_TRUE(a->Exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  // Both handles are checked because each connection has its own page cache.
  for (DB* db : {a.get(), b.get()}) {
    auto check = db->QueryRow("PRAGMA integrity_check");
    ASSERT_TRUE(check);
    EXPECT_EQ(*check->Text(0), "ok");
    auto last = db->QueryRow("SELECT body FROM t WHERE id = 59");
    ASSERT_TRUE(last);
    // For row 59 the length is 100 + 2183 = 2283, and 59 % 26 = 7 makes the letter 'h'.
    EXPECT_EQ(*last->Text(0), std::string(100 + 37 * 59, 'a' + 59 % 26));
  }
}

// A process killed while it commits leaves a database that recovers whole transactions from
// its encrypted log, even when the shared-memory index is gone and must be rebuilt.
TEST(EncryptedDbCrash, KilledWriterLeavesOnlyWholeTransactions) {
  // In this style the child starts the test program afresh instead of continuing from a bare fork,
  // which matters because the body starts a thread of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process runs this body again and shares the parent's folder.
  const veltrane::testing::ScratchDir dir("storage_crash",
                                          veltrane::testing::ScratchDir::Sharing::kWithDeathTestChild);
  const std::string path = dir / "veltrane.db";
  constexpr int kBatch = 50;
  // The body can end by itself only through an exit code, which fails the signal check: 1 for
  // setup, 2 for Begin, 3 for an insert, 4 for Commit.
  EXPECT_EXIT(
      {
        auto db = NewDB(path, testing::kTestHexKey);
        if (!db || !(*db)->Exec("CREATE TABLE t (batch INTEGER, body TEXT)")) std::exit(1);
        std::thread killer;
        for (std::int64_t batch = 0;; ++batch) {
          auto tx = (*db)->Begin();
          if (!tx) std::exit(2);
          for (int i = 0; i < kBatch; ++i) {
            // The bodies run from 3000 to 3049 characters, about 151,000 bytes a batch. One commit
            // thus spans dozens of pages, which gives the kill room to land in the middle of it.
            if (!tx->Exec("INSERT INTO t VALUES (?, ?)", {batch, std::string(3000 + i, 'x')})) std::exit(3);
          }
          if (!tx->Commit()) std::exit(4);
          // Once one transaction is in, the kill lands somewhere inside a later one.
          if (batch == 0) {
            // Started after the first commit, so at least one whole batch is in the file and the
            // check for rows below cannot fail just because the kill came early. SIGKILL runs no
            // destructors, so nothing is closed or rolled back in an orderly way.
            killer = std::thread([] {
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
              ::kill(::getpid(), SIGKILL);
            });
          }
        }
      },
      ::testing::KilledBySignal(SIGKILL), "");
  ::unlink((path + "-shm").c_str());
  {
    auto db = NewDB(path, testing::kTestHexKey);
    ASSERT_OK(db);
    auto check = (*db)->QueryRow("PRAGMA integrity_check");
    ASSERT_TRUE(check);
    EXPECT_EQ(*check->Text(0), "ok");
    // A transaction that was recovered in part would appear as a batch with fewer than 50 rows.
    auto rows = (*db)->Query("SELECT batch, COUNT(*) FROM t GROUP BY batch");
    ASSERT_OK(rows);
    EXPECT_FALSE(rows->rows.empty());
    for (const Row& row : rows->rows) EXPECT_EQ(*row.Int(1), kBatch) << "batch " << *row.Int(0);
  }
}

// Every refused key leaves the file exactly as it was.
TEST_F(EncryptedDbTest, RefusedKeysFailAtTheFirstSettingAndChangeNothing) {
  {
    DBPtr db = Open();
    ASSERT_TRUE(db);
    WriteSecretRows(*db, 5);
  }
  const std::string before = Slurp("veltrane.db");
  struct Case {
    std::string key;
    std::string message;
  };
  // Setting the journal mode is the first statement that needs the file, so a bad key of either
  // kind is reported under this step.
  const std::string prefix = "配置数据库优化参数失败: 执行 PRAGMA journal_mode = WAL 失败: ";
  // The first key has the right form but decrypts the header to noise, which SQLite calls no
  // database. The others fail on form: 62 digits, no digits, and SQL text that must be taken as a
  // key and not run.
  const Case cases[] = {
      {kOtherKey, prefix + "file is not a database"},
      {kTestHexKey.substr(0, 62), prefix + "hexkey: the key must be 64 hex digits (32 bytes)"},
      {"", prefix + "hexkey: the key must be 64 hex digits (32 bytes)"},
      {"00'; DROP TABLE t; --", prefix + "hexkey: the key must be 64 hex digits (32 bytes)"},
  };
  for (const Case& c : cases) {
    auto db = NewDB(Path("veltrane.db"), c.key);
    ASSERT_FALSE(db) << c.key;
    EXPECT_EQ(db.error().message(), c.message) << c.key;
    // Compared after each case, so a change is pinned to the key that caused it.
    EXPECT_EQ(Slurp("veltrane.db"), before) << c.key;
  }
}

TEST_F(EncryptedDbTest, PlainSqliteFileIsNotADatabaseUnderAKey) {
  sqlite3* plain = nullptr;
  ASSERT_EQ(sqlite3_open(Path("veltrane.db").c_str(), &plain), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(plain, "CREATE TABLE old (x TEXT); INSERT INTO old VALUES ('legacy');", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  // Closed before the bytes are taken, so the copy is the finished plain file.
  sqlite3_close(plain);
  const std::string before = Slurp("veltrane.db");
  auto db = NewDB(Path("veltrane.db"), kTestHexKey);
  ASSERT_FALSE(db);
  // The same message as for a wrong key: decrypting a plain header garbles it just as a wrong key
  // does, and SQLite cannot tell the two apart.
  EXPECT_EQ(db.error().message(), "配置数据库优化参数失败: 执行 PRAGMA journal_mode = WAL 失败: file is not a database");
  EXPECT_EQ(Slurp("veltrane.db"), before);
}

TEST_F(EncryptedDbTest, ConnectionWithoutKeyReadsNothingAndWritesNothing) {
  {
    DBPtr db = Open();
    ASSERT_TRUE(db);
    WriteSecretRows(*db, 5);
  }
  const std::string before = Slurp("veltrane.db");
  // The raw open below finds the VFS by its name, so it must be registered by then.
  ASSERT_TRUE(RegisterAdiantumVfs());
  sqlite3* conn = nullptr;
  // The open succeeds although no key was given, because SQLite first reads the file when a
  // statement needs it. The refusal therefore shows in the two statements below.
  ASSERT_EQ(sqlite3_open_v2(Path("veltrane.db").c_str(), &conn, SQLITE_OPEN_READWRITE, kAdiantumVfsName), SQLITE_OK);
  EXPECT_NE(sqlite3_exec(conn, "SELECT COUNT(*) FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_NE(sqlite3_exec(conn, "CREATE TABLE u (x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(conn);
  EXPECT_EQ(Slurp("veltrane.db"), before);
}

TEST_F(EncryptedDbTest, HandleStatementsTransactionsAndClose) {
  DBPtr db = Open();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Exec("CREATE TABLE kv (k TEXT PRIMARY KEY, v BLOB, n INTEGER)"));
  // Covers three kinds of value: text, a blob with a NUL inside, and an empty Value, which is
  // stored as NULL.
  auto ins = db->Exec("INSERT INTO kv VALUES (?, ?, ?)", {std::string("a"), Blob{std::string("\0b", 2)}, Value{}});
  ASSERT_TRUE(ins);
  EXPECT_EQ(ins->rows_affected, 1);

  auto row = db->QueryRow("SELECT v, n FROM kv WHERE k = ?", {std::string("a")});
  ASSERT_TRUE(row);
  EXPECT_EQ(*row->Text(0), std::string("\0b", 2));
  EXPECT_TRUE(row->IsNull(1));
  // NULL reads as 0 through Int, so a caller that must tell it from a real zero has to ask IsNull.
  EXPECT_EQ(*row->Int(1), 0);

  // A query for one row that finds none is an error with its own code, not an empty row, so
  // callers can tell "not found" from a failed statement.
  auto missing = db->QueryRow("SELECT v FROM kv WHERE k = ?", {std::string("zz")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "sql: no rows in result set");
  EXPECT_TRUE(missing.error().Is(common::ErrorCode::kNoRows));

  {
    auto tx = db->Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec("INSERT INTO kv (k) VALUES ('rolled-back')"));
    // Leaving the scope without a commit rolls back.
  }
  {
    auto tx = db->Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec("INSERT INTO kv (k) VALUES ('kept')"));
    ASSERT_TRUE(tx->Commit());
  }
  auto keys = db->Query("SELECT k FROM kv ORDER BY k");
  ASSERT_TRUE(keys);
  // The keys "a" and "kept" remain. A third would mean that the dropped transaction had been
  // committed.
  ASSERT_EQ(keys->rows.size(), 2u);
  EXPECT_EQ(*keys->rows[1].Text(0), "kept");

  EXPECT_TRUE(db->TableExists("kv"));
  EXPECT_FALSE(db->TableExists("nope"));
  EXPECT_EQ(db->Path(), Path("veltrane.db"));

  ASSERT_TRUE(db->Close());
  // Closing twice is allowed and succeeds both times.
  ASSERT_TRUE(db->Close());
  auto after = db->Exec("SELECT 1");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "sql: database is closed");
  // TableExists gives a plain bool, so on a closed handle it answers false where Exec returns an
  // error.
  EXPECT_FALSE(db->TableExists("kv"));
}

}  // namespace
}  // namespace veltrane::storage
