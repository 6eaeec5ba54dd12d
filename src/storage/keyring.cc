/*
 * Keeps a random data key on disk, encrypted under a second key that PBKDF2 derives from the
 * machine's identity and a stored salt. LoadOrCreateKeyring reads the identity, then either
 * unwraps the key from keyring.bin or makes a new one and writes the file. Both paths must derive
 * the wrapping key from the same inputs, so the identity text, the salt and the derivation
 * constants together decide whether an existing file can be opened. The file holds only the salt
 * and the wrapped data key, as JSON.
 */
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include "common/file_util.h"
#include "common/filepath.h"
#include "common/hash.h"
#include "common/json_writer.h"
#include "common/process/child_process.h"
#include "storage/crypto.h"
#include "storage/pbkdf2.h"
#include "document/json_read.h"

namespace veltrane::storage {
namespace {

using common::Error;
using common::Fail;
using common::FailWrap;
using common::Result;
using document::FindKey;
using document::ParseJson;
using document::TypeError;

// These two are not stored in the file, so changing either makes Load derive a different key for
// rings that already exist.
constexpr int kKekIterations = 200000;
constexpr std::size_t kKekSize = 32;
// Used only when creating; Load takes whatever lengths the file yields.
constexpr std::size_t kDekSize = 32;
constexpr std::size_t kSaltSize = 16;

// Salt holds raw bytes after Base64 decoding, while EncryptedDEK stays the text that Encrypt
// returned.
struct KeyringData {
  std::string Salt;
  std::string EncryptedDEK;
};

Result<std::string> DeriveKek(const std::string& identity, const std::string& salt) {
  return Pbkdf2HmacSha256(identity, salt, kKekIterations, kKekSize);
}

// A JSON null, or an absent or null field, is no error here and leaves the strings empty; a field
// of another type is refused.
Result<KeyringData> ParseKeyring(std::string_view text) {
  auto json = ParseJson(text);
  if (!json) return std::unexpected(json.error());
  KeyringData data;
  if (json->is_null()) return data;
  if (!json->is_object()) return std::unexpected(TypeError(*json, "keyringData", "keyringData"));
  if (const auto* salt = FindKey(*json, "salt"); salt != nullptr && !salt->is_null()) {
    if (!salt->is_string()) return std::unexpected(TypeError(*salt, "keyringData.salt", "[]uint8"));
    auto raw = Base64Decode(salt->get<std::string>());
    if (!raw) return std::unexpected(raw.error());
    data.Salt = std::move(*raw);
  }
  if (const auto* dek = FindKey(*json, "encrypted_dek"); dek != nullptr && !dek->is_null()) {
    if (!dek->is_string()) return std::unexpected(TypeError(*dek, "keyringData.encrypted_dek", "string"));
    data.EncryptedDEK = dek->get<std::string>();
  }
  return data;
}

Result<Keyring> Load(const std::string& path, const std::string& identity) {
  auto text = common::ReadFile(path);
  if (!text) return FailWrap("读取 keyring 文件失败", text.error());
  auto data = ParseKeyring(*text);
  if (!data) return FailWrap("解析 keyring 文件失败", data.error());
  auto kek = DeriveKek(identity, data->Salt);
  // A failed derivation is carried into cipher, so the one check below reports both failures.
  Result<AesCipher> cipher = kek ? newCipher(*kek) : std::unexpected(kek.error());
  // Wiped before that check, so the early return leaves no derived key in this buffer either.
  if (kek) OPENSSL_cleanse(kek->data(), kek->size());
  if (!cipher) return FailWrap("创建 KEK cipher 失败", cipher.error());
  auto dek = cipher->Decrypt(data->EncryptedDEK);
  if (!dek) return FailWrap("解密 DEK 失败（可能非本机数据）", dek.error());
  return Keyring(std::move(*dek));
}

Result<std::string> Random(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Fail("crypto/rand: no random bytes available");
  }
  return out;
}

Result<Keyring> Create(const std::string& path, const std::string& identity) {
  auto dek = Random(kDekSize);
  if (!dek) return FailWrap("生成 DEK 失败", dek.error());
  auto salt = Random(kSaltSize);
  if (!salt) return FailWrap("生成盐失败", salt.error());
  auto kek = DeriveKek(identity, *salt);
  Result<AesCipher> cipher = kek ? newCipher(*kek) : std::unexpected(kek.error());
  if (kek) OPENSSL_cleanse(kek->data(), kek->size());
  if (!cipher) return FailWrap("创建 KEK cipher 失败", cipher.error());
  auto wrapped = cipher->Encrypt(*dek);
  if (!wrapped) return FailWrap("加密 DEK 失败", wrapped.error());
  common::JsonWriter w({.escape_html = true});
  w.BeginObject();
  w.Key("salt").Bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(salt->data()), salt->size()));
  w.Field("encrypted_dek", *wrapped);
  w.EndObject();
  // Written beside and linked into place, so a crash never leaves a half key ring behind and a
  // second process starting at the same moment never replaces the key the first one uses.
  const std::string staged = fmt::format("{}.new.{}", path, common::process::ProcessId());
  if (auto s = common::WriteFileAtomic(staged, w.str(), 0600); !s) return FailWrap("写入 keyring 文件失败", s.error());
  // A link fails when the name is taken, where a rename would replace the file.
  const auto linked = common::Link(staged, path);
  (void)common::RemoveFile(staged, common::IfMissing::kSucceed);
  if (!linked) {
    // Another process got there first: the key made here is dropped and the one on disk is used,
    // so both share it.
    if (linked.error().Is(common::ErrorCode::kAlreadyExists)) return Load(path, identity);
    return FailWrap("写入 keyring 文件失败", linked.error());
  }
  // A rename lost in a crash would make the next start mint a new key and set the database aside.
  common::SyncDir(common::filepath::Dir(path));
  return Keyring(std::move(*dek));
}

}  // namespace

