#include "parser/pdf/pdf_join.h"

#include <fmt/format.h>
#include <qpdf/QPDFJob.hh>
#include <qpdf/QPDFLogger.hh>

#include <exception>

namespace veltrane::parser::pdf {

common::Status JoinPdfFiles(const std::vector<std::string>& parts, const std::string& output) {
  if (parts.empty()) return common::Fail("合并PDF失败: 没有可合并的文件");
  try {
    QPDFJob job;
    // The job's own messages would go to the terminal; its outcome is returned instead.
    auto logger = QPDFLogger::create();
    logger->setInfo(logger->discard());
    logger->setWarn(logger->discard());
    logger->setError(logger->discard());
    job.setLogger(logger);
    auto config = job.config();
    // The first part is the base, so the result keeps its document properties.
    config->inputFile(parts.front())->outputFile(output);
    auto pages = config->pages();
    pages->pageSpec(".", "1-z");
    for (std::size_t i = 1; i < parts.size(); ++i) pages->pageSpec(parts[i], "1-z");
    pages->endPages();
    config->checkConfiguration();
    job.run();
    if (job.getExitCode() == QPDFJob::EXIT_ERROR) return common::Fail("合并PDF失败: " + output);
  } catch (const std::exception& e) {
    return common::Fail(fmt::format("合并PDF失败: {}", e.what()));
  }
  return {};
}

}  // namespace veltrane::parser::pdf
