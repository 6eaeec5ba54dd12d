// The parts of a page printed in parts: each in a tab of a browser kept from part to part.

#include <chrono>

#include <fmt/format.h>

#include "common/file_url.h"
#include "common/filepath.h"
#include "common/value_format.h"
#include "service/convert/html_converter.h"
#include "service/convert/html_converter_internal.h"
#include "service/convert/printing_browser.h"

namespace veltrane::service {

namespace fp = common::filepath;
using common::FailWrap;
using common::Result;
using internal::AbsPath;
using internal::PdfLog;
using internal::StemOf;

// Idle browsers are processes with profile folders of their own, so they are closed here at the
// latest.
HtmlConverter::~HtmlConverter() { EndPartPrints(); }

// The list is emptied under the lock but the browsers are closed outside it, so a slow close does
// not hold up other users of mu_. A browser lent to a running print is not in the list and is not
// reached, so call this once the parts are done. Clearing the refusal lets the next report try a
// kept browser again.
void HtmlConverter::EndPartPrints() {
  std::vector<std::unique_ptr<KeptBrowser>> kept;
  {
    const std::lock_guard lock(mu_);
    kept.swap(keptBrowsers_);
    keptBrowserRefused_ = false;
  }
  for (auto& k : kept) retire(std::move(k));
}

void HtmlConverter::retire(std::unique_ptr<KeptBrowser> kept) {
  // Closed before its folder is scheduled for removal, since a running browser still writes to its
  // profile.
  kept->browser->Close();
  removals_->Schedule(kept->profileDir, timing_.browser_removal_delay);
}

Result<std::unique_ptr<HtmlConverter::KeptBrowser>> HtmlConverter::startKeptBrowser(const std::string& chromiumPath) {
  auto kept = std::make_unique<KeptBrowser>();
  auto made = newBrowserFolder("vt_chromium_profile_");
  if (!made) return std::unexpected(made.error());
  kept->profileDir = std::move(*made);
  internal::RemovalGuard removal(*removals_, timing_.browser_removal_delay);
  // Covers the failing returns below; the guard is disarmed once the browser has started.
  removal.Set(kept->profileDir);
  auto environment = browserEnvironment(kept->profileDir, kept->profileDir);
  if (!environment) return std::unexpected(environment.error());
  std::vector<std::string> argv = browserFlags(chromiumPath);
  // Opens on an empty page; the pages to print arrive later through Print.
  argv.insert(argv.end(), {"--user-data-dir=" + kept->profileDir, "about:blank"});
  auto browser = PrintingBrowser::Start(env_, {std::move(argv), std::move(*environment), timeout_});
  if (!browser) return std::unexpected(browser.error());
  kept->browser = std::move(*browser);
  removal.Set("");  // the folder goes when the browser is retired
  return kept;
}

// An empty optional means that no kept browser can be had and the caller should print by command
// line. A result, even a failed one, means that this part was tried here.
std::optional<Result<std::string>> HtmlConverter::printPartInKeptBrowser(const std::string& htmlPath,
                                                                         const std::string& outDir,
                                                                         const std::string& chromiumPath) {
  auto L = PdfLog();
  {
    const std::lock_guard lock(mu_);
    if (keptBrowserRefused_) return std::nullopt;
  }
  if (auto s = env_.MkdirAll(outDir, 0755); !s) return FailWrap("创建PDF目录失败", s.error());
  // Shared, so parts print side by side, while a print that runs alone or through LibreOffice
  // keeps them out.
  const std::shared_lock together(pdf_mu_);
  const ConversionSlots::Hold slot(slots_);

  std::unique_ptr<KeptBrowser> kept;
  {
    const std::lock_guard lock(mu_);
    if (!keptBrowsers_.empty()) {
      // Taking the browser off the list makes this call its sole owner, so two parts never drive
      // the same one. With three parts at once, up to three browsers come to exist.
      kept = std::move(keptBrowsers_.back());
      keptBrowsers_.pop_back();
    }
  }
  if (!kept) {
    auto started = startKeptBrowser(chromiumPath);
    if (!started) {
      L->WarnWithFields("Chromium未能以DevTools管道启动，各分段改用命令行打印",
                        {{"error", started.error()}, {"chromiumPath", chromiumPath}});
      const std::lock_guard lock(mu_);
      // Spares the later parts a start that is likely to fail again, until EndPartPrints clears
      // it.
      keptBrowserRefused_ = true;
      return std::nullopt;
    }
    kept = std::move(*started);
  }

  const std::string pdfPath = AbsPath(fp::Join({outDir, StemOf(htmlPath) + ".pdf"}));
  const common::Duration timeout = printTimeout(htmlPath);
  const auto started = std::chrono::steady_clock::now();
  auto printed = kept->browser->Print(common::FileURL(AbsPath(htmlPath)), pdfPath, started + timeout);
  const auto took = std::chrono::duration_cast<common::Duration>(std::chrono::steady_clock::now() - started);
  // Decided before the result is looked at: a failed print may leave a browser that can still
  // serve the next part, and one that is no longer usable is retired.
  if (kept->browser->Usable()) {
    const std::lock_guard lock(mu_);
    keptBrowsers_.push_back(std::move(kept));
  } else {
    retire(std::move(kept));
  }
  if (!printed) {
    L->ErrorWithFields("Chromium分段打印失败", {{"error", printed.error()},
                                                {"htmlPath", htmlPath},
                                                {"duration", took},
                                                {"timeout", timeout}});
    if (printed.error().Is(common::ErrorCode::kDeadlineExceeded))
      return FailWrap(fmt::format("Chromium转换超时({})", common::FormatDuration(timeout)), printed.error(),
                      common::ErrorCode::kDeadlineExceeded);
    return FailWrap("Chromium转换失败", printed.error());
  }
  L->InfoWithFields("Chromium分段打印完成", {{"duration", took}, {"pdfPath", pdfPath}});
  return pdfPath;
}

}  // namespace veltrane::service
