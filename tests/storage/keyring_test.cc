// The machine-bound key ring, the ENCv1 string cipher and the stored-picture format.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>

#include <regex>
#include <string>

#include "common/file_util.h"
#include "storage/crypto.h"
#include "test_util.h"
#include "testing/result_matchers.h"

namespace veltrane::storage {
namespace {

// The id is captured by value, since the returned function outlives the argument. Each call gives
// the same id.
MachineIdentityProvider Identity(std::string id) {
  return [id] { return common::Result<std::string>(id); };
}

// Fixed ids stand in for the host's own, so the tests give the same result on any machine, and one
// folder can be opened as if it had moved to another.
const MachineIdentityProvider kThisMachine = Identity("3d1219c7c4c5404aaa1f6d2a48adfda4");
const MachineIdentityProvider kOtherMachine = Identity("0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f");

// A folder that cannot be opened gives an empty list, just like an empty one. Names come in the
// directory's own order, unsorted.
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  return names;
}

class KeyringTest : public testing::TempDirTest {};

TEST_F(KeyringTest, FirstStartWritesTheFileAndLaterStartsReadTheSameKey) {
  auto first = LoadOrCreateKeyring(dir_, kThisMachine);
  ASSERT_OK(first);
  EXPECT_EQ(first->dek().size(), 32u);
  const std::string hex = first->HexKey();
  EXPECT_TRUE(std::regex_match(hex, std::regex("[0-9a-f]{64}"))) << hex;

  const std::string file = Slurp("keyring.bin");
  // The length adds up as 9 for the opening, 24 for the salt, 19 up to the second value, 86 for
  // that value and 2 for the end. The 80 base64 characters are 60 bytes: the 32-byte key and 28
  // bytes that the cipher adds. No newline follows.
  EXPECT_EQ(file.size(), 140u);
  EXPECT_TRUE(std::regex_match(
      file, std::regex(R"(\{"salt":"[A-Za-z0-9+/]{22}==","encrypted_dek":"ENCv1:[A-Za-z0-9+/]{80}"\})")))
      << file;
  struct stat st{};
  ASSERT_EQ(::stat(Path("keyring.bin").c_str(), &st), 0);
  // The mask removes the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The atomic write leaves nothing but the key ring behind.
  EXPECT_THAT(ListDir(dir_), ::testing::ElementsAre("keyring.bin"));

  // The second start must take the reading path. A ring written again would have a new salt or
  // nonce, and the file comparison below would show it.
  auto second = LoadOrCreateKeyring(dir_, kThisMachine);
  ASSERT_OK(second);
  EXPECT_EQ(second->HexKey(), hex);
  EXPECT_EQ(Slurp("keyring.bin"), file);
}

TEST_F(KeyringTest, FailuresNameTheirStepAndLeaveTheFileAlone) {
  ASSERT_TRUE(LoadOrCreateKeyring(dir_, kThisMachine));
  const std::string good = Slurp("keyring.bin");
  struct Case {
    std::string name;
    std::string content;  // the key ring's bytes for this case
    MachineIdentityProvider identity;
    std::string message;
  };
  // Each case spoils one thing. The first has a good file but the wrong identity, so the stored
  // key fails authentication. The 60 bytes of the truncated file end 8 characters into the
  // encrypted key, so the JSON is incomplete. The damaged salt is valid JSON and fails one step
  // later, at base64.
  const Case cases[] = {
      {"another machine", good, kOtherMachine,
       "解密 DEK 失败（可能非本机数据）: 解密失败: cipher: message authentication failed"},
      {"empty file", "", kThisMachine, "解析 keyring 文件失败: unexpected end of JSON input"},
      {"truncated file", good.substr(0, 60), kThisMachine, "解析 keyring 文件失败: unexpected end of JSON input"},
      {"damaged salt", R"({"salt":"!!!!","encrypted_dek":""})", kThisMachine,
       "解析 keyring 文件失败: illegal base64 data at input byte 0"},
      {"no identity", good, [] { return common::Result<std::string>(common::Fail("machine-id 为空")); },
       "获取本机硬件指纹失败: machine-id 为空"},
  };
  for (const Case& c : cases) {
    // The file is written anew for each case, so none depends on what an earlier one left.
    ASSERT_TRUE(common::WriteFile(Path("keyring.bin"), c.content, 0600));
    auto k = LoadOrCreateKeyring(dir_, c.identity);
    ASSERT_FALSE(k) << c.name;
    EXPECT_EQ(k.error().message(), c.message) << c.name;
    // A ring that cannot be read must stay as it is: putting a new one in its place would lose the
    // wrapped key, and with it the data encrypted under that key.
    EXPECT_EQ(Slurp("keyring.bin"), c.content) << c.name;
  }
}

TEST_F(KeyringTest, NoIdentityCreatesNothingAndAnUnreadablePathIsReported) {
  auto none = LoadOrCreateKeyring(dir_, [] { return common::Result<std::string>(common::Fail("machine-id 为空")); });
  ASSERT_FALSE(none);
  // The identity is needed before anything is written, so its failure leaves no half-made key ring
  // in the folder.
  EXPECT_TRUE(ListDir(dir_).empty());

  ASSERT_TRUE(common::WriteFile(Path("plainfile"), "x"));
  // A plain file used as the folder makes stat fail with "not a directory". That differs from a
  // missing key ring, which would lead to a new one being made, and it works for any user, unlike
  // a test by permissions.
  auto blocked = LoadOrCreateKeyring(Path("plainfile"), kThisMachine);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(),
            "检查 keyring 文件失败: stat " + Path("plainfile") + "/keyring.bin: not a directory");
}

