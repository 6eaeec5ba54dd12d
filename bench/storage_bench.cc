// Adiantum on one database page, a document workload run through the encrypting file layer
// and through plain SQLite, reported with the ratio of the two, and the start-up check of a
// 52 MB database against SQLite's own quick check.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/adiantum.h"
#include "storage/adiantum_vfs.h"
#include "storage/db_check.h"
#include "storage/open_sequence.h"
#include "testing/scratch_dir.h"

namespace {

using veltrane::storage::Adiantum;

// Runs one direction of the cipher over a single buffer. Each pass works on the previous pass's
// output, so the content keeps changing while the size stays at 4096 bytes.
void PageCipher(benchmark::State& state, bool encrypt) {
  std::uint8_t key[32];
  // The cast keeps the low eight bits: the bytes run 1, 14, 27 and so on, and the last, 31 * 13 +
  // 1 = 404, becomes 148.
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i * 13 + 1);
  Adiantum cipher{std::span<const std::uint8_t, 32>(key, 32)};
  std::vector<std::uint8_t> page(4096, 0x5a);
  std::uint64_t offset = 0;
  for (auto _ : state) {
    // The tweak is a view of the bytes of offset itself, so the addition at the end of the loop is
    // all it takes to change it for the next page.
    const std::span<const std::uint8_t> tweak(reinterpret_cast<const std::uint8_t*>(&offset), 8);
    if (encrypt) {
      cipher.Encrypt(tweak, page);
    } else {
      cipher.Decrypt(tweak, page);
    }
    // Steps by one page, so each pass has a different tweak, as consecutive pages of a file would.
    offset += 4096;
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}

void BM_AdiantumEncryptPage(benchmark::State& state) { PageCipher(state, true); }
void BM_AdiantumDecryptPage(benchmark::State& state) { PageCipher(state, false); }
BENCHMARK(BM_AdiantumEncryptPage);
BENCHMARK(BM_AdiantumDecryptPage);

constexpr int kDocuments = 2000;
// Must divide kDocuments evenly, because COMMIT runs only on the last index of a full batch. 2000
// documents make 20 transactions; a partial batch at the end would stay uncommitted.
constexpr int kBatch = 100;
constexpr std::size_t kTextBytes = 50 * 1024;
// Applied to both databases, so the file layer is the only intended difference. A negative
// cache_size counts KiB: 64000 KiB is less than the 102,400,000 bytes of text, so the workload
// does not fit in SQLite's cache.
const char* const kSettings[] = {
    "PRAGMA journal_mode = WAL",  "PRAGMA synchronous = NORMAL",   "PRAGMA cache_size = -64000",
    "PRAGMA temp_store = MEMORY", "PRAGMA mmap_size = 268435456", "PRAGMA page_size = 4096",
    "PRAGMA foreign_keys = ON",   "PRAGMA busy_timeout = 5000",
};

// Accepts the success codes of both sqlite3_exec and sqlite3_step, so one helper serves both. Any
// other code ends the process, since a time from a failed run would mean nothing.
void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    std::abort();
  }
}

// The text depends only on n, so the plain and encrypted runs store identical bytes.
std::string DocumentText(int n) {
  // Mixed Chinese and ASCII text, different for every document.
  static const char* const kWords[] = {"投标", "报价", "技术方案", "工期", "质量保证", "售后服务", "section ", "item "};
  std::string text = "doc-" + std::to_string(n) + " ";
  // Using n + 1 keeps the seed from being zero. The shifts and xors below turn zero into zero, so
  // document 0 would repeat the first word for its whole length.
  std::uint64_t x = 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(n + 1);
  while (text.size() < kTextBytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    text += kWords[x % 8];
  }
  // The loop can overshoot by part of a word. Cutting to exactly kTextBytes is what lets
  // RunWorkload check its total by multiplication.
  text.resize(kTextBytes);
  return text;
}

