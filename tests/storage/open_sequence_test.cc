// Start-up from a data folder: fresh, second start, old plain databases, and the refusals
// that must leave the folder untouched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <dirent.h>

#include <map>
#include <string>

#include "common/console.h"
#include "common/file_util.h"
#include "log/logger.h"
#include "storage/adiantum.h"
#include "storage/hex.h"
#include "storage/open_sequence.h"
#include "test_util.h"
#include "testing/result_matchers.h"

namespace veltrane::storage {
namespace {

using ::testing::HasSubstr;

using testing::kMachine;
// An identity unlike the one the key rings here are made under. A ring made with kMachine and
// opened with this one must fail at the key ring step, before the database is tried.
const MachineIdentityProvider kSecondMachine = [] { return common::Result<std::string>("machine-b-0123456789abcdef"); };

// The 15 readable characters of the header that starts a plain SQLite file. The NUL that follows
// them on disk is left out, so a search for this text also matches a header without it.
constexpr std::string_view kPlainHeader = "SQLite format 3";

// Every file of a folder with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // A folder that cannot be opened gives an empty map. The map is ordered by name, so two
  // snapshots compare equal whatever order readdir returns the entries in.
  std::map<std::string, std::string> files;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      files[n] = *common::ReadFile(dir + "/" + n);
    }
    ::closedir(d);
  }
  return files;
}

// Returns void because ASSERT_EQ may only stand in a void function. A failure prints the statement
// and leaves this helper, not the function that called it.
void Sql(sqlite3* db, const char* sql) { ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

// Each test arranges the files of a temporary data folder, runs the real start-up through Start,
// and then looks at the returned storage, the console text or the bytes left on disk. Start closes
// nothing: the storage it returns stays open, so a test closes the database before it reads
// settled files or starts the same folder again.
class OpenSequenceTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Notices have to go to standard output, since that is the stream Start captures. With another
    // target the checks on printed text would see nothing.
    common::SetConsoleNoticeTarget(common::ConsoleTarget::kStdout);
  }

  // Opens with the desktop root and returns what it printed on the console.
  common::Result<OpenedStorage> Start(std::string* printed = nullptr,
                                      const MachineIdentityProvider& identity = kMachine,
                                      const std::string& dir = "") {
    ::testing::internal::CaptureStdout();
    // An empty dir stands for the fixture's own folder, which is not known yet when default
    // arguments are written. Only this call runs under the capture, so what the test itself prints
    // later is not swallowed.
    auto opened = OpenStorage(dir.empty() ? dir_ : dir, common::RuntimeKind::kDesktop, identity, common::SystemClock());
    // The capture ends whether the start worked or not. googletest allows one capture of standard
    // output at a time, so a capture left open would break the next Start.
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (printed != nullptr) *printed = out;
    return opened;
  }

  // A plain SQLite database in WAL mode whose last transaction still sits in its -wal, as a
  // program that was killed leaves it.
  void MakeLegacyDatabase() {
    // Built in a subfolder and copied out, because the copy in the data folder must look abandoned
    // while the connection that wrote it is still open.
    const std::string src = Path("src");
    ASSERT_TRUE(common::MkdirAll(src));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((src + "/veltrane.db").c_str(), &db), SQLITE_OK);
    Sql(db, "PRAGMA journal_mode = WAL");
    // Without automatic checkpoints the table and its row stay in the -wal file. A backup that
    // left the log behind would therefore lose them, which is what the legacy test looks for.
    Sql(db, "PRAGMA wal_autocheckpoint = 0");
    Sql(db, "CREATE TABLE old (x TEXT)");
    Sql(db, "INSERT INTO old VALUES ('only in the log')");
    // Copied before sqlite3_close: closing the last connection checkpoints the log into the
    // database and deletes it, and the row would no longer be in the log alone.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const std::string name = std::string("veltrane.db") + suffix;
      auto bytes = common::ReadFile(src + "/" + name);
      ASSERT_TRUE(bytes) << name;
      ASSERT_TRUE(common::WriteFile(Path(name), *bytes));
    }
    sqlite3_close(db);
    // The scratch folder goes so that the data folder holds just the three copied files when a
    // test takes its snapshot.
    ASSERT_TRUE(common::RemoveAll(src));
  }
};

