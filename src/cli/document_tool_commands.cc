// Two document commands that work on files alone: copies with identifying properties removed,
// and one LibreOffice conversion into preview HTML as a stand-alone test of the converter.
#include <fmt/format.h>

#include "cli/cli_app.h"
#include "cli/flag_set.h"
#include "cli/text_split.h"
#include "cli/result_output.h"
#include "common/same_file.h"
#include "common/value_format.h"
#include "common/utf8.h"
#include "log/logger.h"
#include "parser/strip/strip.h"
#include "service/convert/html_converter.h"
#include "service/convert/standalone_conversion.h"
#include "service/property_removal.h"

namespace veltrane::cli {
namespace {

// The reason goes under "error" here and under "skipped" for a repeat, so a script can tell the
// two apart by the key alone. Only entries of this kind are counted as failed.
JsonValue FailedEntry(const std::string& file, const std::string& error) {
  return JsonValue::Object{{"file", file}, {"error", error}};
}

JsonValue SkippedEntry(const std::string& file, const std::string& reason) {
  return JsonValue::Object{{"file", file}, {"skipped", reason}};
}

// removed starts as a null value and becomes an array only when something was taken out, so a file
// with nothing to remove prints "removedProps" as null, not [].
JsonValue CleanedEntry(const parser::strip::StripResultItem& item) {
  JsonValue removed;
  if (!item.RemovedProps.empty()) removed = JsonValue::Array(item.RemovedProps.begin(), item.RemovedProps.end());
  return JsonValue::Object{{"file", item.FilePath},
                           {"output", item.OutputPath},
                           {"removedProps", std::move(removed)},
                           {"beforeSize", item.BeforeSize},
                           {"afterSize", item.AfterSize}};
}

}  // namespace

// Cleans the listed files in one StripFiles call, then merges its results with the repeats into
// one list in the order of the input. The pointers from the FlagSet hold defaults until Parse has
// succeeded, so nothing reads them before that.
common::Status CLIApp::documentStripMetadata(const std::vector<std::string>& args) {
  FlagSet fs("document strip-metadata");
  std::string* input = fs.List("input", "待处理文件路径，多个以逗号分隔（必填）");
  std::string* output_dir = fs.String("output-dir", "", "输出目录（默认: 与源文件同目录）");
  bool* overwrite = fs.Bool("overwrite", false, "覆盖原文件（默认 false）");
  bool* no_core = fs.Bool("no-core", false, "不清理核心属性");
  bool* no_app = fs.Bool("no-app", false, "不清理应用属性");
  bool* no_custom = fs.Bool("no-custom", false, "不清理自定义属性");
  bool* no_rsid = fs.Bool("no-rsid", false, "不清理 rsid 修订保存ID");
  bool* no_thumbnail = fs.Bool("no-thumbnail", false, "不清理文档缩略图");
  bool* no_pdf_xmp = fs.Bool("no-pdf-xmp", false, "不清理 PDF XMP 元数据");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  if (input->empty()) return common::Fail("待处理文件不能为空，请使用 --input 参数");
  auto logger = log::GetLogger()->WithCategory("CLI");
  logger->Infof("移除文件属性: input={}, outputDir={}, overwrite={}", *input, *output_dir,
                common::FormatBool(*overwrite));

  // The switches say what to keep and the options say what to strip, hence the negations:
  // --no-core gives StripCore = false, and without it the core properties go. Starting from the
  // defaults keeps a value in fields that are not set here.
  parser::strip::StripOptions opts = parser::strip::DefaultStripOptions();
  opts.StripCore = !*no_core;
  opts.StripApp = !*no_app;
  opts.StripCustom = !*no_custom;
  opts.StripRsid = !*no_rsid;
  opts.StripThumbnail = !*no_thumbnail;
  opts.StripPdfXMP = !*no_pdf_xmp;

  std::vector<std::string> files;
  // Blank pieces are dropped, so "a.docx, ,b.docx" gives two files, whereas the tender import
  // keeps such a piece and reports it as a failure.
  for (const std::string& raw : Split(*input, ",")) {
    std::string piece(common::TrimSpace(raw));
    if (!piece.empty()) files.push_back(std::move(piece));
  }
  // A file named twice is cleaned once (a second copy would only be a second cleaned file);
  // the repeat is listed with its reason, in its place.
  const auto earlier = common::EarlierMentions(files);
  std::vector<std::string> once;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!earlier[i]) once.push_back(files[i]);
  }
  const std::vector<service::StrippedFile> stripped =
      service::StripFiles(runtime_->env(), once, *output_dir, *overwrite, opts);
  JsonValue::Array entries;
  std::size_t failed = 0;
  // next counts the files that were really processed and i counts all that were named. For a, b,
  // a, c the call got a, b, c; the second a is skipped without moving next, so c at i = 3 reads
  // stripped[2]. This relies on StripFiles giving one result per file in the order passed.
  for (std::size_t i = 0, next = 0; i < files.size(); ++i) {
    if (earlier[i]) {
      entries.push_back(SkippedEntry(files[i], common::RepeatReason(files[*earlier[i]])));
      continue;
    }
    const service::StrippedFile& f = stripped[next++];
    if (!f.item) {
      logger->Errorf("清理失败 {}: {}", f.file, f.item.error().message());
      entries.push_back(FailedEntry(f.file, f.item.error().message()));
      ++failed;
      continue;
    }
    entries.push_back(CleanedEntry(*f.item));
  }
  JsonValue results;
  if (!entries.empty()) results = std::move(entries);
  // The list is printed before the failure is returned, so the caller still sees which files were
  // cleaned when others were not. Repeats do not count against "success".
  if (auto s = output(JsonValue::Object{{"results", std::move(results)}, {"success", failed == 0}}); !s) return s;
  // A script must not take a file that was not written for a cleaned one.
  if (failed != 0) return common::Fail(fmt::format("{} 个文件未能清理", failed));
  return {};
}

