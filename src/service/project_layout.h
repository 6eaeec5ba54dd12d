// Where things lie: a project's folder in the data folder with its preview pages, converted
// legacy files and reports; the global report folder; the settings file beside the executable
// (config/settings.json) with the one guarded reader and the one decoder both faces use. The
// desktop keeps and writes that file, the command line only takes the parse time-out from it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json_decode.h"

namespace veltrane::service {

// <dataDir>/<projectID>.
std::string ProjectDir(const std::string& dataDir, const std::string& projectID);

// <projectDir>/html: the preview pages, served under "/local-html/".
std::string PreviewDir(const std::string& projectDir);
// <projectDir>/html/<docID>.html.
std::string PreviewPagePath(const std::string& projectDir, const std::string& docID);
// <projectDir>/html/<docID>_assets: the pictures of that page.
std::string PreviewAssetsDir(const std::string& projectDir, const std::string& docID);

// The sub-folder of a project folder that keeps legacy files converted once, by content hash.
inline constexpr char kConvertedFolder[] = "converted";
// <projectDir>/converted.
std::string ConvertedDir(const std::string& projectDir);

// <projectDir>/reports: the desktop files a project's reports there.
std::string ProjectReportDir(const std::string& projectDir);
// <dataDir>/reports: every report of the command line, and those of no project.
std::string GlobalReportDir(const std::string& dataDir);

// <exeDir>/config/settings.json, or config/settings.json when exeDir is empty.
std::string SettingsFilePath(const std::string& exe_dir);

// The file is never larger than this; a larger one is not read.
inline constexpr std::size_t kMaxSettingsFileBytes = 1u << 20;
// Reads the file without blocking, refusing a folder, a special file (a named pipe in its
// place must not hold a command) and one above the cap.
common::Result<std::string> ReadSettingsFile(const std::string& path);

// The file's text as a document, which each face then decodes into the settings it takes with
// common::DecodeRecord. A byte-order mark, broken JSON, more than the size cap or nesting
// deeper than 256 is an error; a byte that is not UTF-8 reads as U+FFFD. The document may be
// of any kind: DecodeRecord takes an object or null and refuses the rest.
common::Result<common::Json> ParseSettingsText(std::string_view text);

}  // namespace veltrane::service