TEST_F(OpenSequenceTest, FreshFolderThenSecondStartWithTheSameKey) {
  std::string printed;
  auto first = Start(&printed);
  ASSERT_OK(first);
  // Seven newlines mean seven printed lines on a fresh start, the first being the one for
  // migration 1.0.0. A change that prints one line more or less at first start has to change this
  // number.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 7);
  EXPECT_THAT(printed, ::testing::StartsWith("[MIGRATION] 迁移 1.0.0 执行成功: 初始版本 - 创建基础表结构\n"));
  const std::string hex = first->keyring.HexKey();
  ASSERT_TRUE(first->projects->Save(document::NewProject("p1", "项目", "", common::SystemClock().Now())));
  ASSERT_TRUE(first->db->Close());

  auto second = Start(&printed);
  ASSERT_OK(second);
  // Start overwrites the text of the first run, so an empty string here means the second start
  // printed nothing: no migration ran again and no backup was made.
  EXPECT_EQ(printed, "");
  EXPECT_EQ(second->keyring.HexKey(), hex);
  EXPECT_TRUE(*second->projects->Exists("p1"));
  auto files = Snapshot(dir_);
  EXPECT_TRUE(files.contains("keyring.bin"));
  EXPECT_TRUE(files.contains("veltrane.db"));
}

// Each data folder's pictures are sealed with its own key, which comes back at its next start;
// two folders opened in one process do not share one.
TEST_F(OpenSequenceTest, EachFolderOpensItsOwnPicturesAcrossStartsAndNoOtherFolders) {
  auto first = Start();
  ASSERT_OK(first);
  ASSERT_TRUE(common::MkdirAll(Path("other")));
  // Both storages are open at once, under the same machine identity. Only the folder differs, so a
  // key held once per process or derived from the machine alone would fail the checks below.
  auto other = Start(nullptr, kMachine, Path("other"));
  ASSERT_OK(other);
  ASSERT_TRUE(first->imageCrypto && other->imageCrypto);
  // A failed encryption becomes an empty string, which the next line stops on. Otherwise the later
  // comparisons could pass without a sealed picture.
  const std::string sealed = first->imageCrypto->EncryptImage("picture").value_or("");
  ASSERT_FALSE(sealed.empty());
  EXPECT_EQ(first->imageCrypto->DecryptImage(sealed), "picture");
  // Bytes that this folder's key cannot open come back unchanged rather than as an error, so
  // getting the sealed input back is the sign that the key did not fit.
  EXPECT_EQ(other->imageCrypto->DecryptImage(sealed), sealed);
  EXPECT_EQ(other->imageCrypto->DecryptImage(other->imageCrypto->EncryptImage("its own").value_or("")), "its own");
  ASSERT_TRUE(first->db->Close());
  ASSERT_TRUE(other->db->Close());

  auto again = Start();
  ASSERT_OK(again);
  EXPECT_EQ(again->imageCrypto->DecryptImage(sealed), "picture");
  ASSERT_TRUE(again->db->Close());
}

