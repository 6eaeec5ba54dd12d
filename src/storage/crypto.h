// The key ring that binds the installation's data key to this machine, the ENCv1 string
// cipher that wraps it, and the encrypted form of stored pictures ("EIMG").
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace veltrane::storage {

// The machine identity, read afresh on every call.
using MachineIdentityProvider = std::function<common::Result<std::string>()>;

// The first of `paths` that holds a non-empty identity, trailing white space removed.
common::Result<std::string> ReadMachineId(const std::vector<std::string>& paths);
// "/etc/machine-id", else "/var/lib/dbus/machine-id".
common::Result<std::string> machineFingerprint();

class Keyring {
 public:
  explicit Keyring(std::string dek) : dek_(std::move(dek)) {}
  // The data key as lower-case hex, two digits per byte.
  std::string HexKey() const;
  const std::string& dek() const { return dek_; }

 private:
  std::string dek_;
};

// Loads "keyring.bin" of the data folder, or creates it when it does not exist.
common::Result<Keyring> LoadOrCreateKeyring(const std::string& data_dir);
common::Result<Keyring> LoadOrCreateKeyring(const std::string& data_dir, const MachineIdentityProvider& identity);

// AES-GCM over a 16-, 24- or 32-byte key; text in and out as ENCv1 strings.
class AesCipher {
 public:
  // Empty text gives empty text; otherwise "ENCv1:" and base64(nonce || ciphertext || tag).
  common::Result<std::string> Encrypt(std::string_view plain) const;
  // Empty text and text without the "ENCv1:" prefix come back unchanged.
  common::Result<std::string> Decrypt(std::string_view text) const;

 private:
  friend common::Result<AesCipher> newCipher(std::string_view key);
  explicit AesCipher(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

common::Result<AesCipher> newCipher(std::string_view key);

// Strict standard base64 with padding; newlines are skipped, anything else is an error
// "illegal base64 data at input byte N".
common::Result<std::string> Base64Decode(std::string_view text);

// The key of the stored pictures, derived from one data key, and the stored form sealed and
// opened with it. It never changes once made, so imports and readers use it at once without a
// lock; each store that derives a key holds its own.
class ImageCrypto {
 public:
  // Without a key: sealing fails and opening gives the input back.
  ImageCrypto() = default;
  // The key of the hex data key; text that is not hex, or empty, gives none.
  explicit ImageCrypto(std::string_view hex_key);
  ~ImageCrypto();
  ImageCrypto(const ImageCrypto&) = delete;
  ImageCrypto& operator=(const ImageCrypto&) = delete;

  bool HasKey() const { return has_key_; }
  // "EIMG", 0x01, nonce, ciphertext, tag; empty for an empty picture. Without a key, or when
  // sealing fails, an error: a picture is never stored in the clear by mistake.
  common::Result<std::string> EncryptImage(std::string_view data) const;
  // The picture, or the input unchanged when it is not an image of this key in this format.
  std::string DecryptImage(std::string_view data) const;

 private:
  bool has_key_ = false;
  std::array<unsigned char, 32> key_{};
};

// The image key of the hex data key, for the store that derived it (see ImageCrypto).
std::shared_ptr<const ImageCrypto> InitImageCrypto(std::string_view hex_key);

}  // namespace veltrane::storage
