#include "storage/adiantum_vfs.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <numeric>
#include <string>

#include "storage/adiantum.h"
#include "storage/hex.h"

namespace veltrane::storage {
namespace {

constexpr int kBlock = kCipherBlockSize;
constexpr const char* kBadKeyMessage = "hexkey: the key must be 64 hex digits (32 bytes)";

// One open file. SQLite allocates szOsFile bytes; the root layer's file follows this header.
struct CryptFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool encrypted;
  bool main_db;
  std::uint8_t key[Adiantum::kKeySize];
  Adiantum* cipher;  // null until a key is known
  // The last block decrypted for a partial access. It is checked against the ciphertext on
  // disk before use, so a block that another connection rewrote is never served stale, except
  // in a log while `trusted`: between two shared-memory lock calls no one else changes what
  // this connection reads or writes there.
  std::uint8_t* scratch;     // kBlock bytes of ciphertext under work
  std::uint8_t* cached_ct;   // kBlock
  std::uint8_t* cached_pt;   // kBlock
  sqlite3_int64 cached_block;
  bool wal;
  bool trusted;
  // A log frame header is written just before its page: its block waits in cached_pt for
  // the page instead of being encrypted and written twice. Any other call writes it first.
  bool pending;
  int deferred_rc;           // a failure of that write that had no caller to report to
  CryptFile* peer;           // the database and its log, both of one connection
};

sqlite3_vfs* g_root = nullptr;
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

constexpr int RealOffset() {
  return static_cast<int>((sizeof(CryptFile) + 15) & ~std::size_t{15});
}

CryptFile* AsCrypt(sqlite3_file* f) { return reinterpret_cast<CryptFile*>(f); }

void Tweak(sqlite3_int64 offset, std::uint8_t out[8]) {
  const auto v = static_cast<std::uint64_t>(offset);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void SetKey(CryptFile* f, const std::uint8_t* key) {
  delete f->cipher;
  std::memcpy(f->key, key, Adiantum::kKeySize);
  f->cipher = new Adiantum(std::span<const std::uint8_t, Adiantum::kKeySize>(f->key, Adiantum::kKeySize));
  f->cached_block = -1;
}

void EncryptBlock(CryptFile* f, sqlite3_int64 start, std::uint8_t* block) {
  std::uint8_t tweak[8];
  Tweak(start, tweak);
  f->cipher->Encrypt(tweak, std::span<std::uint8_t>(block, kBlock));
}

void DecryptBlock(CryptFile* f, sqlite3_int64 start, std::uint8_t* block) {
  std::uint8_t tweak[8];
  Tweak(start, tweak);
  f->cipher->Decrypt(tweak, std::span<std::uint8_t>(block, kBlock));
}

// Writes the waiting log block, if any.
int Flush(CryptFile* f) {
  if (!f->pending) return SQLITE_OK;
  f->pending = false;
  std::memcpy(f->scratch, f->cached_pt, kBlock);
  EncryptBlock(f, f->cached_block * kBlock, f->scratch);
  const int rc = f->real->pMethods->xWrite(f->real, f->scratch, kBlock, f->cached_block * kBlock);
  if (rc != SQLITE_OK) {
    f->cached_block = -1;
    return rc;
  }
  std::memcpy(f->cached_ct, f->scratch, kBlock);
  return SQLITE_OK;
}

// Flushes before any other operation of the file; reports a failure left by an earlier flush.
int Settle(CryptFile* f) {
  if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
  const int rc = f->deferred_rc;
  f->deferred_rc = SQLITE_OK;
  return rc;
}

// The log of a database must be on disk before its shared-memory index or locks change.
int SettleLog(CryptFile* db) { return db->peer != nullptr ? Flush(db->peer) : SQLITE_OK; }

// Reads block `index` into cached_pt as plain text. *present is false when the block is not
// (wholly) in the file, with cached_pt zeroed; a partial block only exists after a torn write.
int LoadBlock(CryptFile* f, sqlite3_int64 index, bool* present) {
  if (f->cached_block == index && (f->trusted || f->pending)) {
    *present = true;
    return SQLITE_OK;
  }
  const sqlite3_int64 start = index * kBlock;
  const int rc = f->real->pMethods->xRead(f->real, f->scratch, kBlock, start);
  if (rc == SQLITE_IOERR_SHORT_READ) {
    *present = false;
    std::memset(f->cached_pt, 0, kBlock);
    f->cached_block = -1;
    return SQLITE_OK;
  }
  if (rc != SQLITE_OK) return rc;
  *present = true;
  f->trusted = f->wal;
  if (f->cached_block == index && std::memcmp(f->scratch, f->cached_ct, kBlock) == 0) return SQLITE_OK;
  std::memcpy(f->cached_ct, f->scratch, kBlock);
  std::memcpy(f->cached_pt, f->scratch, kBlock);
  DecryptBlock(f, start, f->cached_pt);
  f->cached_block = index;
  return SQLITE_OK;
}

int xClose(sqlite3_file* file) {
  CryptFile* f = AsCrypt(file);
  int rc = Settle(f);
  if (f->peer != nullptr) f->peer->peer = nullptr;
  f->peer = nullptr;
  if (f->real->pMethods != nullptr) {
    const int close_rc = f->real->pMethods->xClose(f->real);
    if (rc == SQLITE_OK) rc = close_rc;
  }
  delete f->cipher;
  f->cipher = nullptr;
  OPENSSL_cleanse(f->key, sizeof f->key);
  if (f->cached_pt != nullptr) OPENSSL_cleanse(f->cached_pt, kBlock);
  delete[] f->scratch;
  delete[] f->cached_ct;
  delete[] f->cached_pt;
  f->scratch = f->cached_ct = f->cached_pt = nullptr;
  return rc;
}

int xRead(sqlite3_file* file, void* buf, int amount, sqlite3_int64 offset) {
  CryptFile* f = AsCrypt(file);
  if (!f->encrypted) return f->real->pMethods->xRead(f->real, buf, amount, offset);
  auto* out = static_cast<std::uint8_t*>(buf);
  if (f->cipher == nullptr) {
    // The pager reads the 100-byte header when the connection opens, before any key
    // statement can run: answer "empty database" to that read alone.
    if (offset == 0 && amount == 100) {
      std::memset(out, 0, static_cast<std::size_t>(amount));
      return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_CANTOPEN;
  }
  if (const int rc = Settle(f); rc != SQLITE_OK) return rc;
  bool short_read = false;
  while (amount > 0) {
    const sqlite3_int64 index = offset / kBlock;
    const int within = static_cast<int>(offset % kBlock);
    const int n = std::min(kBlock - within, amount);
    if (within == 0 && n == kBlock) {
      // A whole block: decrypt straight into the caller's buffer.
      const int rc = f->real->pMethods->xRead(f->real, out, kBlock, offset);
      if (rc == SQLITE_IOERR_SHORT_READ) {
        std::memset(out, 0, kBlock);
        short_read = true;
      } else if (rc != SQLITE_OK) {
        return rc;
      } else {
        DecryptBlock(f, offset, out);
      }
    } else {
      bool present = false;
      if (const int rc = LoadBlock(f, index, &present); rc != SQLITE_OK) return rc;
      if (!present) short_read = true;
      std::memcpy(out, f->cached_pt + within, static_cast<std::size_t>(n));
    }
    out += n;
    offset += n;
    amount -= n;
  }
  return short_read ? SQLITE_IOERR_SHORT_READ : SQLITE_OK;
}

int xWrite(sqlite3_file* file, const void* buf, int amount, sqlite3_int64 offset) {
  CryptFile* f = AsCrypt(file);
  if (!f->encrypted) return f->real->pMethods->xWrite(f->real, buf, amount, offset);
  if (f->cipher == nullptr) return SQLITE_READONLY;
  if (f->pending && f->cached_block != offset / kBlock) {
    if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
  }
  sqlite3_int64 size = 0;
  if (const int rc = f->real->pMethods->xFileSize(f->real, &size); rc != SQLITE_OK) return rc;
  const sqlite3_int64 stored_blocks = (size + kBlock - 1) / kBlock;
  // Blocks between the end of the file and the write are filled with encrypted zeros, so no
  // hole of raw zero bytes is ever decrypted into garbage.
  for (sqlite3_int64 index = stored_blocks; index < offset / kBlock; ++index) {
    std::memset(f->scratch, 0, kBlock);
    EncryptBlock(f, index * kBlock, f->scratch);
    if (const int rc = f->real->pMethods->xWrite(f->real, f->scratch, kBlock, index * kBlock); rc != SQLITE_OK) {
      return rc;
    }
  }
  const auto* in = static_cast<const std::uint8_t*>(buf);
  const bool small = amount < kBlock;
  while (amount > 0) {
    const sqlite3_int64 index = offset / kBlock;
    const sqlite3_int64 start = index * kBlock;
    const int within = static_cast<int>(offset % kBlock);
    const int n = std::min(kBlock - within, amount);
    if (n == kBlock) {
      std::memcpy(f->scratch, in, kBlock);
      EncryptBlock(f, start, f->scratch);
      if (f->cached_block == index) {
        f->cached_block = -1;
        f->pending = false;
      }
    } else {
      bool present = false;
      if (index < stored_blocks || (f->pending && f->cached_block == index)) {
        if (const int rc = LoadBlock(f, index, &present); rc != SQLITE_OK) return rc;
      } else {
        std::memset(f->cached_pt, 0, kBlock);
      }
      std::memcpy(f->cached_pt + within, in, static_cast<std::size_t>(n));
      f->cached_block = index;
      if (f->wal && small && n == amount && within + n < kBlock) {
        f->pending = true;
        return SQLITE_OK;
      }
      f->pending = false;
      std::memcpy(f->scratch, f->cached_pt, kBlock);
      EncryptBlock(f, start, f->scratch);
      std::memcpy(f->cached_ct, f->scratch, kBlock);
      f->cached_block = index;
    }
    if (const int rc = f->real->pMethods->xWrite(f->real, f->scratch, kBlock, start); rc != SQLITE_OK) {
      f->cached_block = -1;
      return rc;
    }
    in += n;
    offset += n;
    amount -= n;
  }
  return SQLITE_OK;
}

int xTruncate(sqlite3_file* file, sqlite3_int64 size) {
  CryptFile* f = AsCrypt(file);
  if (const int rc = Settle(f); rc != SQLITE_OK) return rc;
  if (f->encrypted) {
    size = (size + kBlock - 1) / kBlock * kBlock;
    f->cached_block = -1;
  }
  return f->real->pMethods->xTruncate(f->real, size);
}

// Before a file's own operation: its waiting block and, for a database, its log's.
int SettleAll(CryptFile* f) {
  if (const int rc = Settle(f); rc != SQLITE_OK) return rc;
  return SettleLog(f);
}

int xSync(sqlite3_file* file, int flags) {
  CryptFile* f = AsCrypt(file);
  if (const int rc = SettleAll(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xSync(f->real, flags);
}

int xFileSize(sqlite3_file* file, sqlite3_int64* size) {
  CryptFile* f = AsCrypt(file);
  if (const int rc = Settle(f); rc != SQLITE_OK) return rc;
  const int rc = f->real->pMethods->xFileSize(f->real, size);
  // A block cut short (a power cut in the middle of its write) cannot be decrypted: the file
  // ends before it, so SQLite reads it as the short read past the end that a torn log's
  // recovery expects, not as an I/O error inside the file.
  if (rc == SQLITE_OK && f->encrypted) *size = *size / kBlock * kBlock;
  return rc;
}

int xLock(sqlite3_file* file, int level) {
  CryptFile* f = AsCrypt(file);
  if (const int rc = SettleAll(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xLock(f->real, level);
}
int xUnlock(sqlite3_file* file, int level) {
  CryptFile* f = AsCrypt(file);
  if (const int rc = SettleAll(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xUnlock(f->real, level);
}
int xCheckReservedLock(sqlite3_file* file, int* out) {
  return AsCrypt(file)->real->pMethods->xCheckReservedLock(AsCrypt(file)->real, out);
}

int HexKeyPragma(CryptFile* f, char** args) {
  const char* value = args[2];
  std::optional<std::string> key;
  if (value != nullptr) key = DecodeHex(value);
  if (!key || key->size() != Adiantum::kKeySize) {
    args[0] = sqlite3_mprintf("%s", kBadKeyMessage);
    return SQLITE_ERROR;
  }
  SetKey(f, reinterpret_cast<const std::uint8_t*>(key->data()));
  OPENSSL_cleanse(key->data(), key->size());
  return SQLITE_OK;
}

int xFileControl(sqlite3_file* file, int op, void* arg) {
  CryptFile* f = AsCrypt(file);
  if (op == SQLITE_FCNTL_PRAGMA && f->main_db) {
    char** args = static_cast<char**>(arg);
    if (args[1] != nullptr && sqlite3_stricmp(args[1], "hexkey") == 0) return HexKeyPragma(f, args);
  }
  // Size hints would make the root layer extend the file with plain zero bytes.
  if (f->encrypted && (op == SQLITE_FCNTL_SIZE_HINT || op == SQLITE_FCNTL_CHUNK_SIZE)) return SQLITE_OK;
  if (const int rc = SettleAll(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileControl(f->real, op, arg);
}

int xSectorSize(sqlite3_file* file) {
  CryptFile* f = AsCrypt(file);
  const int real = f->real->pMethods->xSectorSize(f->real);
  if (!f->encrypted) return real;
  return real > 0 ? std::lcm(real, kBlock) : kBlock;
}

int xDeviceCharacteristics(sqlite3_file* file) {
  CryptFile* f = AsCrypt(file);
  const int real = f->real->pMethods->xDeviceCharacteristics(f->real);
  if (!f->encrypted) return real;
  // A small write rewrites its whole block, so no overwrite or append is atomic or safe.
  return real & (SQLITE_IOCAP_UNDELETABLE_WHEN_OPEN | SQLITE_IOCAP_IMMUTABLE);
}

int xShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  CryptFile* f = AsCrypt(file);
  if (const int rc = SettleLog(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xShmMap(f->real, region, size, extend, out);
}
int xShmLock(sqlite3_file* file, int offset, int n, int flags) {
  CryptFile* f = AsCrypt(file);
  if (const int rc = SettleLog(f); rc != SQLITE_OK) return rc;
  const int rc = f->real->pMethods->xShmLock(f->real, offset, n, flags);
  // Another connection may change the log from here on.
  if (f->peer != nullptr) f->peer->trusted = false;
  return rc;
}
void xShmBarrier(sqlite3_file* file) {
  CryptFile* f = AsCrypt(file);
  if (const int rc = SettleLog(f); rc != SQLITE_OK && f->peer != nullptr) f->peer->deferred_rc = rc;
  f->real->pMethods->xShmBarrier(f->real);
}
int xShmUnmap(sqlite3_file* file, int del) {
  CryptFile* f = AsCrypt(file);
  if (const int rc = SettleLog(f); rc != SQLITE_OK) return rc;
  if (f->peer != nullptr) f->peer->trusted = false;
  return f->real->pMethods->xShmUnmap(f->real, del);
}

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  CryptFile* f = AsCrypt(file);
  std::memset(f, 0, sizeof *f);
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + RealOffset());
  f->cached_block = -1;
  const int rc = g_root->xOpen(g_root, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    f->base.pMethods = nullptr;
    return rc;
  }
  if (flags & SQLITE_OPEN_MAIN_DB) {
    f->encrypted = true;
    f->main_db = true;
  } else if (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) {
    // Journals use their database's key with offsets in their own file.
    f->encrypted = true;
    sqlite3_file* db = sqlite3_database_file_object(name);
    if (db != nullptr && db->pMethods == &g_methods) {
      if (AsCrypt(db)->cipher != nullptr) SetKey(f, AsCrypt(db)->key);
      if (flags & SQLITE_OPEN_WAL) {
        f->wal = true;
        f->peer = AsCrypt(db);
        AsCrypt(db)->peer = f;
      }
    }
  } else if (name == nullptr) {
    // A nameless temporary file lives only as long as this handle: a random key of its own.
    f->encrypted = true;
    std::uint8_t key[Adiantum::kKeySize];
    if (RAND_bytes(key, sizeof key) != 1) {
      f->real->pMethods->xClose(f->real);
      f->base.pMethods = nullptr;
      return SQLITE_IOERR;
    }
    SetKey(f, key);
    OPENSSL_cleanse(key, sizeof key);
  }
  if (f->encrypted) {
    f->scratch = new std::uint8_t[kBlock];
    f->cached_ct = new std::uint8_t[kBlock];
    f->cached_pt = new std::uint8_t[kBlock];
  }
  f->base.pMethods = &g_methods;
  return SQLITE_OK;
}

int xDelete(sqlite3_vfs*, const char* name, int sync_dir) { return g_root->xDelete(g_root, name, sync_dir); }
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return g_root->xAccess(g_root, name, flags, out); }
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_root->xFullPathname(g_root, name, n, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name) { return g_root->xDlOpen(g_root, name); }
void xDlError(sqlite3_vfs*, int n, char* msg) { g_root->xDlError(g_root, n, msg); }
void (*xDlSym(sqlite3_vfs*, void* handle, const char* sym))(void) { return g_root->xDlSym(g_root, handle, sym); }
void xDlClose(sqlite3_vfs*, void* handle) { g_root->xDlClose(g_root, handle); }
int xRandomness(sqlite3_vfs*, int n, char* out) { return g_root->xRandomness(g_root, n, out); }
int xSleep(sqlite3_vfs*, int micros) { return g_root->xSleep(g_root, micros); }
int xCurrentTime(sqlite3_vfs*, double* out) { return g_root->xCurrentTime(g_root, out); }
int xGetLastError(sqlite3_vfs*, int n, char* out) { return g_root->xGetLastError(g_root, n, out); }
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return g_root->xCurrentTimeInt64(g_root, out); }

}  // namespace

common::Status RegisterAdiantumVfs() {
  static std::once_flag once;
  static int result = SQLITE_OK;
  std::call_once(once, [] {
    result = sqlite3_initialize();
    if (result != SQLITE_OK) return;
    g_root = sqlite3_vfs_find(nullptr);
    if (g_root == nullptr || g_root->iVersion < 2) {
      result = SQLITE_ERROR;
      return;
    }
    // Version 2: no xFetch, so memory-mapped reads can never hand out ciphertext.
    g_methods = sqlite3_io_methods{};
    g_methods.iVersion = 2;
    g_methods.xClose = xClose;
    g_methods.xRead = xRead;
    g_methods.xWrite = xWrite;
    g_methods.xTruncate = xTruncate;
    g_methods.xSync = xSync;
    g_methods.xFileSize = xFileSize;
    g_methods.xLock = xLock;
    g_methods.xUnlock = xUnlock;
    g_methods.xCheckReservedLock = xCheckReservedLock;
    g_methods.xFileControl = xFileControl;
    g_methods.xSectorSize = xSectorSize;
    g_methods.xDeviceCharacteristics = xDeviceCharacteristics;
    g_methods.xShmMap = xShmMap;
    g_methods.xShmLock = xShmLock;
    g_methods.xShmBarrier = xShmBarrier;
    g_methods.xShmUnmap = xShmUnmap;

    g_vfs = sqlite3_vfs{};
    g_vfs.iVersion = 2;
    g_vfs.szOsFile = RealOffset() + g_root->szOsFile;
    g_vfs.mxPathname = g_root->mxPathname;
    g_vfs.zName = kAdiantumVfsName;
    g_vfs.xOpen = xOpen;
    g_vfs.xDelete = xDelete;
    g_vfs.xAccess = xAccess;
    g_vfs.xFullPathname = xFullPathname;
    g_vfs.xDlOpen = xDlOpen;
    g_vfs.xDlError = xDlError;
    g_vfs.xDlSym = xDlSym;
    g_vfs.xDlClose = xDlClose;
    g_vfs.xRandomness = xRandomness;
    g_vfs.xSleep = xSleep;
    g_vfs.xCurrentTime = xCurrentTime;
    g_vfs.xGetLastError = xGetLastError;
    g_vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
    result = sqlite3_vfs_register(&g_vfs, 0);
  });
  if (result != SQLITE_OK) {
    return common::Fail(std::string("register the adiantum file layer: ") + sqlite3_errstr(result));
  }
  return {};
}

}  // namespace veltrane::storage