TEST_F(KeyringTest, MachineIdIsTrimmedAndFallsBackToTheSecondFile) {
  ASSERT_TRUE(common::WriteFile(Path("id1"), "abc123\n"));
  ASSERT_TRUE(common::WriteFile(Path("blank"), " \n"));
  struct Case {
    std::vector<std::string> paths;
    std::string id;       // expected, or empty for a failure
    std::string message;  // the failure's text
  };
  // The paths are tried in order, and a file with nothing but white space counts as a failure just
  // as a missing one does: blank, then id1 gives "abc123". The last two cases have no further
  // path, so that file's own error comes back.
  const Case cases[] = {
      {{Path("id1"), Path("missing")}, "abc123", ""},
      {{Path("missing"), Path("id1")}, "abc123", ""},
      {{Path("blank"), Path("id1")}, "abc123", ""},
      {{Path("blank")}, "", "machine-id 为空"},
      {{Path("missing")}, "", "读取 machine-id 失败: open " + Path("missing") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    auto id = ReadMachineId(c.paths);
    // An empty id can mark the failing cases because a successful read never yields one.
    if (c.id.empty()) {
      ASSERT_FALSE(id) << c.paths[0];
      EXPECT_EQ(id.error().message(), c.message);
    } else {
      ASSERT_TRUE(id) << c.paths[0];
      EXPECT_EQ(*id, c.id);
    }
  }
}

TEST(StringCipher, DecryptPassesPlainTextAndReportsDamagedStrings) {
  auto cipher = newCipher(std::string(32, 'k'));
  ASSERT_TRUE(cipher);
  struct Case {
    std::string input;
    bool ok;
    std::string result;  // the plain text, or the failure's text
  };
  // Text without the full prefix is returned unchanged, even "ENCv", which is shorter than the
  // prefix. With the prefix, the checks come in order: base64, then length, then authentication.
  // The last input is long enough to reach the third check.
  const Case cases[] = {
      {"", true, ""},
      {"hello", true, "hello"},
      {"ENCv", true, "ENCv"},
      {"ENCv1:!!!!", false, "base64 解码失败: illegal base64 data at input byte 0"},
      {"ENCv1:AAAAAAAAAAA=", false, "密文数据长度不足"},  // 8 bytes
      {"ENCv1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false,
       "解密失败: cipher: message authentication failed"},
  };
  for (const Case& c : cases) {
    auto r = cipher->Decrypt(c.input);
    ASSERT_EQ(r.has_value(), c.ok) << c.input;
    EXPECT_EQ(c.ok ? *r : r.error().message(), c.result) << c.input;
  }
}

TEST(StringCipher, EncryptDrawsAFreshNonceAndKeyLengthsAreChecked) {
  // The three AES key lengths; the 20 bytes tried below lie between two of them and are refused,
  // not padded or cut.
  for (std::size_t size : {16u, 24u, 32u}) {
    auto cipher = newCipher(std::string(size, 'k'));
    ASSERT_TRUE(cipher) << size;
    auto a = cipher->Encrypt("x");
    auto b = cipher->Encrypt("x");
    ASSERT_TRUE(a && b);
    // Equal text gives different output, so stored values do not show which of them are the same,
    // and they cannot be compared without decrypting.
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(a->starts_with("ENCv1:"));
    EXPECT_EQ(*cipher->Decrypt(*a), "x");
    EXPECT_EQ(*cipher->Decrypt(*b), "x");
    // Empty text stays empty and gets no prefix, which matches Decrypt returning "" for "".
    EXPECT_EQ(*cipher->Encrypt(""), "");
  }
  auto bad = newCipher(std::string(20, 'k'));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "无效的密钥长度 20，需 16/24/32 字节");
}

