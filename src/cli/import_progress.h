// Progress lines of the imports on standard error. The parse task calls them on a worker,
// possibly after the importing command gave up waiting, so each printer owns all it uses.
#pragma once

#include <string>

#include "service/import/document_service.h"

namespace veltrane::cli {

// "  [%d%%] %s - %s (字数:%d, 图片:%d)": one tender document.
service::ImportProgressCallback TenderImportPrinter();
// "  [<base name>] [%d%%] %s - %s": one of several bid documents.
service::ImportProgressCallback BidImportPrinter(const std::string& path);

}  // namespace veltrane::cli
