/*
 * Turns one archive into documents grouped by bidder. Process detects the archive's kind, makes a
 * fresh folder, unpacks into it through extract, walks the result and sends each supported file
 * through parseOne. A failure up to the walk ends the import and removes the folder; after that, a
 * file that cannot be read becomes an error document and the rest go on. On success the folder
 * stays, since bidders point into it, so calling cleanup falls to the caller. Parsers, the legacy
 * normalizer and limits must be set before Process.
 */
#include "parser/archive/archive_processor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "common/clock.h"
#include "common/file_util.h"
#include "common/filepath.h"
#include "common/temp_dir.h"
#include "parser/reader_choice.h"

namespace veltrane::parser {
namespace {

using common::Error;
using common::Fail;
using common::FailWrap;
using common::Result;
using common::Status;
namespace fp = common::filepath;

constexpr const char* kDefaultBidder = "default";

// Depth first, each folder's entries in ascending byte order of their names.
Status Walk(const std::string& dir, std::vector<std::string>& files) {
  auto names = common::ListDir(dir);
  if (!names) return std::unexpected(names.error());
  for (const auto& name : *names) {
    std::string path = fp::Join({dir, name});
    // Lstat does not follow links, so a link is neither descended into nor listed; only folders
    // and regular files count.
    auto info = common::Lstat(path);
    if (!info) return std::unexpected(info.error());
    if (info->kind == common::FileKind::kDirectory) {
      if (auto s = Walk(path, files); !s) return s;
    } else if (info->kind == common::FileKind::kRegular) {
      files.push_back(std::move(path));
    }
  }
  return {};
}

// `file` must lie below `root`, with one separator between them. With root "/t/a_1",
// "/t/a_1/B/x.pdf" leaves "B/x.pdf" and gives "B", while "/t/a_1/x.pdf" has no folder and gives
// "default". A real folder named "default" shares that group.
std::string BidderKey(const std::string& root, const std::string& file) {
  std::string rel = file.substr(root.size() + 1);
  // A backslash is an ordinary character in a file name here, so an entry "B\x.pdf" may lie on
  // disk as one file; the replacement still groups it under "B".
  std::replace(rel.begin(), rel.end(), '\\', '/');
  auto slash = rel.find('/');
  return slash == std::string::npos ? kDefaultBidder : rel.substr(0, slash);
}

document::DocumentPtr ErrorDocument(const std::string& path, const std::string& message) {
  auto doc = std::make_shared<document::Document>();
  doc->Name = fp::Base(path);
  doc->Path = path;
  std::string ext = fp::Ext(path);
  // Drops the leading dot, ".pdf" becoming "pdf"; the empty case is kept apart because substr(1)
  // on an empty string throws.
  doc->Format = ext.empty() ? ext : ext.substr(1);
  doc->Status = document::kParseStatusError;
  doc->ErrorMsg = message;
  if (auto info = common::Stat(path)) doc->Size = info->size;
  return doc;
}

// The document of an entry that was written under a name of its own says so, done or not.
void NoteRenamed(document::Document& doc, const std::string& entry) {
  const std::string note = fmt::format("压缩包中有同名条目 {}，此文件另存为 {}", entry, doc.Name);
  doc.Warnings.push_back(note);
  // An error document carries the note in its message too, beside the cause of the failure.
  if (doc.Status == document::kParseStatusError) doc.ErrorMsg += "；" + note;
}

}  // namespace

ArchiveProcessor::ArchiveProcessor(std::string tempDir, ParseOptions opts)
    : tempDir(std::move(tempDir)), detector(NewDetector()), opts(opts) {}

// Registers a reader for each kind in ReaderKinds. A processor built by the constructor alone has
// none, and its files end as error documents until RegisterParser is called.
ArchiveProcessor NewArchiveProcessor(const std::string& tempDir, ParseOptions opts, common::Clock& clock) {
  ArchiveProcessor p(tempDir, opts);
  ParseOptions copy{opts.ExtractImages, opts.ExtractMetadata, opts.MaxMemory, opts.ChunkSize, opts.Cancelled};
  for (FileType kind : ReaderKinds()) p.RegisterParser(kind, NewReader(kind, copy, clock));
  return p;
}

// A second registration for the same format replaces the first.
void ArchiveProcessor::RegisterParser(FileType format, std::shared_ptr<Parser> parser) {
  parsers[format] = std::move(parser);
}

std::pair<std::shared_ptr<Parser>, bool> ArchiveProcessor::GetParser(FileType format) const {
  auto it = parsers.find(format);
  if (it == parsers.end()) return {nullptr, false};
  return {it->second, true};
}

void ArchiveProcessor::SetLegacyNormalizer(LegacyNormalizer hook) {
  legacyNormalizer = std::move(hook);
}

void ArchiveProcessor::cleanup(const std::string& folder) {
  // On the caller's thread: a detached removal was cut off by the exit and left bidders'
  // files behind.
  if (auto s = common::RemoveAll(folder); !s) {
    // Standard error: the command line's standard output carries only its result.
    std::fputs(fmt::format("清理临时目录失败: {}\n", s.error().message()).c_str(), stderr);
  }
}

Result<std::vector<RenamedEntry>> ArchiveProcessor::extract(FileType kind, const std::string& archivePath,
                                                            const std::string& dest) const {
  if (kind == kFileTypeRar) {
    auto renamed = ExtractRar(archivePath, dest, limits_);
    if (!renamed) return FailWrap("解压RAR文件失败", renamed.error());
    return renamed;
  }
  if (kind == kFileTypeZip) {
    auto renamed = ExtractZip(archivePath, dest, limits_);
    if (!renamed) return FailWrap("解压ZIP文件失败", renamed.error());
    return renamed;
  }
  // Process does not check the kind beforehand, so any file that is neither RAR nor ZIP is turned
  // away here, after its folder was made.
  return Fail(fmt::format("不支持的压缩包格式: {}", FileTypeText(kind)));
}

// Reports every failure as an error document under the file's own path. A registered parser is
// tried first, so one registered for a legacy kind takes precedence over the normalizer.
document::DocumentPtr ArchiveProcessor::parseOne(const std::string& path) const {
  Detection det = detector.Detect(path);
  if (det.error) {
    return ErrorDocument(path, Error::Wrap("检测文件类型失败", *det.error).message());
  }
  const FileType kind = det.type;
  if (auto [parser, found] = GetParser(kind); found) {
    auto doc = parser->Parse(path);
    if (!doc) return ErrorDocument(path, doc.error().message());
    return std::make_shared<document::Document>(std::move(*doc));
  }
  if (IsLegacyKind(kind)) {
    if (!legacyNormalizer) {
      return ErrorDocument(
          path, fmt::format("压缩包内的 .{} 旧版格式文件需要 LibreOffice 组件支持，请解压后单独导入或另存为 .docx/.xlsx",
                            FileTypeText(kind)));
    }
    auto converted = legacyNormalizer(path);
    if (!converted) return ErrorDocument(path, converted.error().message());
    // Relies on ReaderKind giving a value for each kind that IsLegacyKind accepts.
    const FileType modern = *ReaderKind(kind);
    auto [parser, found] = GetParser(modern);
    if (!found) {
      return ErrorDocument(path, fmt::format("未找到格式解析器: {}", FileTypeText(modern)));
    }
    auto doc = parser->Parse(*converted);
    if (!doc) return ErrorDocument(path, doc.error().message());
    // The parser saw the converted copy; format, name and path are set back to the file that came
    // in the archive.
    doc->Format = FileTypeText(kind);
    doc->Name = fp::Base(path);
    doc->Path = path;
    return std::make_shared<document::Document>(std::move(*doc));
  }
  return ErrorDocument(path, fmt::format("未找到格式解析器: {}", FileTypeText(kind)));
}

std::vector<document::DocumentPtr> ArchiveProcessor::parseFile(const std::string& path) const {
  return {parseOne(path)};
}

Result<ArchiveResult> ArchiveProcessor::Process(const std::string& archivePath) {
  const common::Stopwatch start;
  Detection det = detector.Detect(archivePath);
  if (det.error) return FailWrap("检测文件类型失败", *det.error);

  std::string base = tempDir.empty() ? common::TempRoot() : tempDir;
  std::string stem = fp::Base(archivePath);
  stem = stem.substr(0, stem.size() - fp::Ext(stem).size());
  // The machine's clock, not a test's: the stamp keeps the folders of two runs apart.
  const auto nanos = common::SystemClock().Now().UnixNano();
  std::string veltraneDir = fp::Join({base, "veltrane"});
  std::string dest = fp::Join({veltraneDir, fmt::format("{}_{}", stem, nanos)});
  // The shared folder is private: it holds bidders' documents under guessable names.
  if (auto s = common::MakePrivateDir(veltraneDir); !s) {
    // The first attempt may fail because the base folder does not exist yet, so that is created
    // and the private folder tried once more.
    if (auto m = common::MkdirAll(base, 0755); !m) return FailWrap("创建解压目录失败", m.error());
    if (auto again = common::MakePrivateDir(veltraneDir); !again) {
      return FailWrap("创建解压目录失败", again.error());
    }
  }
  if (auto s = common::MkdirAll(dest, 0755); !s) return FailWrap("创建解压目录失败", s.error());

  // From here on the folder exists, so each early return goes through this to remove it.
  auto failed = [&dest](Error e) -> Result<ArchiveResult> {
    cleanup(dest);
    return std::unexpected(std::move(e));
  };
  auto renamed = extract(det.type, archivePath, dest);
  if (!renamed) return failed(renamed.error());
  std::map<std::string, std::string> renamedFrom;  // written path -> the entry's name
  // Looked up later by exact string, which works because extraction and Walk both build their
  // paths from `dest` with fp::Join.
  for (RenamedEntry& r : *renamed) renamedFrom.emplace(std::move(r.path), std::move(r.name));

  std::vector<std::string> all;
  if (auto s = Walk(dest, all); !s) return failed(Error::Wrap("扫描文件失败", s.error()));
  std::vector<std::string> supported;
  for (auto& file : all) {
    Detection d = detector.Detect(file);
    // A file of undetectable or unsupported type, or a nested ZIP, is left out silently: it gets
    // no document and is not in TotalFiles.
    if (d.error) continue;
    if (detector.IsSupported(d.type) && d.type != kFileTypeZip) supported.push_back(file);
  }

  // Keeps bidders in the order the walk first meets them, which the map would lose: "B/", "a.pdf",
  // "c/" give B, default, c, where sorted keys would put c before default.
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> groups;
  for (auto& file : supported) {
    std::string key = BidderKey(dest, file);
    auto [it, inserted] = groups.try_emplace(key);
    if (inserted) order.push_back(key);
    it->second.push_back(file);
  }

  ArchiveResult result;
  result.TotalFiles = static_cast<std::int64_t>(supported.size());
  for (const auto& key : order) {
    document::Bidder bidder = document::NewBidder(key, key);
    bidder.SourcePath = dest;
    for (const auto& file : groups[key]) {
      const auto clash = renamedFrom.find(file);
      for (auto& doc : parseFile(file)) {
        if (clash != renamedFrom.end()) NoteRenamed(*doc, clash->second);
        bidder.AddDocument(doc);
      }
    }
    if (bidder.Documents.empty()) continue;
    for (auto& doc : bidder.Documents) {
      // The bidder and the flat list share the same document objects, so a change through one
      // shows in the other.
      result.Documents.push_back(doc);
      if (doc->Status != document::kParseStatusError) ++result.SuccessCount;
    }
    result.Bidders.push_back(std::move(bidder));
  }
  // Supported files without a successful document: 5 files with 3 successes give 2.
  result.ErrorCount = result.TotalFiles - result.SuccessCount;
  result.Duration = start.Elapsed();
  return result;
}

}  // namespace veltrane::parser
