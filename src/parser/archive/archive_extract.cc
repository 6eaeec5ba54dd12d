// Unpacking of ZIP (libzip) and RAR (libarchive, reading only: its disk writer restores
// owners and special bits). Every entry is written by hand as a plain file or folder under the
// destination, and the bytes really written are counted against the caps.
#include <archive.h>
#include <archive_entry.h>
#include <zip.h>
#include <zlib.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/file.h"
#include "common/file_util.h"
#include "common/filepath.h"
#include "common/utf8.h"
#include "log/logger.h"
#include "parser/archive/archive_processor.h"
#include "parser/archive/rar_checksums.h"
#include "parser/text_decoder.h"

namespace veltrane::parser {
namespace {

using common::Error;
using common::Fail;
using common::FailWrap;
using common::Result;
using common::Status;
namespace fp = common::filepath;

constexpr std::size_t kBufferSize = 64 * 1024;
// libarchive consumes a RAR entry's packed bytes a read behind the data it hands out, so the
// packed count may trail by about one buffer; it is credited to keep honest entries clear.
constexpr std::int64_t kRarPackedSlack = 64 * 1024;

// An entry that is not written at all leaves a trace, so a missing file can be explained.
void LogSkipped(const std::string& name, std::string_view reason) {
  log::GetLogger()->WithCategory("ARCHIVE")->WarnWithFields(
      "跳过压缩包条目", {{"entry", name}, {"reason", std::string(reason)}});
}

// What an entry's type says about it, for the log: links and special files are skipped.
std::string_view SkipReason(mode_t type) {
  switch (type) {
    case AE_IFLNK:
      return "符号链接";
    case AE_IFCHR:
    case AE_IFBLK:
      return "设备文件";
    case AE_IFIFO:
      return "命名管道";
    case AE_IFSOCK:
      return "套接字";
    default:
      return "特殊文件";
  }
}

// "/x", "\x" and "C:x" name a place of their own on some system; joined below the folder they
// would pass for a bidder named after a system folder ("tmp").
bool IsAbsoluteName(std::string_view name) {
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
  const bool letter = !name.empty() && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return letter && name.size() >= 2 && name[1] == ':';
}

// The target inside `dest`, or "非法文件路径" when the name is absolute or resolves to `dest` or
// outside it.
Result<std::string> TargetFor(const std::string& dest, const std::string& name) {
  if (IsAbsoluteName(name)) return Fail(fmt::format("非法文件路径: {}", name));
  std::string cleanDest = fp::Clean(dest);
  std::string target = fp::Join({dest, name});
  std::string prefix = cleanDest == "/" ? cleanDest : cleanDest + "/";
  if (target.size() <= prefix.size() || target.compare(0, prefix.size(), prefix) != 0) {
    return Fail(fmt::format("非法文件路径: {}", name));
  }
  return target;
}

// Counts written bytes against the per-entry and whole-archive caps.
class Budget {
 public:
  explicit Budget(const ArchiveLimits& limits) : limits_(limits) {}

  Status CountEntry() {
    if (++entries_ > limits_.MaxEntries) {
      return Fail(fmt::format("压缩包条目过多: 超过 {} 个", limits_.MaxEntries));
    }
    return {};
  }

  // `compressed` < 0 when the entry's compressed size is not known.
  Status Add(std::int64_t& entryBytes, std::int64_t n, std::int64_t compressed) {
    entryBytes += n;
    total_ += n;
    if (entryBytes > limits_.MaxEntryBytes) {
      return Fail(fmt::format("单个文件解压后超过 {} 字节", limits_.MaxEntryBytes));
    }
    if (total_ > limits_.MaxTotalBytes) {
      return Fail(fmt::format("解压总量超过 {} 字节", limits_.MaxTotalBytes));
    }
    // written > MaxRatio * compressed, without the product's overflow.
    if (compressed >= 0 && entryBytes > limits_.RatioFloor &&
        (entryBytes - 1) / std::max<std::int64_t>(compressed, 1) >= limits_.MaxRatio) {
      return Fail(fmt::format("压缩比超过 {} 倍", limits_.MaxRatio));
    }
    return {};
  }

