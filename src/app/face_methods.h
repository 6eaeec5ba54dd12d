// The project and document faces of App, registered by RegisterAppMethods. Each call runs on
// its own thread; the App state lock is held only while the open project is read or written.
#pragma once

#include <chrono>
#include <string>

#include "app/app.h"
#include "app/method_registry.h"
#include "app/records.gen.h"
#include "common/error.h"
#include "common/json_writer.h"
#include "document/paragraph.h"

namespace veltrane::app {

void RegisterProjectMethods(MethodRegistry& registry, App& app);
void RegisterDocumentMethods(MethodRegistry& registry, App& app);
void RegisterComparisonMethods(MethodRegistry& registry, App& app);
void RegisterReportMethods(MethodRegistry& registry, App& app);
void RegisterImageMethods(MethodRegistry& registry, App& app);
void RegisterPreviewMethods(MethodRegistry& registry, App& app);

// The text unchanged when it is valid UTF-8; otherwise a WARN "ENCODING" entry and each byte
// that starts no valid sequence replaced by U+FFFD.
std::string sanitizeUTF8(const App& app, std::string_view text);

// A document's paragraphs as the page reads them, each content repaired as sanitizeUTF8 does;
// borrows `p` until it is written.
wire::List<wire::ParagraphDTO> ParagraphList(const App& app, const document::DocumentParagraphs& p);

// A task's results as the page's result table reads them, with the similarity bands counted.
void convertResultsToDTO(common::JsonWriter& w, const service::CheckTaskResult& r);

// The open project, or "未打开项目", or the project service's "项目不存在: <id>" (not found)
// when the open project has been deleted since.
common::Result<std::string> OpenProjectID(const App& app);

// Fails with "项目不存在: <id>" (not found) when the project is no longer stored.
common::Status OpenProjectStillThere(const App& app, const std::string& projectID);

// "2006-01-02 15:04:05" read as UTC; any other text is the zero time.
common::Time ParseDateTimeOrZero(std::string_view text);

// A call's share of the progress bar for file i of n: base + int(p / 100 * span), in floating
// point as the bar has always been computed.
int MapBatchProgress(int percent, int fileIndex, int fileCount);

}  // namespace veltrane::app