// The first path with a non-blank id wins. Otherwise the last path tried decides the error: an
// unreadable first file and a blank second one report an empty id.
Result<std::string> ReadMachineId(const std::vector<std::string>& paths) {
  Error last("machine-id 为空");
  for (const std::string& path : paths) {
    auto text = common::ReadFile(path);
    if (!text) {
      last = Error::Wrap("读取 machine-id 失败", text.error());
      continue;
    }
    std::string id = *text;
    // Only the end is trimmed, "abc\n" giving "abc". The result feeds DeriveKek, so stripping
    // differently could lock out existing rings.
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ' || id.back() == '\t' ||
                           id.back() == '\v' || id.back() == '\f')) {
      id.pop_back();
    }
    if (!id.empty()) return id;
    last = Error("machine-id 为空");
  }
  return std::unexpected(last);
}

Result<std::string> machineFingerprint() {
  return ReadMachineId({"/etc/machine-id", "/var/lib/dbus/machine-id"});
}

std::string Keyring::HexKey() const { return common::HexEncode(dek_); }

Result<Keyring> LoadOrCreateKeyring(const std::string& data_dir) {
  return LoadOrCreateKeyring(data_dir, machineFingerprint);
}

Result<Keyring> LoadOrCreateKeyring(const std::string& data_dir, const MachineIdentityProvider& identity) {
  const std::string path = common::filepath::Join({data_dir, "keyring.bin"});
  // The identity comes first, so a machine without one fails loading and creating alike.
  auto id = identity();
  if (!id) return FailWrap("获取本机硬件指纹失败", id.error());
  auto info = common::Stat(path);
  if (info) return Load(path, *id);
  // Only a definite absence leads to Create; after another Stat error a ring may still exist, so
  // the error is returned.
  if (info.error().Is(common::ErrorCode::kNotFound)) return Create(path, *id);
  return FailWrap("检查 keyring 文件失败", info.error());
}

}  // namespace veltrane::storage
