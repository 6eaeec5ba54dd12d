// A task's results as the page's result table reads them, encoded in one pass straight into
// text: the table of a large comparison runs to tens of megabytes.
#pragma once

#include <string>
#include <string_view>

#include "log/logger.h"
#include "service/compare/comparison_types.h"

namespace veltrane::app {

// The WARN "ENCODING" entry for a text that is not valid UTF-8.
void LogInvalidUtf8(const log::LoggerPtr& logger, std::string_view text);

// Appends the table of `r` to `out`. Document texts that are not valid UTF-8 are repaired and,
// when `logger` is given, logged one entry each. False when a text needed repair.
bool EncodeResultTable(std::string& out, const service::CheckTaskResult& r, const log::LoggerPtr* logger);

}  // namespace veltrane::app
