// A database file SQLite finds damaged: the statement that meets the damage fails with a
// clear message and nothing is written to the file afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/file_util.h"
#include "storage/db.h"
#include "test_util.h"
#include "testing/result_matchers.h"

namespace veltrane::storage {
namespace {

using ::testing::HasSubstr;

class DamagedDbTest : public testing::TempDirTest {};

TEST_F(DamagedDbTest, AfterSqliteReportsDamageNoWriteRuns) {
  std::int64_t root = 0;
  {
    auto db = NewDB(Path("veltrane.db"), testing::kTestHexKey);
    ASSERT_OK(db);
    ASSERT_TRUE((*db)->Exec("CREATE TABLE a (x TEXT); CREATE TABLE b (y INTEGER)"));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE((*db)->Exec("INSERT INTO a VALUES (?)", {std::string(200, 'a')}));
    ASSERT_TRUE((*db)->Exec("INSERT INTO b VALUES (1)"));
    auto row = (*db)->QueryRow("SELECT rootpage FROM sqlite_master WHERE name = 'a'");
    ASSERT_TRUE(row);
    root = *row->Int(0);
    ASSERT_TRUE((*db)->Close());
  }
  // One flipped byte in table a's root page garbles the whole block once it is decrypted.
  std::string file = Slurp("veltrane.db");
  ASSERT_GT(file.size(), static_cast<std::size_t>(root) * 4096);
  file[static_cast<std::size_t>(root - 1) * 4096 + 1000] ^= 0x5a;
  ASSERT_TRUE(common::WriteFile(Path("veltrane.db"), file));

  auto db = NewDB(Path("veltrane.db"), testing::kTestHexKey);
  ASSERT_OK(db);
  auto read = (*db)->Query("SELECT COUNT(*) FROM a");
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error().message(), HasSubstr("数据库文件已损坏"));
  EXPECT_TRUE((*db)->Malformed());

  struct Write {
    const char* sql;
  };
  for (const Write w : {Write{"INSERT INTO b VALUES (2)"}, Write{"UPDATE b SET y = 3"}, Write{"CREATE TABLE c (z)"}}) {
    SCOPED_TRACE(w.sql);
    auto r = (*db)->Exec(w.sql);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "数据库文件已损坏，已停止写入（请从备份恢复数据库文件）");
  }
  auto tx = (*db)->Begin();
  ASSERT_TRUE(tx);
  EXPECT_FALSE(tx->Exec("INSERT INTO b VALUES (4)"));
  (void)tx->Rollback();
  // Reads of undamaged tables still answer.
  auto b = (*db)->QueryRow("SELECT COUNT(*), MAX(y) FROM b");
  ASSERT_OK(b);
  EXPECT_EQ(*b->Int(0), 1);
  EXPECT_EQ(*b->Int(1), 1);
  ASSERT_TRUE((*db)->Close());
  EXPECT_EQ(Slurp("veltrane.db"), file);
}

}  // namespace
}  // namespace veltrane::storage
