/*
 * Converts one document to HTML outside any project and reports how far it got. The request is
 * checked first, then the output folder is prepared, and only then does the converter run, so a
 * bad request creates no folder. Each failure names its step and carries the progress made up to
 * then. Size and paragraph ids are looked up afterwards and cannot fail the conversion.
 */
#include "service/convert/standalone_conversion.h"

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "common/clock.h"
#include "common/file_util.h"
#include "common/filepath.h"
#include "common/temp_dir.h"
#include "document/project.h"
#include "parser/file_type.h"

namespace veltrane::service {
namespace {

// The shared fixed folder in the system's temporary folder: taken only when it is a real
// folder of ours that nobody else can write, so a planted link cannot redirect the output.
constexpr const char* kFixedFolder = "veltrane_html_test";

}  // namespace

std::expected<StandaloneConversion, StandaloneConversionFailure> ConvertStandalone(
    HtmlConverter& converter, const StandaloneConversionRequest& req, common::Env& env) {
  StandaloneConversion done;
  // Captures done by reference, so a failure carries what reached holds at the moment of the call,
  // such as the LibreOffice path once it is known.
  const auto fail = [&done](StandaloneConversionStep step, std::optional<common::Error> error = std::nullopt) {
    return std::unexpected(StandaloneConversionFailure{step, std::move(error), done.reached});
  };
  // Only a missing file stops here; other Stat errors are left for the later steps to meet.
  if (auto st = env.Stat(req.path); !st && st.error().Is(common::ErrorCode::kNotFound))
    return fail(StandaloneConversionStep::kMissingFile);
  if (!req.docID.empty() && !document::IsPlainName(req.docID)) return fail(StandaloneConversionStep::kBadDocID);
  if (!converter.IsAvailable()) return fail(StandaloneConversionStep::kUnavailable);
  done.reached.libreOfficePath = converter.GetLibreOfficePath();

  std::string out_dir;
  if (!req.outputDir.empty()) {
    auto abs = common::filepath::Abs(req.outputDir);
    if (!abs) return fail(StandaloneConversionStep::kOutputDirPath, abs.error());
    out_dir = *abs;
    if (auto made = env.MkdirAll(out_dir, 0755); !made) return fail(StandaloneConversionStep::kOutputDir, made.error());
  } else {
    out_dir = common::filepath::Join({common::TempRoot(), kFixedFolder});
    if (auto made = env.MakePrivateDir(out_dir); !made) return fail(StandaloneConversionStep::kOutputDir, made.error());
  }
  done.docID = req.docID.empty() ? fmt::format("htmltest_{}", env.clock().Now().UnixNano()) : req.docID;

  // The detection only fills in the progress report; it changes nothing in the conversion and an
  // error in it is not a failure.
  if (req.injectParagraphIds) {
    const parser::Detector detector;
    const parser::Detection found = detector.Detect(req.path);
    done.reached.paragraphIdsNeedParse = !found.error && detector.IsSupported(found.type);
  }

  const common::Stopwatch started;
  auto html = converter.ConvertToHtml(req.path, done.docID, out_dir, {});
  if (!html) return fail(StandaloneConversionStep::kConvert, html.error());
  done.duration = started.Elapsed();
  done.htmlPath = *html;
  // Best effort: without a Stat result the size stays unset, and an unreadable page leaves
  // hasParagraphIds false.
  if (auto hs = env.Stat(*html)) done.htmlSize = hs->size;
  if (auto text = env.ReadFile(*html)) done.hasParagraphIds = text->find("data-paragraph-id") != std::string::npos;
  return done;
}

}  // namespace veltrane::service