TEST_F(OpenSequenceTest, StoredTextNeverReachesTheDiskInThePlain) {
  auto opened = Start();
  ASSERT_OK(opened);
  ASSERT_TRUE(opened->projects->Save(document::NewProject("p", "项目", "", common::SystemClock().Now())));
  document::Document doc;
  doc.ID = "d";
  doc.Name = "标书.docx";
  doc.Path = "/in/标书.docx";
  doc.Type = document::kDocTypeTender;
  // Over 20,000 bytes cannot fit in one 4096-byte page, so the text spills over several pages. The
  // long run of x and the marker at its end let both the body and the tail of the text be searched
  // for.
  doc.Content = std::string(20000, 'x') + "UNIQUE-BID-TEXT-31337 投标报价为人民币壹佰万元";
  ASSERT_TRUE(opened->documents->Save(doc, "p"));
  const std::string hex = opened->keyring.HexKey();
  // The file is read after closing, when SQLite has moved the log's pages into it. Before that the
  // text could still lie in the -wal file, and the search would prove nothing.
  ASSERT_TRUE(opened->db->Close());

  const std::string file = Slurp("veltrane.db");
  ASSERT_EQ(file.size() % 4096, 0u);
  ASSERT_GT(file.size(), 4096u * 5);
  // Looks at each 4096-byte block in turn, as a view into the file's bytes without copying.
  // Sixteen x in a row would show in any block whose share of the long text was left plain.
  for (std::size_t k = 0; k < file.size() / 4096; ++k) {
    const std::string_view block(file.data() + k * 4096, 4096);
    EXPECT_EQ(block.find(kPlainHeader), std::string_view::npos) << "block " << k;
    EXPECT_EQ(block.find("UNIQUE-BID-TEXT"), std::string_view::npos) << "block " << k;
    EXPECT_EQ(block.find("xxxxxxxxxxxxxxxx"), std::string_view::npos) << "block " << k;
  }
  const std::string key = *DecodeHex(hex);
  Adiantum cipher(std::span<const std::uint8_t, 32>(reinterpret_cast<const std::uint8_t*>(key.data()), 32));
  // Decrypt works in place, so it gets a copy of the first block. The searches above show only
  // that the text is hidden; this shows that the file opens with the key from the key ring and
  // this cipher, with eight zero bytes as the tweak for the first block.
  std::string block0 = file.substr(0, 4096);
  const std::uint8_t tweak[8] = {};
  cipher.Decrypt(tweak, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(block0.data()), 4096));
  // The length 16 is given so that the closing NUL of the SQLite header is compared too. Built
  // from the literal alone, the string would stop at 15 characters.
  EXPECT_EQ(block0.substr(0, 16), std::string("SQLite format 3\0", 16));
}

