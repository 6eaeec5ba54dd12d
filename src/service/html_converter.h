// LibreOffice's command-line converter driven as a child process: preview HTML for imported
// documents, legacy DOC/XLS to DOCX/XLSX, and HTML to PDF (a browser first, LibreOffice as the
// fallback). One converter runs one conversion at a time; each run has a fresh profile folder.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/process/child_process.h"
#include "common/time.h"
#include "document/paragraph.h"

namespace veltrane::service {

// Waits and limits of the conversion family; the defaults are the product's, tests shorten them.
struct ConverterTiming {
  common::Duration timeout = std::chrono::seconds(120);       // one child run
  common::Duration retry_wait_unit = std::chrono::seconds(2);  // before retry k: k times this
  common::Duration orphan_wait = std::chrono::seconds(2);      // after leftovers were ended
  common::Duration removal_delay = std::chrono::seconds(5);    // LibreOffice work folders
  common::Duration browser_removal_delay = std::chrono::seconds(3);
  common::Duration short_run = std::chrono::seconds(2);        // a faster run is suspicious
};

class HtmlConverter {
 public:
  // Discovers LibreOffice now; a LibreOffice installed later is seen only by a new converter.
  HtmlConverter();
  // A converter over a given launcher ("" for none). `chromium_path` replaces the browser
  // search of every PDF print when set ("" for no browser).
  explicit HtmlConverter(std::string libreOfficePath, ConverterTiming timing = {},
                         std::optional<std::string> chromium_path = std::nullopt);

  bool IsAvailable() const { return available_; }
  const std::string& GetLibreOfficePath() const { return libreOfficePath_; }
  common::Duration Timeout() const { return timeout_; }

  // <projectDir>/html/<docID>.html, converted and fixed up unless a valid one exists.
  common::Result<std::string> ConvertToHtml(const std::string& docPath, const std::string& docID,
                                            const std::string& projectDir,
                                            const std::vector<document::Paragraph>& paragraphs);
  // <outDir>/<targetName>; `convertTo` goes to --convert-to unchanged ("docx:MS Word 2007 XML").
  common::Result<std::string> ConvertToFormat(const std::string& srcPath, const std::string& outDir,
                                              const std::string& convertTo, const std::string& targetName);
  // <outDir>/<page name without extension>.pdf, by a browser or else by LibreOffice.
  common::Result<std::string> ConvertToPdf(const std::string& htmlPath, const std::string& outDir);
  common::Result<std::string> convertToPdfByChromium(const std::string& htmlPath, const std::string& outDir,
                                                     const std::string& chromiumPath);

 private:
  common::Status runLibreOfficeConvert(const std::string& src, const std::string& outDir,
                                       const std::string& profileDir);
  common::Status runLibreOfficeConvertTo(const std::string& src, const std::string& outDir,
                                         const std::string& profileDir, const std::string& format);
  common::Result<std::string> convertToPdfByLibreOffice(const std::string& htmlPath, const std::string& outDir);
  common::Result<std::string> newFlatProfileDir(const std::string& tag);
  // Ends this converter's leftovers that still verify; the count ended. Needs mu_.
  int killOrphanedProcesses();

  std::string libreOfficePath_;
  bool available_ = false;
  common::Duration timeout_;
  std::mutex mu_;
  std::vector<common::process::ProcessRecord> startedProcesses_;  // under mu_
  ConverterTiming timing_;
  std::optional<std::string> chromium_override_;
  common::process::ChildProcess& processes_;
};

std::unique_ptr<HtmlConverter> NewHtmlConverter();
// Runs the discovery afresh, without a converter.
bool IsLibreOfficeAvailable();

// Beside the executable, the working folder, the standard places, then PATH; "" when none.
std::string detectLibreOfficePath();
// Edge and Chrome in their standard places, then the browsers on PATH; "" when none.
std::string detectChromiumPath();

bool isHtmlFileValid(const std::string& htmlPath, const std::string& srcPath);
void cleanupLockFile(const std::string& profileDir);
bool fileExists(const std::string& path);
bool containsNonASCII(std::string_view s);
std::string truncateString(std::string_view s, std::size_t n);

}  // namespace veltrane::service