TEST(StringCipher, Base64IsStrictAboutPaddingAndAlphabet) {
  struct Case {
    std::string input;
    bool ok;
    std::string result;
  };
  // Missing padding is an error, while a line break at the end is skipped. The reported position
  // is a byte index: in "aGk=aGk=" it is 4, the first byte after the padding, and in "aG-k" it is
  // 2, the dash from the URL alphabet. Unpadded "aGk" reports 0, the start of its unfinished
  // group.
  const Case cases[] = {
      {"", true, ""},
      {"aGk=", true, "hi"},
      {"aGl0", true, "hit"},
      {"aA==", true, "h"},
      {"aGk=\n", true, "hi"},
      {"aGk", false, "illegal base64 data at input byte 0"},
      {"aA=", false, "illegal base64 data at input byte 3"},
      {"aGk=aGk=", false, "illegal base64 data at input byte 4"},
      {"a===", false, "illegal base64 data at input byte 1"},
      {"aG-k", false, "illegal base64 data at input byte 2"},
  };
  for (const Case& c : cases) {
    auto r = Base64Decode(c.input);
    ASSERT_EQ(r.has_value(), c.ok) << c.input;
    EXPECT_EQ(c.ok ? *r : r.error().message(), c.result) << c.input;
  }
}

const std::string kHexA = testing::kTestHexKey;
// Replaces the first byte and keeps the other 31, so even keys this close must not open each
// other's pictures. This needs kTestHexKey to begin with something other than "ff".
const std::string kHexB = "ff" + testing::kTestHexKey.substr(2);

TEST(ImageCryptoTest, PicturesRoundTripAndOddInputPassesThrough) {
  const ImageCrypto crypto(kHexA);
  ASSERT_TRUE(crypto.HasKey());
  const std::string picture(1000, '\x7f');
  // value_or turns a failure into an empty string, so the size check below reports it and no empty
  // result is dereferenced.
  const std::string stored = crypto.EncryptImage(picture).value_or("");
  // Sealing adds 33 bytes: 1000 becomes 1033. The first 5 are the marker "EIMG" and the version
  // byte 1.
  EXPECT_EQ(stored.size(), 1033u);
  EXPECT_EQ(stored.substr(0, 5), std::string("EIMG\x01", 5));
  EXPECT_EQ(crypto.DecryptImage(stored), picture);
  // The fallback "x" separates the two outcomes: an empty picture succeeds and stays empty, while
  // a failure would give "x".
  EXPECT_EQ(crypto.EncryptImage("").value_or("x"), "");

  std::string flipped = stored;
  flipped[600] ^= 1;
  std::string version2 = stored;
  version2[4] = 2;
  const std::string jpeg = "\xff\xd8\xff\xe0 plain jpeg bytes";
  // 17 bytes carry the marker but are fewer than the 33 that sealing adds, so no complete sealed
  // picture can fit in them.
  const std::string header_only = stored.substr(0, 17);
  // DecryptImage has no error result: what it cannot open comes back byte for byte. A changed bit,
  // another version, a plain picture and a cut-off header look alike to the caller.
  for (const std::string& in : {flipped, version2, jpeg, header_only}) EXPECT_EQ(crypto.DecryptImage(in), in);
}

// Two data folders in one process: each store's key opens its own pictures and no other's.
TEST(ImageCryptoTest, EachKeyOpensOnlyWhatItSealed) {
  // Both objects are alive together, so a key kept in shared state would be replaced by the second
  // call and the checks on a would fail.
  const auto a = InitImageCrypto(kHexA);
  const auto b = InitImageCrypto(kHexB);
  const std::string by_a = a->EncryptImage("picture a").value_or("");
  const std::string by_b = b->EncryptImage("picture b").value_or("");
  EXPECT_EQ(a->DecryptImage(by_a), "picture a");
  EXPECT_EQ(b->DecryptImage(by_b), "picture b");
  // With the wrong key the sealed bytes come back, not an error and not a garbled picture.
  EXPECT_EQ(a->DecryptImage(by_b), by_b);
  EXPECT_EQ(b->DecryptImage(by_a), by_a);
  // The same data key gives the same image key, as at every start of one installation.
  EXPECT_EQ(InitImageCrypto(kHexA)->DecryptImage(by_a), "picture a");
}

TEST(ImageCryptoTest, TextThatIsNotHexGivesNoKey) {
  // The marker and version are right and the remaining 40 bytes are enough for a sealed picture,
  // so it is the missing key, not the format, that leaves it unopened.
  const std::string stored = std::string("EIMG\x01", 5) + std::string(40, 'a');
  // Three ways to miss: no digits at all, letters outside the hex alphabet, and an odd number of
  // valid digits.
  for (const char* bad : {"", "zz", "abc"}) {
    SCOPED_TRACE(bad);
    const ImageCrypto crypto(bad);
    EXPECT_FALSE(crypto.HasKey());
    // Without a key nothing is handed back, least of all the picture itself.
    EXPECT_FALSE(crypto.EncryptImage("picture"));
    EXPECT_EQ(crypto.DecryptImage(stored), stored);
  }
}

}  // namespace
}  // namespace veltrane::storage