// Runs one conversion without a project or a stored document, then reports either the step that
// failed or the resulting file.
common::Status CLIApp::documentConvertHtml(const std::vector<std::string>& args) {
  FlagSet fs("document convert-html");
  std::string* path = fs.String("path", "", "文件路径（必填）");
  std::string* output_dir = fs.String("output-dir", "", "输出目录（默认: 与源文件同目录）");
  std::string* doc_id_flag = fs.String("doc-id", "", "文档ID（默认: 自动生成）");
  // This switch is on by default and is turned off with --inject-paragraph-ids=false. With a blank
  // in place of "=", false would be left over as a surplus word and refused.
  bool* inject = fs.Bool("inject-paragraph-ids", true, "是否注入段落ID锚点");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  if (path->empty()) return common::Fail("文件路径不能为空，请使用 --path 参数");
  auto logger = log::GetLogger()->WithCategory("CLI");
  logger->Infof("LibreOffice文档转HTML: path={}, outputDir={}, docID={}", *path, *output_dir, *doc_id_flag);

  const std::unique_ptr<service::HtmlConverter> converter = service::NewHtmlConverter(runtime_->env(), runtime_->removals);
  auto done = service::ConvertStandalone(
      *converter,
      {.path = *path, .outputDir = *output_dir, .docID = *doc_id_flag, .injectParagraphIds = *inject},
      runtime_->env());
  // Success and failure both carry the progress made, so the log can name the LibreOffice path
  // even when a later step failed. The reference points into done, which therefore must not be
  // moved from while reached is in use.
  const service::StandaloneConversionProgress& reached = done ? done->reached : done.error().reached;
  if (!reached.libreOfficePath.empty()) logger->Infof("LibreOffice路径: {}", reached.libreOfficePath);
  if (reached.paragraphIdsNeedParse) {
    logger->Info("段ID注入需要文档解析，当前仅执行纯HTML转换（inject-paragraph-ids=false）");
  }
  if (!done) {
    // Some steps fail without an underlying error; the empty one stands in so that the wrapping
    // cases below have something to wrap.
    const common::Error cause = done.error().error.value_or(common::Error(""));
    // Each case returns, so the code after the switch may read done as a success. A step added to
    // the enum needs its own case here.
    switch (done.error().step) {
      case service::StandaloneConversionStep::kMissingFile:
        return common::Fail(fmt::format("文件不存在: {}", *path));
      case service::StandaloneConversionStep::kBadDocID:
        return common::Fail(fmt::format("无效的文档ID: {}（只能是不含路径分隔符的名称）", *doc_id_flag),
                            common::ErrorCode::kInvalidArgument);
      case service::StandaloneConversionStep::kUnavailable:
        return common::Fail("LibreOffice不可用，请确认内嵌便携版或系统安装的LibreOffice存在");
      case service::StandaloneConversionStep::kOutputDirPath:
        return common::FailWrap("解析输出目录路径失败", cause);
      case service::StandaloneConversionStep::kOutputDir:
        return common::FailWrap("创建输出目录失败", cause);
      case service::StandaloneConversionStep::kConvert:
        return common::FailWrap("LibreOffice转换失败", cause);
    }
  }
  logger->Infof("HTML转换完成: path={}, duration={}", done->htmlPath, common::FormatDuration(done->duration));

  // A size that could not be had is printed as 0 with an empty htmlSizeStr. hasParagraphIds comes
  // from the result and not from the switch, because asking for the IDs does not mean they were
  // injected.
  return output(JsonValue::Object{{"success", true},
                                  {"sourcePath", *path},
                                  {"htmlPath", done->htmlPath},
                                  {"docID", done->docID},
                                  {"htmlSize", done->htmlSize.value_or(0)},
                                  {"htmlSizeStr", done->htmlSize ? SizeText(*done->htmlSize) : std::string()},
                                  {"hasParagraphIds", done->hasParagraphIds},
                                  {"duration", common::FormatDuration(done->duration)},
                                  {"libreOfficePath", reached.libreOfficePath}});
}

}  // namespace veltrane::cli
