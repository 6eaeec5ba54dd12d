// The report page: one self-contained HTML file made from a ReportData record, the same for
// an HTML report and for the source of a PDF report.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "service/report_data.h"

namespace veltrane::service {

// The compiled-in template's markup.
std::string_view EmbeddedReportTemplate();

// The whole page.
common::Result<std::string> renderReportHTML(const ReportData& data);

// Renders the page and writes it to `outputPath` (created or truncated, mode 0666 before the
// umask). A file that cannot be created gives that error unchanged.
common::Status generateHTMLReport(const ReportData& data, const std::string& outputPath);

// Template functions of the page, exposed for tests.
double mul100(double x);
double sub(double a, double b);
double pct(std::int64_t a, std::int64_t b);
std::int64_t add(std::int64_t a, std::int64_t b);
std::string numCatLabel(std::string_view category);
// The fraction as a percentage with one decimal and "%" ("85.6%").
std::string percent1(double fraction);
// With no decimals ("86%").
std::string percent0(double fraction);
// "2006年1月2日 15:04:05" in the time's own offset.
std::string formatCoverDate(const common::Time& t);

}  // namespace veltrane::service