// Inserts the documents in transactions of 100, then reads each back by its identifier.
double RunWorkload(const std::string& path, bool encrypted, const std::vector<std::string>& texts) {
  // The clock starts before the open and is read after the close, so keying, schema creation and
  // SQLite's closing work all count.
  const auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        encrypted ? veltrane::storage::kAdiantumVfsName : nullptr),
        db, "open");
  // The key goes in before the settings and the schema, because those statements already read or
  // write the database file.
  if (encrypted) {
    Check(sqlite3_exec(db, "PRAGMA hexkey='000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f';",
                       nullptr, nullptr, nullptr),
          db, "key");
  }
  for (const char* s : kSettings) Check(sqlite3_exec(db, s, nullptr, nullptr, nullptr), db, s);
  // A TEXT primary key gets its own index, so each insert updates two trees and each lookup goes
  // through the index to the row.
  Check(sqlite3_exec(db, "CREATE TABLE documents (id TEXT PRIMARY KEY, content TEXT)", nullptr, nullptr, nullptr), db,
        "create");
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO documents (id, content) VALUES (?, ?)", -1, &insert, nullptr), db, "prep");
  for (int i = 0; i < kDocuments; ++i) {
    if (i % kBatch == 0) Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    const std::string id = "doc_" + std::to_string(i);
    const std::string& text = texts[static_cast<std::size_t>(i)];
    // SQLITE_TRANSIENT makes SQLite take its own copy. The id string dies at the end of each pass
    // while the statement lives on.
    sqlite3_bind_text(insert, 1, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    Check(sqlite3_step(insert), db, "insert");
    // A stepped statement must be reset before new values can be bound to it.
    sqlite3_reset(insert);
    if (i % kBatch == kBatch - 1) Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  }
  // sqlite3_close refuses to close a connection that still has unfinalized statements, so both are
  // finalized before it.
  sqlite3_finalize(insert);
  sqlite3_stmt* select = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT content FROM documents WHERE id = ?", -1, &select, nullptr), db, "prep");
  std::size_t total = 0;
  for (int i = 0; i < kDocuments; ++i) {
    const std::string id = "doc_" + std::to_string(i);
    sqlite3_bind_text(select, 1, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    // A missing row adds nothing here and shows up in the total check below.
    if (sqlite3_step(select) == SQLITE_ROW) total += static_cast<std::size_t>(sqlite3_column_bytes(select, 0));
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  // Expects 2000 * 51200 = 102,400,000 bytes, which proves that every document came back at full
  // length.
  if (total != kDocuments * kTextBytes) std::abort();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_DocumentWorkloadEncryptedVsPlain(benchmark::State& state) {
  // The layer must be registered before sqlite3_open_v2 can find it by name.
  if (!veltrane::storage::RegisterAdiantumVfs()) std::abort();
  const veltrane::testing::ScratchDir scratch("storage_bench");
  // Made once, outside the timed part.
  std::vector<std::string> texts;
  for (int i = 0; i < kDocuments; ++i) texts.push_back(DocumentText(i));
  double plain_ms = 0, encrypted_ms = 0;
  int runs = 0;
  for (auto _ : state) {
    // The increment happens here, so the first pass uses folder 0 but sees runs as 1 below and
    // starts with the plain database. The second pass starts with the encrypted one.
    const std::string dir = scratch / std::to_string(runs++);
    std::filesystem::create_directories(dir);
    // Alternate which run goes first, so neither always meets a warmer or fuller page cache.
    if (runs % 2 == 1) {
      plain_ms += RunWorkload(dir + "/plain.db", false, texts);
      encrypted_ms += RunWorkload(dir + "/encrypted.db", true, texts);
    } else {
      encrypted_ms += RunWorkload(dir + "/encrypted.db", true, texts);
      plain_ms += RunWorkload(dir + "/plain.db", false, texts);
    }
    // Each pass needs fresh files, and removing them keeps the disk from filling with copies.
    std::filesystem::remove_all(dir);
  }
  state.counters["plain_ms"] = plain_ms / runs;
  state.counters["encrypted_ms"] = encrypted_ms / runs;
  // A ratio of summed times, so a longer pass weighs more. 300 ms against 200 ms gives 1.5.
  state.counters["encrypted_over_plain"] = encrypted_ms / plain_ms;
}
// The framework's own time covers both databases together, so the counters carry the comparison.
// An even number of passes gives each order an equal share.
BENCHMARK(BM_DocumentWorkloadEncryptedVsPlain)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

namespace {

// A closed data folder whose database holds about `megabytes` MB of documents, written by the
// program's own stores (schema, indexes, property JSON); its key as hex.
std::string MakeDataFolder(const std::string& dir, int megabytes) {
  // A constant identity, so the folder does not depend on the host the benchmark runs on.
  const veltrane::storage::MachineIdentityProvider machine = [] {
    return veltrane::common::Result<std::string>("bench-machine-0123456789abcdef");
  };
  auto opened = veltrane::storage::OpenStorage(dir, veltrane::common::RuntimeKind::kCommandLine, machine, veltrane::common::SystemClock());
  if (!opened) std::abort();
  // The cast widens the product before it can overflow an int, which would happen from 2048 MB up.
  // For 52 MB, 54,525,952 / 51200 gives 1064 documents.
  const int n = static_cast<int>(static_cast<std::size_t>(megabytes) * 1024 * 1024 / kTextBytes);
  for (int p = 0; p < 10; ++p) {
    const std::string project = "proj_" + std::to_string(p + 1);
    if (!opened->projects->Save(veltrane::document::NewProject(project, "项目", "", veltrane::common::SystemClock().Now()))) std::abort();
    // Project p takes documents p, p + 10, p + 20 and so on, so each index is used exactly once.
    // With 1064 documents, the first four projects get 107 and the others 106.
    for (int i = p; i < n; i += 10) {
      veltrane::document::Document d;
      d.ID = "doc_" + std::to_string(i);
      d.Name = "投标文件" + std::to_string(i) + ".docx";
      d.Path = "/data/bids/" + d.Name;
      d.Format = "docx";
      d.Status = veltrane::document::kParseStatusDone;
      d.Metadata.Author = "张三";
      d.Metadata.Company = "甲公司";
      d.Metadata.WordCount = static_cast<std::int64_t>(kTextBytes / 3);
      d.Content = DocumentText(i);
      if (!opened->documents->Save(d, project)) std::abort();
    }
  }
  // Both checks open the file on their own, outside the stores, and need this key to do so.
  const std::string hex = opened->keyring.HexKey();
  if (!opened->db->Close()) std::abort();
  return hex;
}

// Times a complete check on a new connection, including open, keying and close, so SQLite's own
// cache starts empty on each call.
double QuickCheckMs(const std::string& path, const std::string& hex) {
  const auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE, a wrong path fails instead of producing an empty database that
  // would pass the check.
  Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, veltrane::storage::kAdiantumVfsName), db, "open");
  Check(sqlite3_exec(db, ("PRAGMA hexkey='" + hex + "';").c_str(), nullptr, nullptr, nullptr), db, "key");
  Check(sqlite3_exec(db, "PRAGMA cache_size = -64000", nullptr, nullptr, nullptr), db, "cache");
  std::string answer;
  // A sound database yields the single row "ok". Problem rows overwrite one another in answer, so
  // it then ends as something else and the run aborts below.
  Check(sqlite3_exec(
            db, "PRAGMA quick_check",
            [](void* out, int, char** values, char**) {
              *static_cast<std::string*>(out) = values[0] != nullptr ? values[0] : "";
              // Zero lets sqlite3_exec continue; any other value would make it return
              // SQLITE_ABORT.
              return 0;
            },
            &answer, nullptr),
        db, "quick_check");
  sqlite3_close(db);
  if (answer != "ok") std::abort();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The page check that start-up runs, beside SQLite's quick check of the same file; both read
// a file the page cache holds (as at a start right after the last one).
void BM_StartupCheckOf52MBDatabase(benchmark::State& state) {
  if (!veltrane::storage::RegisterAdiantumVfs()) std::abort();
  const veltrane::testing::ScratchDir scratch("storage_check_bench");
  // The file name must be the one OpenStorage uses inside the folder, because this path is opened
  // and never created.
  const std::string path = scratch / "veltrane.db";
  const std::string hex = MakeDataFolder(scratch.path(), 52);
  (void)QuickCheckMs(path, hex);  // warms the page cache
  double page_ms = 0, quick_ms = 0;
  int runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto checked = veltrane::storage::CheckDatabaseFile(path, hex);
    // The clock is read before the result is examined and before the quick check begins, so the
    // two times do not overlap.
    page_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!checked) std::abort();
    quick_ms += QuickCheckMs(path, hex);
    ++runs;
  }
  // The actual size is reported because 52 counts document text only, without indexes, metadata or
  // page overhead.
  state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(path)) / (1024 * 1024);
  state.counters["page_check_ms"] = page_ms / runs;
  state.counters["quick_check_ms"] = quick_ms / runs;
}
// The framework's time is the sum of both checks; the two averaged counters separate them.
BENCHMARK(BM_StartupCheckOf52MBDatabase)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
