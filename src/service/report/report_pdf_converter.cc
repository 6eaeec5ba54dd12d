// The report service's view of the HTML converter.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "service/convert/html_converter.h"
#include "service/report/report_service.h"

namespace veltrane::service {
namespace {

// The memory the system can still give without swapping, from /proc/meminfo; 0 when unknown.
std::uint64_t AvailableMemoryBytes() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kb = 0;
  std::string unit;
  while (in >> key >> kb) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return kb * 1024;
  }
  return 0;
}

class HtmlConverterPdf : public ReportPdfConverter {
 public:
  explicit HtmlConverterPdf(std::unique_ptr<HtmlConverter> converter) : converter_(std::move(converter)) {}
  bool IsAvailable() const override { return converter_->CanPrintPdf(); }
  common::Result<std::string> ConvertToPdf(const std::string& htmlPath, const std::string& outDir) override {
    return converter_->ConvertToPdf(htmlPath, outDir);
  }
  common::Result<std::string> ConvertPartToPdf(const std::string& htmlPath, const std::string& outDir) override {
    return converter_->ConvertPartToPdf(htmlPath, outDir);
  }
  void EndParts() override { converter_->EndPartPrints(); }
  int PartsAtOnce(std::size_t partBytes) const override {
    return pdfPartsAtOnce(static_cast<int>(std::thread::hardware_concurrency()), AvailableMemoryBytes(), partBytes);
  }

 private:
  std::unique_ptr<HtmlConverter> converter_;
};

}  // namespace

int pdfPartsAtOnce(int cores, std::uint64_t availableBytes, std::size_t partBytes) {
  // A browser's print of a page takes about 1 GB of its own and 400 bytes per byte of the page
  // (3.1 GB for a 4.8 MB page with square corners, its processes' resident sizes added up);
  // half of what is free is left to the rest of the machine.
  const std::uint64_t perRun = (std::uint64_t{1} << 30) + std::uint64_t{400} * partBytes;
  const std::uint64_t byMemory = availableBytes / 2 / perRun;
  return static_cast<int>(std::clamp<std::uint64_t>(byMemory, 1, static_cast<std::uint64_t>(std::max(cores, 1))));
}

std::shared_ptr<ReportPdfConverter> NewReportPdfConverter(common::Env& env, std::shared_ptr<DelayedRemover> removals) {
  return NewReportPdfConverter(NewHtmlConverter(env, std::move(removals)));
}

std::shared_ptr<ReportPdfConverter> NewReportPdfConverter(std::unique_ptr<HtmlConverter> converter) {
  return std::make_shared<HtmlConverterPdf>(std::move(converter));
}

}  // namespace veltrane::service
