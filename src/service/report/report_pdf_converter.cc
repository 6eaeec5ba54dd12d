// The report service's view of the HTML converter.
#include "service/convert/html_converter.h"
#include "service/report/report_service.h"

namespace veltrane::service {
namespace {

class HtmlConverterPdf : public ReportPdfConverter {
 public:
  explicit HtmlConverterPdf(std::unique_ptr<HtmlConverter> converter) : converter_(std::move(converter)) {}
  bool IsAvailable() const override { return converter_->IsAvailable(); }
  common::Result<std::string> ConvertToPdf(const std::string& htmlPath, const std::string& outDir) override {
    return converter_->ConvertToPdf(htmlPath, outDir);
  }

 private:
  std::unique_ptr<HtmlConverter> converter_;
};

}  // namespace

std::shared_ptr<ReportPdfConverter> NewReportPdfConverter() {
  return std::make_shared<HtmlConverterPdf>(NewHtmlConverter());
}

}  // namespace veltrane::service
