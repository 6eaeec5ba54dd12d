// A task's results as the page's result table reads them, encoded in one pass straight into
// text: what each row shows and sorts by, with the pair's matches left to its detail.
#pragma once

#include <string>
#include <string_view>

#include "log/logger.h"
#include "service/compare/comparison_types.h"

namespace veltrane::app {

// The WARN "ENCODING" entry for a text that is not valid UTF-8.
void LogInvalidUtf8(const log::LoggerPtr& logger, std::string_view text);

// Appends the table of `r` to `out`.
void EncodeResultTable(std::string& out, const service::CheckTaskResult& r);

}  // namespace veltrane::app
