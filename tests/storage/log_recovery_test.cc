// A write-ahead log cut short, as a power cut leaves it: the database opens with every
// transaction whose frames lie in whole cipher blocks before the cut, and takes new writes.
// A log damaged before its end loses what follows the damage, and start-up says so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/file_util.h"
#include "log/logger.h"
#include "storage/db.h"
#include "storage/open_sequence.h"
#include "test_util.h"
#include "testing/result_matchers.h"

namespace veltrane::storage {
namespace {

constexpr std::size_t kBlock = 4096;
constexpr std::size_t kWalHeader = 32;
constexpr std::size_t kFrame = 24 + kBlock;

using ::testing::HasSubstr;

// How many of the transactions that ended the log at `ends` (ends[0] = 0 for none) a log keeps
// whose first `whole` bytes can be decrypted.
std::int64_t TransactionsWithin(const std::vector<std::size_t>& ends, std::size_t whole) {
  std::int64_t n = 0;
  while (n + 1 < static_cast<std::int64_t>(ends.size()) && ends[n + 1] <= whole) ++n;
  return n;
}

// Where the log ends after its last whole frame.
std::size_t LogEnd(std::size_t size) { return size < kWalHeader ? 0 : kWalHeader + (size - kWalHeader) / kFrame * kFrame; }

class TornLogTest : public testing::TempDirTest {
 protected:
  // One table checkpointed into the file, then 16 one-row transactions left in the log, as a
  // program that was killed leaves them. log_end_[c] is where the log ended after row c.
  void SetUp() override {
    TempDirTest::SetUp();
    auto db = NewDB(Path("veltrane.db"), testing::kTestHexKey);
    ASSERT_OK(db);
    ASSERT_OK((*db)->Exec("PRAGMA wal_autocheckpoint = 0"));
    ASSERT_OK((*db)->Exec("CREATE TABLE t (n INTEGER)"));
    ASSERT_OK((*db)->Exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    log_end_.push_back(0);
    for (int n = 1; n <= 16; ++n) {
      ASSERT_OK((*db)->Exec("INSERT INTO t VALUES (?)", {std::int64_t{n}}));
      log_end_.push_back(LogEnd(Slurp("veltrane.db-wal").size()));
    }
    db_file_ = Slurp("veltrane.db");
    log_ = Slurp("veltrane.db-wal");
    ASSERT_TRUE((*db)->Close());
  }

  // The rows a log cut to `length` bytes still holds: a frame is readable when it ends within
  // the whole blocks before the cut, since a cut block cannot be decrypted at all.
  std::int64_t RowsKept(std::size_t length) const { return TransactionsWithin(log_end_, length / kBlock * kBlock); }

  // Puts the file and the log cut to `length` back, as the next start finds them.
  void Restore(std::size_t length) {
    ASSERT_TRUE(common::WriteFile(Path("veltrane.db"), db_file_));
    ASSERT_TRUE(common::WriteFile(Path("veltrane.db-wal"), log_.substr(0, length)));
    ::unlink(Path("veltrane.db-shm").c_str());
  }

  std::vector<std::size_t> log_end_;
  std::string db_file_;
  std::string log_;
};

// Each cut is read through a bare connection that leaves the files as they are on closing (no
// checkpoint) and keeps its log index in memory, so that thousands of cuts stay quick.
TEST_F(TornLogTest, ACutAnywhereInTheLastTwoFramesKeepsWhatCameBefore) {
  ASSERT_EQ(log_end_.back(), kWalHeader + 16 * kFrame) << "one frame per transaction";
  ASSERT_TRUE(common::WriteFile(Path("veltrane.db"), db_file_));
  const std::string uri = "file:" + Path("veltrane.db") + "?vfs=adiantum";
  const std::string key = "PRAGMA hexkey='" + testing::kTestHexKey + "'";
  // Nothing writes the log, so each cut is the one before cut shorter.
  ASSERT_TRUE(common::WriteFile(Path("veltrane.db-wal"), log_));
  std::int64_t fewest = 16;
  for (std::size_t length = log_end_[16]; length >= log_end_[14]; --length) {
    ASSERT_EQ(::truncate(Path("veltrane.db-wal").c_str(), static_cast<off_t>(length)), 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, key.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*), COALESCE(MAX(n), 0) FROM t", -1, &stmt, nullptr), SQLITE_OK)
        << "cut to " << length << ": " << sqlite3_errmsg(db);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW) << "cut to " << length << ": " << sqlite3_errmsg(db);
    const std::int64_t kept = RowsKept(length);
    EXPECT_EQ(sqlite3_column_int64(stmt, 0), kept) << "cut to " << length;
    EXPECT_EQ(sqlite3_column_int64(stmt, 1), kept) << "cut to " << length;
    sqlite3_finalize(stmt);
    ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
    fewest = std::min(fewest, kept);
  }
  EXPECT_TRUE(Slurp("veltrane.db") == db_file_);
  EXPECT_TRUE(Slurp("veltrane.db-wal") == log_.substr(0, log_end_[14]));
  // The two last frames share their blocks with the two before them at most.
  EXPECT_GE(fewest, 13);
}

// After the torn tail is dropped, the log is written on over it and what is committed then
// lasts.
TEST_F(TornLogTest, WritesAfterATornTailLast) {
  for (const std::size_t cut : {24u, 100u, 2000u, 4120u}) {
    SCOPED_TRACE(cut);
    const std::size_t length = log_.size() - cut;
    Restore(length);
    const std::int64_t kept = RowsKept(length);
    {
      auto db = NewDB(Path("veltrane.db"), testing::kTestHexKey);
      ASSERT_OK(db);
      ASSERT_OK((*db)->Exec("PRAGMA wal_autocheckpoint = 0"));
      ASSERT_OK((*db)->Exec("INSERT INTO t VALUES (100)"));
      ASSERT_OK((*db)->Exec("INSERT INTO t VALUES (101)"));
      // Only the log holds them when the program is killed now.
      const std::string db_file = Slurp("veltrane.db");
      const std::string log = Slurp("veltrane.db-wal");
      ASSERT_TRUE((*db)->Close());
      ASSERT_TRUE(common::WriteFile(Path("veltrane.db"), db_file));
      ASSERT_TRUE(common::WriteFile(Path("veltrane.db-wal"), log));
      ::unlink(Path("veltrane.db-shm").c_str());
    }
    auto db = NewDB(Path("veltrane.db"), testing::kTestHexKey);
    ASSERT_OK(db);
    auto row = (*db)->QueryRow("SELECT COUNT(*), SUM(n >= 100) FROM t");
    ASSERT_OK(row);
    EXPECT_EQ(*row->Int(0), kept + 2);
    EXPECT_EQ(*row->Int(1), 2);
    ASSERT_TRUE((*db)->Close());
  }
}

using testing::kMachine;

// Sixteen documents saved one by one after the schema was checkpointed: the log holds all of
// them when the program is killed.
class LogDamageTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    common::SetConsoleNoticeTarget(common::ConsoleTarget::kStdout);
    {
      auto first = Start();
      ASSERT_OK(first);
      ASSERT_TRUE(first->db->Close());
    }
    auto opened = Start();
    ASSERT_OK(opened);
    ASSERT_TRUE(opened->projects->Save(document::NewProject("proj_1", "项目", "", common::SystemClock().Now())));
    log_end_.push_back(LogEnd(Slurp("veltrane.db-wal").size()));
    for (int i = 0; i < 16; ++i) {
      document::Document d;
      d.ID = "doc_" + std::to_string(i);
      d.Name = "投标文件.docx";
      d.Content = std::string(300, static_cast<char>('a' + i));
      ASSERT_TRUE(opened->documents->Save(d, "proj_1"));
      log_end_.push_back(LogEnd(Slurp("veltrane.db-wal").size()));
    }
    db_file_ = Slurp("veltrane.db");
    log_ = Slurp("veltrane.db-wal");
    ASSERT_TRUE(opened->db->Close());
  }