 private:
  const ArchiveLimits& limits_;
  std::int64_t entries_ = 0;
  std::int64_t total_ = 0;
};

// The files of one unpacking. No entry ever opens what an earlier one wrote: an entry whose
// target is taken (a name given twice, one name in two encodings) is written beside it as
// "bid (2).txt", "bid (3).txt", ..., its extension kept so that it is read as the same kind.
// Never follows a link at the target and never sets setuid, setgid or sticky bits.
class EntryFiles {
 public:
  struct Created {
    common::File file;
    std::string path;
  };

  Result<Created> Create(const std::string& name, const std::string& target, mode_t perm) {
    auto file = Open(target, perm);
    if (file || !file.error().Is(common::ErrorCode::kAlreadyExists)) {
      if (!file) return std::unexpected(file.error());
      return Created{std::move(*file), target};
    }
    const std::string dir = fp::Dir(target);
    const std::string base = fp::Base(target);
    const std::string ext = fp::Ext(base);
    const std::string stem = base.substr(0, base.size() - ext.size());
    // Counted on per target, so that a name repeated by thousands of entries is not tried
    // from 2 up again for each.
    for (int& n = next_.try_emplace(target, 2).first->second;; ++n) {
      std::string candidate = fp::Join({dir, fmt::format("{} ({}){}", stem, n, ext)});
      auto other = Open(candidate, perm);
      if (!other && other.error().Is(common::ErrorCode::kAlreadyExists)) continue;
      if (!other) return std::unexpected(other.error());
      ++n;
      log::GetLogger()->WithCategory("ARCHIVE")->WarnWithFields(
          "压缩包条目重名，另存为新文件", {{"entry", name}, {"path", candidate}});
      renamed_.push_back({name, candidate});
      return Created{std::move(*other), std::move(candidate)};
    }
  }

  std::vector<RenamedEntry> Renamed() && { return std::move(renamed_); }

 private:
  static Result<common::File> Open(const std::string& path, mode_t perm) {
    return common::File::Open(path,
                              common::File::kWriteOnly | common::File::kCreate | common::File::kExclusive |
                                  common::File::kNoFollow,
                              perm & 0777);
  }

  std::map<std::string, int> next_;
  std::vector<RenamedEntry> renamed_;
};

std::string ZipErrorText(zip_error_t* error) { return zip_error_strerror(error); }

// A stored name that is not UTF-8 was written by a Chinese-locale tool: GBK.
std::string LocalName(std::string name) {
  if (common::IsValidUtf8(name)) return name;
  auto decoder = NewTextDecoder(TextEncoding::kGbk);
  if (!decoder) return name;
  std::string out;
  (*decoder)->Decode(name, true, out);
  return out;
}

std::string EntryName(zip_t* za, zip_uint64_t index) {
  const char* raw = zip_get_name(za, index, ZIP_FL_ENC_RAW);
  if (raw == nullptr) return {};
  std::string name = raw;
  // With the UTF-8 flag set the strict reading hands the raw bytes back; without it, CP437 text.
  const char* strict = zip_get_name(za, index, ZIP_FL_ENC_STRICT);
  if (!common::IsValidUtf8(name) && strict != nullptr && name == strict) return name;
  return LocalName(std::move(name));
}

// A RAR 5 name, and a RAR 4 name stored in RAR's Unicode form, come as UTF-8; a RAR 4 name
// stored only in the local code page comes as its raw bytes, which the UTF-8 form refuses.
std::optional<std::string> RarEntryName(struct archive_entry* entry) {
  const char* utf8 = archive_entry_pathname_utf8(entry);
  if (utf8 != nullptr && common::IsValidUtf8(utf8)) return std::string(utf8);
  const char* raw = archive_entry_pathname(entry);
  if (raw == nullptr) return std::nullopt;
  return LocalName(raw);
}

// Permission bits and kind from the external attributes, as Unix and DOS tools store them.
struct ZipMode {
  mode_t perm = 0;
  bool dir = false;
  mode_t special = 0;  // the type of a link, device, pipe or socket: never materialised
};

ZipMode ModeOf(zip_t* za, zip_uint64_t index, const std::string& name) {
  ZipMode m;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attr) != 0) opsys = 0xFF;
  switch (opsys) {
    case ZIP_OPSYS_UNIX:
    case ZIP_OPSYS_MACINTOSH: {
      mode_t unixMode = static_cast<mode_t>(attr >> 16);
      m.perm = unixMode & 07777;
      mode_t type = unixMode & AE_IFMT;
      m.dir = type == AE_IFDIR;
      if (type != 0 && type != AE_IFDIR && type != AE_IFREG) m.special = type;
      break;
    }
    case ZIP_OPSYS_DOS:
    case ZIP_OPSYS_WINDOWS_NTFS:
    case ZIP_OPSYS_VFAT: {
      m.dir = (attr & 0x10) != 0;
      m.perm = m.dir ? 0777 : 0666;
      if ((attr & 0x01) != 0) m.perm &= ~mode_t{0222};
      break;
    }
    default:
      break;
  }
  if (!name.empty() && name.back() == '/') m.dir = true;
  // Special bits never reach the disk, and the owner can still read what was unpacked (and
  // unpack into its folders): a mode of 0, which unknown hosts give, would lock the import out.
  m.perm = (m.perm & 0777) | (m.dir ? 0700 : 0400);
  return m;
}