TEST_F(OpenSequenceTest, LegacyPlainDatabaseIsMovedAsideWithItsLog) {
  MakeLegacyDatabase();
  const auto before = Snapshot(dir_);
  std::string printed;
  auto opened = Start(&printed);
  ASSERT_OK(opened);
  EXPECT_THAT(printed, ::testing::StartsWith("[INFO] 检测到旧明文数据库，已备份为: " + Path("veltrane.db.bak") + "\n"));

  const auto after = Snapshot(dir_);
  // Equal bytes for both the database and its log show that they were moved as they stood. Opening
  // the old database to checkpoint it first would have changed the one and emptied or removed the
  // other.
  EXPECT_EQ(after.at("veltrane.db.bak"), before.at("veltrane.db"));
  EXPECT_EQ(after.at("veltrane.db.bak-wal"), before.at("veltrane.db-wal"));
  // The -shm file is only an index that SQLite rebuilds from the log, so the backup is complete
  // without it.
  EXPECT_FALSE(after.contains("veltrane.db.bak-shm"));
  EXPECT_TRUE(after.contains("keyring.bin"));
  EXPECT_EQ(after.at("veltrane.db").find(kPlainHeader), std::string::npos);
  EXPECT_EQ(*opened->documents->CountByProject("any", ""), 0);
  ASSERT_TRUE(opened->db->Close());

  // The backup still holds the transaction that only its log had.
  sqlite3* backup = nullptr;
  // SQLite finds a log by adding -wal to the database's name. The row is found only if the log was
  // renamed to match the backup.
  ASSERT_EQ(sqlite3_open(Path("veltrane.db.bak").c_str(), &backup), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(backup, "SELECT x FROM old", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "only in the log");
  sqlite3_finalize(stmt);
  sqlite3_close(backup);
}

TEST_F(OpenSequenceTest, AnEarlierBackupIsNeverOverwritten) {
  MakeLegacyDatabase();
  ASSERT_TRUE(common::WriteFile(Path("veltrane.db.bak"), "earlier backup"));
  // A log without a database beside it takes up number 1 as well. The backup must go on to .bak.2,
  // since a database named .bak.1 would be paired with this foreign log.
  ASSERT_TRUE(common::WriteFile(Path("veltrane.db.bak.1-wal"), "its log"));
  std::string printed;
  auto opened = Start(&printed);
  ASSERT_OK(opened);
  EXPECT_THAT(printed, HasSubstr("已备份为: " + Path("veltrane.db.bak.2") + "\n"));
  const auto after = Snapshot(dir_);
  EXPECT_EQ(after.at("veltrane.db.bak"), "earlier backup");
  EXPECT_EQ(after.at("veltrane.db.bak.1-wal"), "its log");
  EXPECT_TRUE(after.contains("veltrane.db.bak.2"));
  EXPECT_TRUE(after.contains("veltrane.db.bak.2-wal"));
}

TEST_F(OpenSequenceTest, KeyRingWithoutDatabaseGetsANewDatabaseUnderTheSameKey) {
  auto first = Start();
  ASSERT_TRUE(first);
  const std::string hex = first->keyring.HexKey();
  ASSERT_TRUE(first->db->Close());
  // All three files go, so that the key ring is the only trace of the first start. A log left
  // behind would make the folder count as one that lost its database.
  for (const char* name : {"veltrane.db", "veltrane.db-wal", "veltrane.db-shm"}) ::unlink(Path(name).c_str());
  auto second = Start();
  ASSERT_OK(second);
  EXPECT_EQ(second->keyring.HexKey(), hex);
  EXPECT_FALSE(Snapshot(dir_).contains("veltrane.db.bak"));
}

// A database that is gone or empty beside a used folder's key ring, project folders or log
// has lost that folder's records: start-up stops and creates nothing. What a first start that
// was cut off leaves (its key ring, logs and scratch folders) still starts.
TEST_F(OpenSequenceTest, AFolderThatLostItsDatabaseIsRefusedUnlessItIsNew) {
  // This machine's key ring, from a first start.
  const std::string keyring = [this] {
    // The lambda returns a string, so the ASSERT macros, which return nothing, cannot be used in
    // it. After a failed start it reads whatever is there, and the check for an empty key ring
    // below ends the test.
    auto first = Start();
    EXPECT_OK(first);
    if (first) {
      EXPECT_TRUE(first->db->Close());
    }
    return Slurp("keyring.bin");
  }();
  ASSERT_FALSE(keyring.empty());

  // The folder's entries, folders marked, with the files' bytes.
  const auto entries = [this] {
    // Unlike Snapshot this accepts subfolders, which these cases contain. A folder is recorded by
    // name only, so a change inside one does not show in the comparison.
    std::map<std::string, std::string> out;
    for (const std::string& n : common::ListDir(dir_).value_or(std::vector<std::string>{})) {
      out[n] = common::IsDirectory(Path(n)) ? "<folder>" : common::ReadFile(Path(n)).value_or("?");
    }
    return out;
  };
  enum class Db { kNone, kEmpty };
  struct Case {
    std::string name;
    bool keyring;
    int projects;
    Db db;
    bool wal;
    std::vector<std::string> says;  // empty when the folder opens
  };
  // The rows pair up to show what decides. A key ring without database opens with no project
  // folder and is refused with two; an empty database opens with none and is refused with one; a
  // log beside the key ring is enough for a refusal by itself.
  const Case cases[] = {
      {"fresh folder", false, 0, Db::kNone, false, {}},
      {"key ring only, a first start cut off", true, 0, Db::kNone, false, {}},
      {"empty database of a new folder", true, 0, Db::kEmpty, false, {}},
      {"key ring and project folders without database", true, 2, Db::kNone, false,
       {"数据库文件 " + Path("veltrane.db") + " 不存在", "密钥环文件 " + Path("keyring.bin") + "、2 个项目文件夹，",
        "请把数据库文件放回原处", "请先把数据目录 " + dir_ + " 移到别处"}},
      {"key ring and a log without database", true, 0, Db::kNone, true,
       {"不存在", "预写日志 " + Path("veltrane.db-wal"), "放回原处"}},
      {"empty database beside a project folder", true, 1, Db::kEmpty, false, {"为空（0 字节）", "1 个项目文件夹"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case begins from a wiped folder. The logs and tmp folders are made for every case,
    // including those that must open, so they may not count as signs of a used folder.
    ASSERT_TRUE(common::RemoveAll(dir_));
    ASSERT_TRUE(common::MkdirAll(dir_ + "/logs"));
    ASSERT_TRUE(common::MkdirAll(dir_ + "/tmp"));
    if (c.keyring) {
      ASSERT_TRUE(common::WriteFile(Path("keyring.bin"), keyring, 0600));
    }
    for (int p = 0; p < c.projects; ++p) ASSERT_TRUE(common::MkdirAll(Path("proj_" + std::to_string(p + 1) + "/images")));
    if (c.db == Db::kEmpty) {
      ASSERT_TRUE(common::WriteFile(Path("veltrane.db"), ""));
    }
    if (c.wal) {
      // Filler, not a log that SQLite wrote. The case is refused all the same, so the presence of
      // a non-empty log counts, not what can be read from it.
      ASSERT_TRUE(common::WriteFile(Path("veltrane.db-wal"), std::string(8192, '\x17')));
    }
    const auto before = entries();
    auto opened = Start();
    if (c.says.empty()) {
      ASSERT_OK(opened);
      EXPECT_EQ(opened->projects->List()->size(), 0u);
      ASSERT_TRUE(opened->db->Close());
      EXPECT_GT(Slurp("veltrane.db").size(), 0u);
      if (c.keyring) {
        // A start that finds a key ring must use it and leave its bytes alone. A new key ring here
        // would lock out anything sealed with the old one.
        EXPECT_EQ(Slurp("keyring.bin"), keyring);
      }
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error().message(), ::testing::StartsWith("初始化数据库失败: "));
    for (const std::string& part : c.says) EXPECT_THAT(opened.error().message(), HasSubstr(part));
    EXPECT_EQ(entries(), before);
  }
}

// Refusals end start-up with the step's error and leave every file as it was.
TEST_F(OpenSequenceTest, WrongKeyAndForeignMachineChangeNothing) {
  auto first = Start();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->projects->Save(document::NewProject("p", "项目", "", common::SystemClock().Now())));
  ASSERT_TRUE(first->db->Close());
  const std::string other_dir = Path("other");
  ASSERT_TRUE(common::MkdirAll(other_dir));
  // Made on the same machine, so its key ring opens under kMachine but holds another key. That
  // moves the failure on from the key ring step to the first statement that reads the database.
  auto other = Start(nullptr, kMachine, other_dir);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->db->Close());
  const std::string own_keyring = Slurp("keyring.bin");

  struct Case {
    std::string name;
    std::string keyring;
    MachineIdentityProvider identity;
    std::string message;
  };
  // Messages are compared whole, so each case also fixes which step stopped the start. The other
  // folder's key ring is read while this table is built, which must come before that folder is
  // removed below.
  const Case cases[] = {
      {"another machine", own_keyring, kSecondMachine,
       "初始化密钥环失败: 解密 DEK 失败（可能非本机数据）: 解密失败: cipher: message authentication failed"},
      {"another folder's key ring", *common::ReadFile(other_dir + "/keyring.bin"), kMachine,
       "初始化数据库失败: 配置数据库优化参数失败: 执行 PRAGMA journal_mode = WAL 失败: file is not a database"},
      {"empty key ring", "", kMachine, "初始化密钥环失败: 解析 keyring 文件失败: unexpected end of JSON input"},
  };
  // Snapshot takes each entry but the two dot names for a file to read, so the second folder has
  // to be gone before the loop.
  ASSERT_TRUE(common::RemoveAll(other_dir));
  for (const Case& c : cases) {
    ASSERT_TRUE(common::WriteFile(Path("keyring.bin"), c.keyring, 0600));
    // Taken after the case's key ring is written, so the comparison covers only what the start
    // does. The database is not put back between cases; each one relies on the one before having
    // left it alone.
    const auto before = Snapshot(dir_);
    auto opened = Start(nullptr, c.identity);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().message(), c.message) << c.name;
    EXPECT_EQ(Snapshot(dir_), before) << c.name;
  }
}

