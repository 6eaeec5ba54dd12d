// One LibreOffice conversion of a file into preview HTML outside any project, a stand-alone
// test of the converter: the steps and their outcome, for a face to print.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/error.h"
#include "common/time.h"
#include "service/convert/html_converter.h"

namespace veltrane::service {

struct StandaloneConversionRequest {
  std::string path;
  std::string outputDir;  // "" for the private fixed folder in the system's temporary folder
  std::string docID;      // "" for "htmltest_<Unix nanoseconds>"
  bool injectParagraphIds = true;
};

// What the run reached, also when a later step failed.
struct StandaloneConversionProgress {
  std::string libreOfficePath;      // set once the converter was found available
  bool paragraphIdsNeedParse = false;  // ids were asked for a readable document; only a parse gives them
};

struct StandaloneConversion {
  StandaloneConversionProgress reached;
  std::string docID;
  std::string htmlPath;
  std::optional<std::int64_t> htmlSize;  // none when the page cannot be measured
  bool hasParagraphIds = false;
  common::Duration duration{};
};

enum class StandaloneConversionStep {
  kMissingFile,    // the source does not exist
  kBadDocID,       // not a plain name: it names the page and the work folders removed afterwards
  kUnavailable,    // no LibreOffice
  kOutputDirPath,  // the output folder's absolute path
  kOutputDir,      // the output folder cannot be made
  kConvert,
};

struct StandaloneConversionFailure {
  StandaloneConversionStep step;
  std::optional<common::Error> error;  // the cause, for the steps that have one
  StandaloneConversionProgress reached;
};

// A made-up identifier is taken from the env's clock; the files are read and made through `env`.
std::expected<StandaloneConversion, StandaloneConversionFailure> ConvertStandalone(
    HtmlConverter& converter, const StandaloneConversionRequest& req, common::Env& env);

}  // namespace veltrane::service
