// The report page: one self-contained HTML file made from a ReportData record, the same for
// an HTML report and for the source of a PDF report.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "service/report/report_data.h"
#include "service/report/report_file_out.h"

namespace veltrane::service {

// The compiled-in template's markup.
std::string_view EmbeddedReportTemplate();

enum class ReportPageForm {
  // Every pair's details written out, each block open: the page a printer turns into a PDF.
  kPrint,
  // The first pairs' blocks open and written out (ReportOpenStart), every other one closed,
  // its details kept as compact data in the page and built when the reader opens it or the
  // page is printed; the summary table sorts by similarity and risk. The HTML report.
  kInteractive,
};

// How much of the interactive page starts open: the first pairs, as long as their details
// stay within both limits. Open pairs are laid out as the page loads, closed ones only when
// opened: in Chromium each MiB of open details adds about a second to the page's load, so
// the limits keep the page quick to open.
struct ReportOpenStart {
  std::size_t pairs = 5;
  std::size_t bytes = 1024 * 1024;
};

// Where the page goes, piece by piece.
using ReportSink = std::function<common::Status(std::string_view)>;
// The details of row i of the record (rows carry no details); the reference is read before
// the next call, so a source may build one pair at a time.
using ReportItemSource = std::function<const ReportResultItem&(std::size_t)>;

// The printed page cut into several whole pages, so that no one printer run lays out
// thousands of pages at once. When a pair brings the part written so far to `partBytes` and
// more pairs follow, the part is closed with the page's end, `next` is called, and the next
// part starts with the page's head and goes on with the details. The first part alone has
// the cover and the summary, the last alone the footer.
struct ReportPrintParts {
  std::size_t partBytes = 0;
  std::function<common::Status()> next;
};

// Writes the page of `rows` to the sink, one pair at a time; `parts` applies to the printed
// form only, `open` to the interactive one.
common::Status writeReportPage(const ReportData& rows, const ReportItemSource& details, ReportPageForm form,
                               const ReportSink& sink, const ReportPrintParts* parts = nullptr,
                               ReportOpenStart open = {});
// The same into a file of `env`.
common::Status writeReportFile(common::Env& env, const ReportData& rows, const ReportItemSource& details,
                               ReportPageForm form, const std::string& outputPath, ReportFileOut::Mode mode);

// The printed form as files in `dir`: "report.html", and when the page grows past
// `partBytes`, "report-2.html", "report-3.html", … in the order they are to be printed.
common::Result<std::vector<std::string>> writePrintFiles(common::Env& env, const ReportData& rows,
                                                         const ReportItemSource& details, const std::string& dir,
                                                         std::size_t partBytes);

// The whole page of a full record in one string.
common::Result<std::string> renderReportPage(const ReportData& data, ReportPageForm form, ReportOpenStart open = {});
// The printed form.
common::Result<std::string> renderReportHTML(const ReportData& data);

// Writes the printed form of the page to `outputPath` (created or truncated, mode 0666 before
// the umask). A file that cannot be created gives that error unchanged.
common::Status generateHTMLReport(common::Env& env, const ReportData& data, const std::string& outputPath);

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
