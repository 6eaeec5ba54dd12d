// DOCX and XLSX: the package is copied entry by entry, property parts replaced by empty ones,
// the thumbnail dropped, packages kept inside it cleaned alike, and the content types and
// relationships written last without the references to what was dropped.
#include <zip.h>
#include <zlib.h>

#include <minizip/zip.h>
#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/file_util.h"
#include "common/filepath.h"
#include "common/no_destructor.h"
#include "common/time.h"
#include "common/utf8.h"
#include "parser/strip/strip.h"
#include "parser/strip/temp_file.h"

namespace veltrane::parser::strip {
namespace {

// The property parts are replaced by an empty root and not dropped, so the content types and
// relationships that name them stay valid.
constexpr std::string_view kXmlDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr std::string_view kEmptyCore =
    R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:dcmitype="http://purl.org/dc/dcmitype/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"/>)";
constexpr std::string_view kEmptyApp =
    R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes"/>)";
constexpr std::string_view kEmptyCustom =
    R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/custom-properties" xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes"/>)";

// Entry names are compared with these byte for byte, case included.
constexpr const char* kCorePart = "docProps/core.xml";
constexpr const char* kAppPart = "docProps/app.xml";
constexpr const char* kCustomPart = "docProps/custom.xml";
constexpr const char* kThumbnailPart = "docProps/thumbnail.jpeg";
constexpr const char* kSettingsPart = "word/settings.xml";
constexpr const char* kDocumentPart = "word/document.xml";
constexpr const char* kContentTypes = "[Content_Types].xml";

// Parts that are read whole to be rewritten; a bigger one fails instead of exhausting memory.
constexpr std::uint64_t kMaxRewrittenPartBytes = std::uint64_t{512} << 20;

// The patterns are ASCII; Latin-1 mode makes them match bytes, whatever the part's encoding.
RE2::Options ByteOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