// Without its key ring only a plain SQLite file is set aside; anything else stays where it is
// and start-up stops, so restoring the key ring brings the data back.
TEST_F(OpenSequenceTest, DatabaseWithoutKeyRingThatIsNotPlainIsRefusedAndKept) {
  struct Case {
    std::string name;
    std::string bytes;  // "" for the encrypted database of a first start
  };
  // The last case is the first 13 characters of the plain header. A file that merely begins like a
  // SQLite database is not enough to be set aside; it is refused like the other two.
  const Case cases[] = {
      {"encrypted database", ""},
      {"not a database at all", std::string(8192, '\x42')},
      {"a header cut short", std::string("SQLite format", 13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(common::RemoveAll(dir_));
    ASSERT_TRUE(common::MkdirAll(dir_));
    std::string keyring;
    if (c.bytes.empty()) {
      auto first = Start();
      ASSERT_TRUE(first);
      ASSERT_TRUE(first->projects->Save(document::NewProject("p", "项目", "", common::SystemClock().Now())));
      ASSERT_TRUE(first->db->Close());
      // The key ring is kept in memory before it is deleted, as the end of the loop puts it back
      // to show that the refused database still opens.
      keyring = Slurp("keyring.bin");
      ASSERT_EQ(::unlink(Path("keyring.bin").c_str()), 0);
    } else {
      ASSERT_TRUE(common::WriteFile(Path("veltrane.db"), c.bytes));
    }
    const auto before = Snapshot(dir_);
    auto opened = Start();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "密钥环文件 " + Path("keyring.bin") + " 缺失，无法打开加密数据库 " +
                                            Path("veltrane.db") + "（数据库未作改动，请恢复密钥环文件后重试）");
    EXPECT_EQ(Snapshot(dir_), before);
    // Only the encrypted case has a key ring to restore; the other two wrote plain filler and end
    // with the refusal. Finding the project again shows that the refusal cost no data.
    if (!keyring.empty()) {
      ASSERT_TRUE(common::WriteFile(Path("keyring.bin"), keyring, 0600));
      auto restored = Start();
      ASSERT_OK(restored);
      EXPECT_TRUE(*restored->projects->Exists("p"));
      ASSERT_TRUE(restored->db->Close());
    }
  }
}

TEST_F(OpenSequenceTest, CommandLineLogsTheBackupInsteadOfPrintingIt) {
  MakeLegacyDatabase();
  ::testing::internal::CaptureStdout();
  // Called directly because Start is fixed to the desktop kind, and the kind of program is what
  // sends the notice to the log here.
  auto opened = OpenStorage(dir_, common::RuntimeKind::kCommandLine, kMachine, common::SystemClock());
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_OK(opened);
  EXPECT_THAT(out, ::testing::Not(HasSubstr("检测到旧明文数据库")));
  const auto entries = log::GetLogger()->GetEntriesByCategory("MIGRATION", 10);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().Level, "INFO");
  // The same text as on the desktop console but without its [INFO] prefix, since the entry carries
  // the level in a field of its own.
  EXPECT_EQ(entries.front().Message, "检测到旧明文数据库，已备份为: " + Path("veltrane.db.bak"));
}

TEST(MachineIdentity, ThisMachineHasOne) {
  // The test reads the real machine instead of a fixed identity. Containers often have neither
  // file, and there it is skipped rather than failed.
  if (!common::PathExists("/etc/machine-id") && !common::PathExists("/var/lib/dbus/machine-id")) {
    GTEST_SKIP() << "no machine identity on this system";
  }
  auto id = machineFingerprint();
  ASSERT_OK(id);
  EXPECT_FALSE(id->empty());
  // A machine-id file ends with a newline. Left in, it would become part of the identity, so the
  // value must come back without it.
  EXPECT_NE(id->back(), '\n');
}

}  // namespace
}  // namespace veltrane::storage