  common::Result<OpenedStorage> Start(std::string* printed = nullptr) {
    ::testing::internal::CaptureStdout();
    auto opened = OpenStorage(dir_, common::RuntimeKind::kDesktop, kMachine, common::SystemClock());
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (printed != nullptr) *printed = out;
    return opened;
  }

  // Documents that a log whose first `whole` bytes decrypt still holds (the project's row comes
  // first).
  std::int64_t DocumentsWithin(std::size_t whole) const {
    return TransactionsWithin(log_end_, whole);
  }

  std::vector<std::size_t> log_end_;  // after the project, then after each document
  std::string db_file_;
  std::string log_;
};

std::string Flip(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
  return bytes;
}

TEST_F(LogDamageTest, DamageBeforeTheEndIsReportedWithWhatItLoses) {
  const std::size_t middle = log_end_[8] + 2000;
  // The first frame that shares the damaged block.
  const std::size_t first_bad = (middle / kBlock * kBlock - kWalHeader) / kFrame;
  struct Case {
    std::string what;
    std::function<std::string(const std::string&)> damage;
    std::int64_t documents;
    std::vector<std::string> says;  // empty: no notice
  };
  const std::vector<Case> cases = {
      {"whole log", [](const std::string& l) { return l; }, 16, {}},
      {"a byte flipped in the middle", [&](const std::string& l) { return Flip(l, middle); },
       DocumentsWithin(middle / kBlock * kBlock),
       {"[WARN] 预写日志 " + Path("veltrane.db-wal") + " 第 " + std::to_string(first_bad + 1) + " 帧无法解密或校验不符",
        "个已提交的事务无法恢复"}},
      {"the header block damaged", [](const std::string& l) { return Flip(l, 10); }, 0, {"文件头无法解密或校验不符"}},
      {"cut by 100 bytes", [](const std::string& l) { return l.substr(0, l.size() - 100); },
       DocumentsWithin((log_.size() - 100) / kBlock * kBlock), {"末尾 3996 字节不足一个加密块"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(common::WriteFile(Path("veltrane.db"), db_file_));
    ASSERT_TRUE(common::WriteFile(Path("veltrane.db-wal"), c.damage(log_)));
    ::unlink(Path("veltrane.db-shm").c_str());
    std::string printed;
    auto opened = Start(&printed);
    ASSERT_OK(opened);
    EXPECT_EQ(opened->documents->CountByProject("proj_1", "").value_or(-1), c.documents);
    if (c.says.empty()) {
      EXPECT_EQ(printed, "");
    } else {
      EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
      for (const std::string& part : c.says) EXPECT_THAT(printed, HasSubstr(part));
    }
    ASSERT_TRUE(opened->db->Close());
  }
}

// After a checkpoint the log starts again from its head; the older frames past its new end are
// no damage.
TEST_F(LogDamageTest, FramesOfAnEarlierRoundPastTheEndAreNoLoss) {
  std::string printed;
  auto opened = Start(&printed);
  ASSERT_OK(opened);
  ASSERT_EQ(printed, "");
  ASSERT_OK(opened->db->Exec("PRAGMA wal_checkpoint"));
  document::Document d;
  d.ID = "doc_after";
  d.Name = "补充文件.docx";
  ASSERT_TRUE(opened->documents->Save(d, "proj_1"));
  const std::string db_file = Slurp("veltrane.db");
  const std::string log = Slurp("veltrane.db-wal");
  ASSERT_GT(log.size(), 4 * kBlock) << "the earlier round is still there";
  ASSERT_TRUE(opened->db->Close());
  ASSERT_TRUE(common::WriteFile(Path("veltrane.db"), db_file));
  ASSERT_TRUE(common::WriteFile(Path("veltrane.db-wal"), log));
  ::unlink(Path("veltrane.db-shm").c_str());

  auto again = Start(&printed);
  ASSERT_OK(again);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(again->documents->CountByProject("proj_1", "").value_or(-1), 17);
  ASSERT_TRUE(again->db->Close());
}

// The command line, whose standard output carries only results, logs the same line.
TEST_F(LogDamageTest, TheCommandLineLogsTheLoss) {
  ASSERT_TRUE(common::WriteFile(Path("veltrane.db"), db_file_));
  ASSERT_TRUE(common::WriteFile(Path("veltrane.db-wal"), Flip(log_, log_end_[4] + 100)));
  ::unlink(Path("veltrane.db-shm").c_str());
  ::testing::internal::CaptureStdout();
  auto opened = OpenStorage(dir_, common::RuntimeKind::kCommandLine, kMachine, common::SystemClock());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_OK(opened);
  const auto entries = log::GetLogger()->GetEntriesByCategory("STORAGE", 10);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().Level, "WARN");
  EXPECT_THAT(entries.front().Message, HasSubstr("无法解密或校验不符"));
  ASSERT_TRUE(opened->db->Close());
}

}  // namespace
}  // namespace veltrane::storage