// The leading whitespace goes with the attribute: <w:p w:rsidR="00A1" w:val="x"> becomes <w:p
// w:val="x">. The <w:rsid w:val="..."/> elements do not match, since '=' must follow the name
// directly; RsidListPattern takes those with their list.
const RE2& RsidAttrPattern() {
  static const common::NoDestructor<RE2> re(R"(\s+w:rsid[A-Za-z]*="[^"]*")", ByteOptions());
  return *re;
}
// (?s) lets the list span lines, and the lazy .*? ends at the first closing tag.
const RE2& RsidListPattern() {
  static const common::NoDestructor<RE2> re(R"((?s)<w:rsids>.*?</w:rsids>)", ByteOptions());
  return *re;
}

// True when at least one match was removed, which decides whether a label is due.
bool RemoveAll(std::string& text, const RE2& re) { return RE2::GlobalReplace(&text, re, "") > 0; }

std::string EmptyPart(std::string_view root) {
  std::string s(kXmlDecl);
  s += '\n';
  s.append(root);
  return s;
}

// Covers the package's own "_rels/.rels" as well as those of single parts, such as
// "word/_rels/document.xml.rels".
bool isRelsEntry(std::string_view name) { return name.ends_with(".rels"); }

// Keeps the order of first removal and one copy of each label, however many embedded packages add
// the same one.
void appendUnique(std::vector<std::string>& labels, const char* label) {
  if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.emplace_back(label);
}

common::Error ZipError(zip_error_t* err) {
  if (zip_error_code_zip(err) == ZIP_ER_NOZIP) return common::Error("zip: not a valid zip file");
  return common::Error(zip_error_strerror(err));
}

common::Error ZipArchiveError(zip_t* za) { return ZipError(zip_get_error(za)); }

// 1980-01-01 00:00, the first DOS date, as Word dates every entry. A DOS date of 0 has month
// and day 0, which some unzip tools refuse or show as garbage.
constexpr std::uint32_t kFirstDosTime = ((0u << 9) | (1u << 5) | 1u) << 16;

// DOS date and time (date in the high half) of a time that libzip gave in local time; the
// first DOS date for a time before it or none.
std::uint32_t DosTime(std::int64_t t) {
  if (t <= 0) return kFirstDosTime;
  const auto wall = common::LocalCivil(t);
  // The year has seven bits counted from 1980, so 1980 + 127 = 2107 is the last that fits.
  if (!wall || wall->year < 1980 || wall->year > 2107) return kFirstDosTime;
  const auto& w = *wall;
  // For 2024-03-05 14:30:11 the date is 44 << 9 | 3 << 5 | 5 = 22629 and the time 14 << 11 | 30 <<
  // 5 | 5 = 29637. Seconds are stored in steps of two, so 11 becomes 5 and reads back as 10.
  const std::uint32_t date = static_cast<std::uint32_t>(((w.year - 1980) << 9) | (w.month << 5) | w.day);
  const std::uint32_t time = static_cast<std::uint32_t>((w.hour << 11) | (w.minute << 5) | (w.second / 2));
  return date << 16 | time;
}

// The extra fields of one header in their stored form (id, length, data).
std::string ExtraFields(zip_t* za, zip_uint64_t index, zip_flags_t where) {
  std::string out;
  // libzip returns -1 on failure; the loop then does not run and the entry is written without
  // extra fields.
  const zip_int16_t n = zip_file_extra_fields_count(za, index, where);
  for (zip_int16_t i = 0; i < n; ++i) {
    zip_uint16_t id = 0, len = 0;
    const zip_uint8_t* data = zip_file_extra_field_get(za, index, static_cast<zip_uint16_t>(i), &id, &len, where);
    if (data == nullptr) continue;
    // Both numbers are stored low byte first: id 0x0102 with 5 bytes of data starts 02 01 05 00.
    out += static_cast<char>(id & 0xFF);
    out += static_cast<char>(id >> 8);
    out += static_cast<char>(len & 0xFF);
    out += static_cast<char>(len >> 8);
    out.append(reinterpret_cast<const char*>(data), len);
  }
  return out;
}

// minizip's stdio file functions, with the cause of the first write, seek or close that failed
// kept (stdio writes its buffer out on a seek or close as well): minizip itself says only that
// writing failed, and the user must learn that the disk is full.
class OutputSink {
 public:
  // `base_` keeps the stdio functions, and `funcs_` is a copy in which write, seek and close are
  // replaced by ones that call `base_` and note failures. The opaque pointer is how these static
  // functions find their sink again.
  explicit OutputSink(std::string output) : output_(std::move(output)) {
    fill_fopen64_filefunc(&base_);
    funcs_ = base_;
    funcs_.opaque = this;
    funcs_.zwrite_file = &OutputSink::WriteFile;
    funcs_.zseek64_file = &OutputSink::SeekFile;
    funcs_.zclose_file = &OutputSink::CloseFile;
  }
  // `funcs_.opaque` points at this very object, so a copy would note its failures in the original.
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;

  // The writer calls back into this object until it is closed, so the sink must outlive it;
  // callers declare the sink before the ZipWriter for that reason.
  zlib_filefunc64_def* funcs() { return &funcs_; }

  // "<what>: <cause>", the cause in the system's words where a write failed (the full disk
  // named as such), else minizip's `fallback`.
  common::Error Failure(std::string_view what, std::string_view fallback) const {
    if (errno_ != 0) return common::Error::Wrap(what, common::OsError("write", output_, errno_));
    return common::Error(fmt::format("{}: zip: {}", what, fallback));
  }

 private:
  static uLong ZCALLBACK WriteFile(voidpf opaque, voidpf stream, const void* buf, uLong size) {
    auto* self = static_cast<OutputSink*>(opaque);
    // Cleared first, so that Note does not take an error left by some earlier call for the cause
    // of this one.
    errno = 0;
    const uLong n = self->base_.zwrite_file(self->base_.opaque, stream, buf, size);
    // A short write counts as failed, even if some bytes went out.
    if (n != size) self->Note();
    return n;
  }
  static long ZCALLBACK SeekFile(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin) {
    auto* self = static_cast<OutputSink*>(opaque);
    errno = 0;
    const long rc = self->base_.zseek64_file(self->base_.opaque, stream, offset, origin);
    if (rc != 0) self->Note();
    return rc;
  }
  static int ZCALLBACK CloseFile(voidpf opaque, voidpf stream) {
    auto* self = static_cast<OutputSink*>(opaque);
    errno = 0;
    const int rc = self->base_.zclose_file(self->base_.opaque, stream);
    if (rc != 0) self->Note();
    return rc;
  }
  void Note() {
    // Only the first cause is kept, as later failures tend to follow from it. EIO stands in when
    // the system gave none, because Failure reads a zero as "no write failed".
    if (errno_ == 0) errno_ = errno != 0 ? errno : EIO;
  }

  std::string output_;
  zlib_filefunc64_def base_{};
  zlib_filefunc64_def funcs_{};
  int errno_ = 0;
};

// The archive is only read, so it is discarded and not closed with changes.
struct ZipReader {
  zip_t* za = nullptr;
  ~ZipReader() {
    if (za != nullptr) zip_discard(za);
  }
};

struct EntryReader {
  zip_file_t* f = nullptr;
  ~EntryReader() {
    if (f != nullptr) zip_fclose(f);
  }
};

// Closes the writer on the early error returns. On the normal path the caller closes it to see the
// result, then sets `zf` to null so that it is not closed twice.
struct ZipWriter {
  zipFile zf = nullptr;
  ~ZipWriter() {
    if (zf != nullptr) zipClose(zf, nullptr);
  }
};

// Packages kept inside packages (a bid merged as a chunk, an embedded workbook) carry their
// own properties; they are cleaned as their container is, down to this depth.
constexpr int kMaxEmbeddedDepth = 8;

// Cleans one package in a single pass; an embedded package gets an instance of its own with
// `depth_` one higher. The archive, the writer and the sink belong to the caller and must outlive
// it. The pass collects labels, removed names and deferred parts, and writeDeferred uses the last
// two at the end.
class zipCleaner {
 public:
  // `scratch_dir` holds the copies of embedded packages while they are cleaned.
  zipCleaner(zip_t* in, zipFile out, const OutputSink& sink, const StripOptions& options, std::string scratch_dir,
             int depth = 0)
      : in_(in), out_(out), sink_(sink), opts_(options), scratch_dir_(std::move(scratch_dir)), depth_(depth) {}

  // Every entry of the input, then the parts whose references wait for what was dropped.
  common::Status cleanEntries();
  // Moves the labels out, so it is callable only on an rvalue and belongs after cleanEntries.
  std::vector<std::string> labels() && { return std::move(labels_); }

 private:
  common::Status processEntry(zip_uint64_t index);
  common::Status writeDeferred();
  common::Result<std::string> readZipData(zip_uint64_t index, const std::string& name);
  common::Status writeZipData(const std::string& name, std::string_view data);
  common::Status copyZipEntry(zip_uint64_t index, const std::string& name);
  bool startsLikeZip(zip_uint64_t index);
  // The cleaned copy of an embedded package, or none when the bytes are no package.
  common::Result<std::optional<std::string>> cleanEmbedded(const std::string& name, const std::string& bytes);

  zip_t* in_;
  zipFile out_;
  const OutputSink& sink_;
  StripOptions opts_;
  std::string scratch_dir_;
  int depth_;
  std::vector<std::string> labels_;
  // Names of dropped parts, each with and without the leading slash, as references use both forms.
  std::set<std::string> removed_;
  std::vector<std::pair<std::string, std::string>> deferred_;  // in the input's order
};

// The first failure ends the pass and leaves an incomplete archive, which the caller must not
// publish. Deferred parts end up behind all other entries.
common::Status zipCleaner::cleanEntries() {
  const zip_int64_t n = zip_get_num_entries(in_, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    if (auto st = processEntry(static_cast<zip_uint64_t>(i)); !st) return st;
  }
  return writeDeferred();
}

common::Status zipCleaner::processEntry(zip_uint64_t index) {
  // The raw bytes of the name are taken without conversion, so the output carries the name as the
  // input stored it.
  const char* raw = zip_get_name(in_, index, ZIP_FL_ENC_RAW);
  if (raw == nullptr) return common::FailWrap("读取条目失败", ZipArchiveError(in_));
  const std::string name = raw;

  if (name.ends_with('/')) return copyZipEntry(index, name);
  // With its option off, a property part falls through the tests below and is normally copied with
  // its contents unchanged.
  if (name == kCorePart && opts_.StripCore) {
    appendUnique(labels_, kLabelCore);
    return writeZipData(name, EmptyPart(kEmptyCore));
  }
  if (name == kAppPart && opts_.StripApp) {
    appendUnique(labels_, kLabelApp);
    return writeZipData(name, EmptyPart(kEmptyApp));
  }
  if (name == kCustomPart && opts_.StripCustom) {
    appendUnique(labels_, kLabelCustom);
    return writeZipData(name, EmptyPart(kEmptyCustom));
  }
  if (name == kThumbnailPart && opts_.StripThumbnail) {
    appendUnique(labels_, kLabelThumbnail);
    // The content types name the part with a slash, while relationships may use either form.
    removed_.insert(std::string("/") + kThumbnailPart);
    removed_.insert(kThumbnailPart);
    return {};
  }
  if ((name == kSettingsPart || name == kDocumentPart) && opts_.StripRsid) {
    auto text = readZipData(index, name);
    if (!text) return std::unexpected(text.error());
    bool changed = RemoveAll(*text, RsidAttrPattern());
    // RemoveAll stands on the left of || so that it runs in any case; the other way round, a
    // removed attribute would short-circuit it and leave the list in place.
    if (name == kSettingsPart) changed = RemoveAll(*text, RsidListPattern()) || changed;
    if (changed) appendUnique(labels_, kLabelRsid);
    // Written anew even when nothing matched, so the part gets the first DOS date either way; only
    // the label depends on a change.
    return writeZipData(name, *text);
  }
  if (name == kContentTypes || isRelsEntry(name)) {
    auto text = readZipData(index, name);
    if (!text) return std::unexpected(text.error());
    // The thumbnail may come later in the input, so references to it cannot be settled yet.
    deferred_.emplace_back(name, std::move(*text));
    return {};
  }
  // Only entries that begin like a ZIP are read whole here; the others are streamed by
  // copyZipEntry.
  if (startsLikeZip(index)) {
    auto bytes = readZipData(index, name);
    if (!bytes) return std::unexpected(bytes.error());
    auto cleaned = cleanEmbedded(name, *bytes);
    if (!cleaned) return std::unexpected(cleaned.error());
    // No value means the bytes are not a package, and the entry is copied as it is below.
    if (*cleaned) return writeZipData(name, **cleaned);
  }
  return copyZipEntry(index, name);
}

// Reads four bytes instead of the whole entry. A failed or short read answers false, and
// copyZipEntry then opens the entry again and reports an error if it persists.
bool zipCleaner::startsLikeZip(zip_uint64_t index) {
  EntryReader r{zip_fopen_index(in_, index, 0)};
  char head[4];
  return r.f != nullptr && zip_fread(r.f, head, sizeof head) == 4 && std::string_view(head, 4) == "PK\x03\x04";
}

common::Result<std::optional<std::string>> zipCleaner::cleanEmbedded(const std::string& name, const std::string& bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves the bytes with the caller: libzip reads them in place, so `bytes` must live as
  // long as `inner`, which ends with this call.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  ZipReader inner{source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY, &err)};
  zip_error_fini(&err);
  if (inner.za == nullptr) {
    // libzip takes over the source only when the open succeeds; after a failed open it must be
    // freed here.
    if (source != nullptr) zip_source_free(source);
    return std::nullopt;  // ZIP-like bytes that no reader opens as a package hold no properties
  }
  // A plain ZIP archive has no content types part; it is not a package and keeps its bytes.
  if (zip_name_locate(inner.za, kContentTypes, 0) < 0) return std::nullopt;
  // The outermost package has depth 0, so eight levels inside it are cleaned. At depth_ 8 the sum
  // is 9 and the strip fails, since copying the package would leave its properties in a file
  // reported as cleaned.
  if (depth_ + 1 > kMaxEmbeddedDepth) {
    return common::Fail(fmt::format("清除 {} 的属性失败: 嵌入的文档嵌套超过 {} 层", name, kMaxEmbeddedDepth));
  }
  auto tmp = TempFile::Create(scratch_dir_);
  if (!tmp) return std::unexpected(tmp.error());
  const std::string what = fmt::format("清除 {} 的属性失败", name);
  // The order of declaration matters: on an early return the writer is closed first, then the sink
  // goes, then the temporary file.
  OutputSink sink(tmp->path());
  ZipWriter out{zipOpen2_64(tmp->path().c_str(), APPEND_STATUS_CREATE, nullptr, sink.funcs())};
  if (out.zf == nullptr) return std::unexpected(sink.Failure(what, "无法创建输出"));
  zipCleaner cleaner(inner.za, out.zf, sink, opts_, scratch_dir_, depth_ + 1);
  // Each level puts its entry name in front, so the message leads from the outer document to the
  // part that failed.
  if (auto st = cleaner.cleanEntries(); !st) return common::FailWrap(what, st.error());
  const int close_rc = zipClose(out.zf, nullptr);
  // Set to null before the result is tested, so the destructor does not close the writer again on
  // the error return.
  out.zf = nullptr;
  if (close_rc != ZIP_OK) return std::unexpected(sink.Failure(what, "无法写入中央目录"));
  // The copy is read back by path after zipClose has written everything out. It needs no flush to
  // the disk, as the file is not published and goes with `tmp`.
  auto cleaned = common::ReadFile(tmp->path());
  if (!cleaned) return common::FailWrap(what, cleaned.error());
  // What was removed inside counts as removed: the labels name every package's properties.
  for (const std::string& label : std::move(cleaner).labels()) appendUnique(labels_, label.c_str());
  return std::optional<std::string>(std::move(*cleaned));
}

common::Status zipCleaner::writeDeferred() {
  // Each text is edited in place. With nothing removed the inner loop does not run and the text is
  // written back unchanged.
  for (auto& [name, text] : deferred_) {
    for (const std::string& part : removed_) {
      if (name == kContentTypes) {
        // Part names in the content types are absolute, so the form without a slash has nothing to
        // match there.
        if (!part.starts_with('/')) continue;
        // QuoteMeta makes the dot in "thumbnail.jpeg" match only a dot, and [^>]* keeps the match
        // within one tag. The whitespace before the tag goes too, so no blank line is left behind.
        const RE2 re("(?s)\\s*<Override\\s+PartName=\"" + RE2::QuoteMeta(part) + "\"[^>]*/>", ByteOptions());
        RemoveAll(text, re);
      } else {
        // Both the relative target and the absolute one ("/docProps/...") name the part.
        const RE2 re("(?s)\\s*<Relationship\\s+[^>]*Target=\"" + RE2::QuoteMeta(part) + "\"[^>]*/>", ByteOptions());
        RemoveAll(text, re);
      }
    }
    if (auto st = writeZipData(name, text); !st) return st;
  }
  return {};
}

common::Result<std::string> zipCleaner::readZipData(zip_uint64_t index, const std::string& name) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(in_, index, 0, &st) != 0) {
    return common::FailWrap(fmt::format("读取 {} 失败", name), ZipArchiveError(in_));
  }
  // Refuses an entry by its declared size before anything is unpacked; a part of exactly the limit
  // passes.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxRewrittenPartBytes) {
    return common::Fail(fmt::format("读取 {} 失败: 部件超过大小上限 {} 字节", name, kMaxRewrittenPartBytes));
  }
  EntryReader r{zip_fopen_index(in_, index, 0)};
  if (r.f == nullptr) return common::FailWrap(fmt::format("读取 {} 失败", name), ZipArchiveError(in_));
  std::string out;
  char buf[64 * 1024];
  while (true) {
    // A negative count is an error, 0 the end of the entry. The error is kept by the open entry,
    // not the archive, hence zip_file_get_error.
    const zip_int64_t n = zip_fread(r.f, buf, sizeof buf);
    if (n < 0) return common::FailWrap(fmt::format("读取 {} 失败", name), ZipError(zip_file_get_error(r.f)));
    if (n == 0) break;
    // The declared size may lie; the bytes actually read count.
    if (out.size() + static_cast<std::size_t>(n) > kMaxRewrittenPartBytes) {
      return common::Fail(fmt::format("读取 {} 失败: 部件超过大小上限 {} 字节", name, kMaxRewrittenPartBytes));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Sets the language-encoding flag for names that need it, as writers of these packages do.
unsigned long NameFlags(const std::string& name) {
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // "图1.png" in UTF-8 gets 0x800. An ASCII name needs no flag, and a name in another encoding gets
  // none because the flag would declare it to be UTF-8.
  return !ascii && common::IsValidUtf8(name) ? 0x800 : 0;
}

common::Status zipCleaner::writeZipData(const std::string& name, std::string_view data) {
  // A part written anew tells no time: it carries the first DOS date.
  zip_fileinfo info{};
  info.dosDate = kFirstDosTime;
  // -MAX_WBITS asks for raw deflate without a zlib header, as ZIP stores it. The last argument
  // chooses ZIP64 and must be settled now, because the local header with its size fields is
  // written before the data.
  if (zipOpenNewFileInZip4_64(out_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 20,
                              NameFlags(name), data.size() >= 0xFFFFFFFFu ? 1 : 0) != ZIP_OK) {
    return std::unexpected(sink_.Failure(fmt::format("创建 {} 失败", name), "无法写入条目头"));
  }
  std::size_t off = 0;
  while (off < data.size()) {
    // minizip takes the length as an unsigned int, so longer data goes in steps of at most 1 GiB.
    // Empty data skips the loop and still makes a valid entry.
    const unsigned int n = static_cast<unsigned int>(std::min<std::size_t>(data.size() - off, 1u << 30));
    if (zipWriteInFileInZip(out_, data.data() + off, n) != ZIP_OK) {
      // Its result is dropped because the entry has already failed; the sink keeps the first cause
      // for the message.
      zipCloseFileInZip(out_);
      return std::unexpected(sink_.Failure(fmt::format("写入 {} 失败", name), "写入数据失败"));
    }
    off += n;
  }
  // Closing writes the rest of the compressed data and fills in the sizes and checksum, so a full
  // disk may show up only here.
  if (zipCloseFileInZip(out_) != ZIP_OK) {
    return std::unexpected(sink_.Failure(fmt::format("写入 {} 失败", name), "写入数据失败"));
  }
  return {};
}

// Unpacks the entry and packs it again in small pieces, so the size limit of readZipData does not
// apply. Time, attributes, extra fields, comment and the choice between stored and deflated are
// carried over, but the compressed bytes may differ from the input's.
common::Status zipCleaner::copyZipEntry(zip_uint64_t index, const std::string& name) {
  EntryReader r{zip_fopen_index(in_, index, 0)};
  if (r.f == nullptr) return common::FailWrap(fmt::format("打开 {} 失败", name), ZipArchiveError(in_));

  zip_stat_t st;
  zip_stat_init(&st);
  zip_stat_index(in_, index, 0, &st);
  // Each field of `st` is used only if its valid bit is set; without a method the entry is stored
  // uncompressed.
  const int method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : ZIP_CM_STORE;
  // The writer is used for stored and deflated entries only, so another method, such as bzip2,
  // ends the strip with an error.
  if (method != ZIP_CM_STORE && method != ZIP_CM_DEFLATE) {
    return common::Fail(fmt::format("创建 {} 失败: zip: unsupported compression algorithm", name));
  }

  zip_fileinfo info{};
  info.dosDate = (st.valid & ZIP_STAT_MTIME) ? DosTime(st.mtime) : kFirstDosTime;
  zip_uint8_t opsys = ZIP_OPSYS_DOS;
  zip_uint32_t attributes = 0;
  zip_file_get_external_attributes(in_, index, 0, &opsys, &attributes);
  info.external_fa = attributes;
  // Local and central headers may hold different extra fields, so each set is read and written
  // separately.
  const std::string local_extra = ExtraFields(in_, index, ZIP_FL_LOCAL);
  const std::string central_extra = ExtraFields(in_, index, ZIP_FL_CENTRAL);
  zip_uint32_t comment_len = 0;
  const char* comment = zip_file_get_comment(in_, index, &comment_len, ZIP_FL_ENC_RAW);
  // libzip gives the comment with a length, while minizip expects a terminated string; the copy
  // supplies the terminator.
  const std::string comment_text = comment != nullptr ? std::string(comment, comment_len) : std::string();
  // Decided from the declared size, because the header goes out before the first byte is read.
  const bool big = (st.valid & ZIP_STAT_SIZE) && st.size >= 0xFFFFFFFFu;

  // The version field holds the source system in its high byte, which tells readers how to take
  // the attributes: for Unix, 3, it is 3 << 8 | 20 = 788.
  if (zipOpenNewFileInZip4_64(out_, name.c_str(), &info, local_extra.empty() ? nullptr : local_extra.data(),
                              static_cast<uInt>(local_extra.size()),
                              central_extra.empty() ? nullptr : central_extra.data(),
                              static_cast<uInt>(central_extra.size()),
                              comment_text.empty() ? nullptr : comment_text.c_str(),
                              method == ZIP_CM_STORE ? 0 : Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8,
                              Z_DEFAULT_STRATEGY, nullptr, 0, (static_cast<unsigned long>(opsys) << 8) | 20,
                              NameFlags(name), big ? 1 : 0) != ZIP_OK) {
    return std::unexpected(sink_.Failure(fmt::format("创建 {} 失败", name), "无法写入条目头"));
  }
  char buf[64 * 1024];
  while (true) {
    const zip_int64_t n = zip_fread(r.f, buf, sizeof buf);
    if (n < 0) {
      zipCloseFileInZip(out_);
      return common::FailWrap(fmt::format("复制 {} 失败", name), ZipError(zip_file_get_error(r.f)));
    }
    if (n == 0) break;
    // The count is at most the size of `buf`, so the narrowing to unsigned int loses nothing.
    if (zipWriteInFileInZip(out_, buf, static_cast<unsigned int>(n)) != ZIP_OK) {
      zipCloseFileInZip(out_);
      return std::unexpected(sink_.Failure(fmt::format("复制 {} 失败", name), "写入数据失败"));
    }
  }
  if (zipCloseFileInZip(out_) != ZIP_OK) {
    return std::unexpected(sink_.Failure(fmt::format("复制 {} 失败", name), "写入数据失败"));
  }
  return {};
}

}  // namespace

// Applies both patterns that processEntry uses on the settings part, to a copy of the text.
std::string stripRsidFromSettings(const std::string& text) {
  std::string out = text;
  RemoveAll(out, RsidAttrPattern());
  RemoveAll(out, RsidListPattern());
  return out;
}

// Writes the cleaned package to a temporary file and publishes it as the last step, so an earlier
// failure leaves the output path as it was. The labels come back in the order first removed.
common::Result<std::vector<std::string>> stripZip(const std::string& input, const std::string& output,
                                                  const StripOptions& options, ExistingOutput existing) {
  int err_code = 0;
  ZipReader in{zip_open(input.c_str(), ZIP_RDONLY, &err_code)};
  if (in.za == nullptr) {
    zip_error_t err;
    // zip_open reports only a number; it is made into a zip_error_t so that ZipError can word it
    // like the other causes. The text is taken before zip_error_fini releases it.
    zip_error_init_with_code(&err, err_code);
    common::Error cause = ZipError(&err);
    zip_error_fini(&err);
    return common::FailWrap("无法打开文档（ZIP）", cause);
  }

  // Created in the output's own folder, so that publishing stays within one file system.
  auto tmp = TempFile::Create(common::filepath::Dir(output));
  if (!tmp) return std::unexpected(tmp.error());

  // Named after the output and not the temporary file, so that a write error shows a path the user
  // knows.
  OutputSink sink(output);
  ZipWriter out{zipOpen2_64(tmp->path().c_str(), APPEND_STATUS_CREATE, nullptr, sink.funcs())};
  if (out.zf == nullptr) return std::unexpected(sink.Failure("写入ZIP失败", "无法创建输出"));

  zipCleaner cleaner(in.za, out.zf, sink, options, common::filepath::Dir(output));
  // On this return the writer closes the unfinished archive and the temporary file is then
  // discarded with it.
  if (auto st = cleaner.cleanEntries(); !st) return std::unexpected(st.error());

  const int close_rc = zipClose(out.zf, nullptr);
  out.zf = nullptr;
  if (close_rc != ZIP_OK) return std::unexpected(sink.Failure("写入ZIP失败", "无法写入中央目录"));
  // Comes after zipClose, which writes the central directory and the buffered rest; an earlier
  // flush would miss those bytes.
  if (auto st = tmp->Close(); !st) return std::unexpected(st.error());
  // The input is closed before the rename, so the output may be the input itself.
  zip_discard(in.za);
  // Keeps the destructor from discarding the archive a second time.
  in.za = nullptr;
  auto placed = existing == ExistingOutput::kKeep ? tmp->ClaimAs(output) : tmp->RenameTo(output);
  if (!placed) return std::unexpected(placed.error());
  // The list may be empty: a package with nothing to remove is still rewritten and counts as a
  // success.
  return std::move(cleaner).labels();
}

}  // namespace veltrane::parser::strip