Status CopyZipEntry(zip_t* za, zip_uint64_t index, const std::string& name, const std::string& target, mode_t perm,
                    Budget& budget, EntryFiles& files) {
  zip_stat_t st;
  zip_stat_init(&st);
  std::int64_t compressed = -1;
  if (zip_stat_index(za, index, 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_SIZE) != 0) {
    compressed = static_cast<std::int64_t>(st.comp_size);
  }
  zip_file_t* zf = zip_fopen_index(za, index, 0);
  if (zf == nullptr) return Fail(ZipErrorText(zip_get_error(za)));
  struct Closer {
    zip_file_t* f;
    ~Closer() { zip_fclose(f); }
  } closer{zf};
  auto created = files.Create(name, target, perm);
  if (!created) return std::unexpected(created.error());
  common::File& file = created->file;
  std::vector<char> buffer(kBufferSize);
  std::int64_t written = 0;
  for (;;) {
    zip_int64_t n = zip_fread(zf, buffer.data(), buffer.size());
    if (n < 0) return Fail(ZipErrorText(zip_file_get_error(zf)));
    if (n == 0) break;
    if (auto s = budget.Add(written, n, compressed); !s) return s;
    if (auto s = file.Write(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !s) return s;
  }
  return file.Close();
}

Status MakeParent(const std::string& target) {
  std::string parent = fp::Dir(target);
  if (auto s = common::MkdirAll(parent, 0755); !s) {
    return FailWrap(fmt::format("创建父目录失败 {}", parent), s.error());
  }
  return {};
}

}  // namespace

Result<std::vector<RenamedEntry>> ExtractZip(const std::string& archivePath, const std::string& dest,
                                             const ArchiveLimits& limits) {
  int code = 0;
  zip_t* za = zip_open(archivePath.c_str(), ZIP_RDONLY, &code);
  if (za == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = ZipErrorText(&error);
    zip_error_fini(&error);
    return FailWrap("打开ZIP文件失败", Error(text));
  }
  struct Closer {
    zip_t* z;
    ~Closer() { zip_discard(z); }
  } closer{za};

  Budget budget(limits);
  EntryFiles files;
  zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    if (auto s = budget.CountEntry(); !s) return std::unexpected(s.error());
    std::string name = EntryName(za, index);
    auto target = TargetFor(dest, name);
    if (!target) return std::unexpected(target.error());
    ZipMode mode = ModeOf(za, index, name);
    if (mode.special != 0) {  // a link could point anywhere; its text is no document
      LogSkipped(name, SkipReason(mode.special));
      continue;
    }
    if (mode.dir) {
      if (auto s = common::MkdirAll(*target, mode.perm); !s) {
        return FailWrap(fmt::format("创建目录失败 {}", *target), s.error());
      }
      continue;
    }
    if (auto s = MakeParent(*target); !s) return std::unexpected(s.error());
    if (auto s = CopyZipEntry(za, index, name, *target, mode.perm, budget, files); !s) {
      return FailWrap(fmt::format("解压文件失败 {}", name), s.error());
    }
  }
  return std::move(files).Renamed();
}

