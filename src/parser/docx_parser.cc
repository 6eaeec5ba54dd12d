/*
 * Turns a DOCX file into a document::Document, and also serves raw XML, lines, a picture count and
 * a validity check. A parse goes through ParseWithOptions, which turns exceptions into errors, to
 * parseUnguarded, which opens the package, checks the main part, extracts the text, then gathers
 * metadata, pictures and properties. The package and the text are required: failing there ends the
 * parse, while a property or picture step that fails leaves its fields unfilled. Cancellation ends
 * the parse wherever it is noticed. Pages are built last, because they need the text, the pictures
 * and a page count together.
 */
#include "parser/docx_parser.h"

#include <exception>

#include "common/time.h"
#include "common/utf8.h"
#include "log/crash.h"
#include "log/logger.h"
#include "parser/compound_file.h"
#include "parser/docx_alt_chunk.h"
#include "parser/docx_names.h"
#include "parser/docx_text.h"
#include "parser/html_unescape.h"
#include "parser/text_stats.h"
#include "parser/xml_pull.h"

namespace veltrane::parser {

namespace {

// Splits at '\n' only, so a '\r' stays on its line. "a\n\nb" gives "a", "" and "b", and empty
// input gives one empty line. The views point into the caller's buffer, which must outlive them.
std::vector<std::string_view> SplitLines(std::string_view s) {
  std::vector<std::string_view> lines;
  while (true) {
    std::size_t nl = s.find('\n');
    lines.push_back(s.substr(0, nl));
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return lines;
}

// Order is priority: the first key present in the custom properties gives the value.
constexpr const char* kAppVersionKeys[] = {"KSOProductBuildVer", "KSOProductVer",  "KSOBuildVer",
                                           "BuildVersion",       "ProductVersion", "AppVersion"};
constexpr const char* kApplicationKeys[] = {"KSOProductName", "ProductName"};

common::Error NotDocx(const common::Error& cause) {
  return common::Error::Wrap("文件已损坏或不是DOCX文件", cause, common::ErrorCode::kCorrupt);
}

// Only what the package's bytes say; a file that cannot be opened or read keeps its own error.
common::Error NotDocxIfCorrupt(const common::Error& cause) {
  return cause.Is(common::ErrorCode::kCorrupt) ? NotDocx(cause) : cause;
}

}  // namespace

void DocxParser::reportProgress(const std::string& stage, int percent,
                                const std::string& message) const {
  // Without a callback, progress is dropped silently.
  if (progress_) progress_(stage, percent, message);
}

common::Result<ZipPackage> DocxParser::openPackage(const std::string& path) const {
  auto pkg = ZipPackage::Open(path);
  if (pkg) return pkg;
  // Office stores an encrypted document as a compound file rather than a zip, so it first shows up
  // here as a corrupt package. Asking only on kCorrupt leaves a file that cannot be opened with
  // its own error.
  if (pkg.error().Is(common::ErrorCode::kCorrupt) && IsEncryptedOfficePackage(path))
    return std::unexpected(ErrPasswordProtected());
  return std::unexpected(NotDocxIfCorrupt(pkg.error()));
}

common::Result<std::string> DocxParser::readMainPart(const ZipPackage& pkg, const CancelCheck& cancelled) const {
  // A main part without relationships is complete: it simply refers to no other part.
  auto main = pkg.Find("word/document.xml");
  if (!main) return std::unexpected(NotDocx(common::Error("docx: missing word/document.xml")));
  auto xml = pkg.Read(*main, max_part_size_, cancelled);
  if (!xml) return std::unexpected(NotDocxIfCorrupt(xml.error()));
  // The text scan would take a few stray characters from anything; a main part that is no
  // XML means the file is not a document, not that it is an empty one.
  if (auto st = xml::CheckPart(*xml, "document"); !st) {
    return std::unexpected(NotDocx(common::Error::Wrap("word/document.xml", st.error())));
  }
  return xml;
}

common::Result<std::string> DocxParser::openMainPart(const std::string& path) const {
  auto pkg = openPackage(path);
  if (!pkg) return std::unexpected(pkg.error());
  return readMainPart(*pkg);
}

common::Result<std::string> DocxParser::readText(const ZipPackage& pkg, std::string xml, const CancelCheck& cancelled,
                                                 std::vector<std::string>& warnings) const {
  // One budget covers the main part and the chunks read into it. The main part is counted first,
  // so chunks get only what it leaves.
  docx::DocumentBudget budget(document_limits_, max_part_size_);
  if (auto st = budget.CountPart(static_cast<std::int64_t>(xml.size())); !st) return std::unexpected(st.error());
  docx::AltChunkReader chunks(pkg, budget, cancelled);
  auto text = chunks.MainText(std::move(xml));
  // Copied before the result is checked, so the caller has the warnings even when the text fails.
  warnings = chunks.warnings();
  // Cancellation and an unsupported format keep their own codes; parseUnguarded relies on the
  // first to report a cancelled read. Other failures are reported as a damaged file.
  if (!text && !text.error().Is(common::ErrorCode::kCancelled) &&
      !text.error().Is(common::ErrorCode::kUnsupportedFormat)) {
    return std::unexpected(NotDocx(text.error()));
  }
  if (!text) return text;
  // Text that is there but was not read would make the bid an empty one, compared at 0 % with
  // every other: that is a failure to read, not an empty document.
  if (text->empty()) {
    // The XML was moved into the chunk reader, so the check needs a second read. If that read
    // fails, the empty text stands.
    auto again = readMainPart(pkg, cancelled);
    if (again && docx::HoldsText(*again)) {
      return std::unexpected(NotDocx(common::Error(
          "word/document.xml 中有文字，但未读出任何文字：文字元素不属于可识别的 WordprocessingML 命名空间")));
    }
  }
  return text;
}

common::Result<document::Document> DocxParser::Parse(const std::string& path) {
  return ParseWithOptions(path, opts_);
}

common::Result<document::Document> DocxParser::ParseWithDetail(const std::string& path) {
  return ParseWithOptions(path, opts_);
}

common::Result<document::Document> DocxParser::ParseWithOptions(const std::string& path,
                                                                const ParseOptions& options) {
  // Declared outside the try block so that both handlers share the logging and the error below.
  std::string failure;
  try {
    return parseUnguarded(path, options);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  // The path and stack go to the log only; the caller gets just the exception's message.
  log::GetLogger()
      ->WithCategory("DOCX_PARSER")
      ->ErrorWithFields("DOCX解析时发生panic",
                        {{"filePath", path}, {"panic", failure}, {"stack", log::StackTrace()}});
  return common::Fail("DOCX解析失败: " + failure);
}

common::Result<document::Document> DocxParser::parseUnguarded(const std::string& path,
                                                              const ParseOptions& options) {
  reportProgress("reading", 10, "正在读取文件...");
  auto pkg = openPackage(path);
  if (!pkg && pkg.error().Is(common::ErrorCode::kPasswordProtected)) return std::unexpected(pkg.error());
  if (!pkg) return common::FailWrap("无法读取DOCX文件", pkg.error());
  auto xml = readMainPart(*pkg, options.Cancelled);
  // Cancellation is sorted out before the general wrap, so that it is not reported as an
  // unreadable file.
  if (!xml && xml.error().Is(common::ErrorCode::kCancelled)) return std::unexpected(ErrReadCancelled());
  if (!xml) return common::FailWrap("无法读取DOCX文件", xml.error());

  reportProgress("reading", 20, "正在获取文件信息...");
  auto info = getFileInfo(path);
  if (!info) return std::unexpected(info.error());

  reportProgress("extracting", 40, "正在提取文本内容...");
  std::vector<std::string> warnings;
  auto extracted = readText(*pkg, std::move(*xml), options.Cancelled, warnings);
  if (!extracted && extracted.error().Is(common::ErrorCode::kCancelled)) return std::unexpected(ErrReadCancelled());
  if (!extracted) return common::FailWrap("无法读取DOCX文件", extracted.error());
  std::string text = std::move(*extracted);
  // extractMetadata takes no cancel check, so this is the last chance to stop before it runs.
  if (IsCancelled(options.Cancelled)) return std::unexpected(ErrReadCancelled());

  reportProgress("extracting", 60, "正在提取元数据...");
  document::Metadata md;
  // When this is off, the text is not counted, so no word count is there for the page estimate
  // further down.
  if (options.ExtractMetadata) extractMetadata(path, text, md);

  reportProgress("extracting", 80, "正在提取图片...");
  std::vector<document::Image> images;
  if (options.ExtractImages) {
    // Pictures are optional: a failure other than cancellation leaves the list empty and the parse
    // goes on.
    auto got = extractImages(path, options.Cancelled);
    if (got) images = std::move(*got);
    else if (got.error().Is(common::ErrorCode::kCancelled)) return std::unexpected(ErrReadCancelled());
  }
  if (IsCancelled(options.Cancelled)) return std::unexpected(ErrReadCancelled());
  // Counts the pictures actually read, not the media entries in the package.
  md.ImageCount = static_cast<std::int64_t>(images.size());

  // applyAppProperties
  if (auto app = extractAppProperties(path)) {
    // A stored page count of zero or less is ignored, which leaves the count to the estimate
    // below.
    if (md.PageCount < 1 && app->Pages > 0) md.PageCount = app->Pages;
    md.Application = app->Application;
    md.AppVersion = app->AppVersion;
    md.Company = app->Company;
    md.Template = app->Template;
    md.TotalTime = app->TotalTime;
    md.Manager = app->Manager;
  }
  // applyCustomPropsFingerprint
  if (!md.CustomProps) {
    auto custom = readCustomProperties(path);
    if (custom && !custom->empty()) {
      // Moved into md before the lookups, because first_of searches md.CustomProps.
      md.CustomProps = std::move(*custom);
      auto first_of = [&](const auto& keys) -> std::string {
        for (const char* k : keys) {
          auto it = md.CustomProps->find(k);
          if (it != md.CustomProps->end()) return it->second;
        }
        return "";
      };
      // Values from the application properties win; custom properties only fill what those left
      // empty.
      if (md.AppVersion.empty()) md.AppVersion = first_of(kAppVersionKeys);
      if (md.Application.empty()) md.Application = first_of(kApplicationKeys);
    }
  }
  if (!md.Rsids || md.Rsids->empty()) {
    auto rsids = readRsids(path);
    // The root identifier is taken only together with a non-empty list; a root on its own is
    // dropped.
    if (rsids && !rsids->list.empty()) {
      md.RsidRoot = rsids->root;
      md.Rsids = std::move(rsids->list);
    }
  }
  // estimatePageCount
  if (md.PageCount < 1) md.PageCount = md.WordCount > 0 ? (md.WordCount + 849) / 850 : 1;

  reportProgress("building", 90, "正在构建文档对象...");
  document::Document doc;
  // PageCount is at least 1 by now: the estimate rounds up at 850 words a page, so 850 words give
  // 1 page and 851 give (851 + 849) / 850 = 2. This call must come before text and images are
  // moved into the document below.
  doc.Pages = docx::buildPages(text, md.PageCount, images);
  doc.Name = info->Name;
  doc.Size = info->Size;
  doc.Path = path;
  doc.Format = "docx";
  doc.Content = std::move(text);
  doc.Images = std::move(images);
  doc.Metadata = std::move(md);
  doc.Status = document::kParseStatusDone;
  doc.ParsedAt = clock_->Now();
  doc.Warnings = std::move(warnings);

  reportProgress("completed", 100, "文档解析完成");
  return doc;
}

// Nothing is streamed piecewise: the whole document is parsed first, then the handler is called
// once with all text and pictures as page 1. Metadata and warnings are not passed on, and the
// handler's status becomes the result.
common::Status DocxParser::ParseStream(const std::string& path, const ChunkHandler& handler) {
  auto doc = ParseWithOptions(path, opts_);
  if (!doc) return std::unexpected(doc.error());
  TextChunk chunk;
  chunk.PageNo = 1;
  chunk.Content = std::move(doc->Content);
  chunk.Images = std::move(doc->Images);
  return handler(chunk);
}

// Stops at the main part being present and acceptable XML. No text is extracted, so a document
// past its limits passes here and still fails in Parse.
common::Status DocxParser::Validate(const std::string& path) const {
  if (auto xml = openMainPart(path); !xml) return common::FailWrap("无效的DOCX文件", xml.error());
  auto pkg = ZipPackage::Open(path);
  if (!pkg) return common::FailWrap("无法打开DOCX文件", pkg.error());
  if (!pkg->Find("word/document.xml")) return common::Fail("DOCX文件缺少document.xml");
  return {};
}

// Returns the main part's XML with its tags, not the text Parse gives. References are resolved, so
// "&lt;" becomes "<" and the result may no longer parse as XML.
common::Result<std::string> DocxParser::ExtractRawText(const std::string& path) const {
  auto xml = openMainPart(path);
  if (!xml) return common::FailWrap("无法读取DOCX文件", xml.error());
  return UnescapeHtml(*xml);
}

common::Result<std::vector<std::string>> DocxParser::ExtractTextByParagraphs(
    const std::string& path) const {
  auto raw = ExtractRawText(path);
  if (!raw) return std::unexpected(raw.error());
  std::vector<std::string> out;
  // The lines are views into *raw; emplace_back copies each one kept, so the returned strings do
  // not depend on it.
  for (std::string_view line : SplitLines(*raw)) {
    std::string_view t = common::TrimSpace(line);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// Reads the pictures in full to count them, so unreadable ones and those past the size caps are
// left out, as they are in a parse.
common::Result<std::int64_t> DocxParser::GetImageCount(const std::string& path) const {
  auto images = extractImages(path);
  if (!images) return std::unexpected(images.error());
  return static_cast<std::int64_t>(images->size());
}

}  // namespace veltrane::parser