Result<std::vector<RenamedEntry>> ExtractRar(const std::string& archivePath, const std::string& dest,
                                             const ArchiveLimits& limits) {
  struct archive* a = archive_read_new();
  if (a == nullptr) return FailWrap("打开RAR文件失败", Error("out of memory"));
  struct Closer {
    struct archive* p;
    ~Closer() { archive_read_free(p); }
  } closer{a};
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
  archive_read_add_passphrase(a, "");
  if (archive_read_open_filename(a, archivePath.c_str(), 10240) != ARCHIVE_OK) {
    return FailWrap("打开RAR文件失败", Error(archive_error_string(a) ? archive_error_string(a) : "unknown error"));
  }
  auto errorText = [a] {
    const char* e = archive_error_string(a);
    return std::string(e != nullptr ? e : "unknown error");
  };

  const auto checksums = ReadRarChecksums(archivePath);
  Budget budget(limits);
  EntryFiles files;
  std::vector<char> buffer(kBufferSize);
  for (std::size_t index = 0;; ++index) {
    struct archive_entry* entry = nullptr;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return FailWrap("读取RAR文件失败", Error(errorText()));
    const bool checkCrc = index < checksums.size() && checksums[index].has_value();
    const RarChecksum want = checkCrc ? *checksums[index] : RarChecksum{};
    if (auto s = budget.CountEntry(); !s) return std::unexpected(s.error());
    auto entryName = RarEntryName(entry);
    if (!entryName) return FailWrap("读取RAR文件失败", Error("entry name cannot be read"));
    const std::string& name = *entryName;
    auto target = TargetFor(dest, name);
    if (!target) return std::unexpected(target.error());
    mode_t type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr) {
      LogSkipped(name, "硬链接");
      continue;
    }
    if (type != AE_IFDIR && type != AE_IFREG) {
      LogSkipped(name, SkipReason(type));
      continue;
    }
    if (type == AE_IFDIR) {
      if (auto s = common::MkdirAll(*target, 0777); !s) {
        return FailWrap(fmt::format("创建目录失败 {}", *target), s.error());
      }
      continue;
    }
    if (auto s = MakeParent(*target); !s) return std::unexpected(s.error());
    auto created = files.Create(name, *target, 0666);
    if (!created) return FailWrap(fmt::format("创建文件失败 {}", *target), created.error());
    common::File& file = created->file;
    std::int64_t written = 0;
    uLong crc = crc32(0, nullptr, 0);
    // The entry's packed size is not handed out by libarchive: the bytes of the archive it has
    // consumed since the header stand for it.
    const std::int64_t packedStart = archive_filter_bytes(a, -1);
    for (;;) {
      la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
      if (n < 0) return FailWrap(fmt::format("解压文件失败 {}", name), Error(errorText()));
      if (n == 0) break;
      const std::int64_t packed =
          packedStart < 0 ? -1 : archive_filter_bytes(a, -1) - packedStart + kRarPackedSlack;
      Status s = budget.Add(written, n, packed);
      if (s) s = file.Write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      if (!s) return FailWrap(fmt::format("解压文件失败 {}", name), s.error());
      if (checkCrc) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
      }
    }
    // The size agreeing shows that the header read is this entry's.
    if (checkCrc && static_cast<std::uint64_t>(written) == want.Size && crc != want.Crc) {
      return FailWrap(fmt::format("解压文件失败 {}", name), Error("CRC error"));
    }
    if (auto s = file.Close(); !s) {
      return FailWrap(fmt::format("解压文件失败 {}", name), s.error());
    }
  }
  return std::move(files).Renamed();
}

}  // namespace veltrane::parser
