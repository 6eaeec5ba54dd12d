// LibreOffice's command-line converter driven as a child process: preview HTML for imported
// documents, legacy DOC/XLS to DOCX/XLSX, and HTML to PDF (a browser first, LibreOffice as the
// fallback). Conversions of different documents run at once, up to one per core, each run with
// a profile folder of its own; one document's conversions run one after the other.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/env.h"
#include "common/error.h"
#include "common/process/child_process.h"
#include "common/time.h"
#include "document/paragraph.h"
#include "service/convert/delayed_removal.h"
#include "service/convert/printing_browser.h"

namespace veltrane::service {

// Waits and limits of the conversion family; the defaults are the product's, tests shorten them.
struct ConverterTiming {
  common::Duration timeout = std::chrono::seconds(120);       // one child run
  common::Duration retry_wait_unit = std::chrono::seconds(2);  // before retry k: k times this
  common::Duration orphan_wait = std::chrono::seconds(2);      // after leftovers were ended
  common::Duration removal_delay = std::chrono::seconds(5);    // LibreOffice work folders
  common::Duration browser_removal_delay = std::chrono::seconds(3);
  // Added to a browser print's time-out per MB of its page: a report of many pairs runs to a
  // thousand pages and more, and its print takes time in proportion. Parts of 2 MB printed
  // three at once on a machine at load 50 took up to 380 s; the fallback cannot print such a
  // part at all, so the limit leaves room.
  common::Duration print_time_per_mb = std::chrono::seconds(240);
  common::Duration short_run = std::chrono::seconds(2);        // a faster run is suspicious
  int max_parallel_runs = 0;  // conversions at once; zero or less: one per core
};

// The number of conversions a converter lets run at once; the others wait for a free place.
class ConversionSlots {
 public:
  explicit ConversionSlots(int capacity);

  class Hold {
   public:
    explicit Hold(ConversionSlots& slots);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    ConversionSlots& slots_;
  };

 private:
  const int capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  int used_ = 0;
};

class HtmlConverter {
 public:
  // Discovers LibreOffice now; a LibreOffice installed later is seen only by a new converter.
  // Work folders are handed to `removals` when a conversion is done with them. The runs, their
  // work folders and the waits go through `env`.
  HtmlConverter(common::Env& env, std::shared_ptr<DelayedRemover> removals);
  // A converter over a given launcher ("" for none). `chromium_path` replaces the browser
  // search of every PDF print when set ("" for no browser).
  HtmlConverter(common::Env& env, std::shared_ptr<DelayedRemover> removals, std::string libreOfficePath,
                ConverterTiming timing = {}, std::optional<std::string> chromium_path = std::nullopt);
  ~HtmlConverter();

  bool IsAvailable() const { return available_; }
  // Whether ConvertToPdf has a printer: a browser (looked for afresh) or LibreOffice.
  bool CanPrintPdf() const;
  const std::string& GetLibreOfficePath() const { return libreOfficePath_; }

  // <projectDir>/html/<docID>.html, converted and fixed up unless a valid one exists. A PDF
  // source gives no page (LibreOffice cannot load it as a text), without a run:
  // kUnsupportedFormat.
  common::Result<std::string> ConvertToHtml(const std::string& docPath, const std::string& docID,
                                            const std::string& projectDir,
                                            const std::vector<document::Paragraph>& paragraphs);
  // <outDir>/<targetName>; `convertTo` goes to --convert-to unchanged ("docx:MS Word 2007 XML").
  common::Result<std::string> ConvertToFormat(const std::string& srcPath, const std::string& outDir,
                                              const std::string& convertTo, const std::string& targetName);
  // <outDir>/<page name without extension>.pdf, by a browser or else by LibreOffice.
  common::Result<std::string> ConvertToPdf(const std::string& htmlPath, const std::string& outDir);
  // The same for one part of a page printed in parts: the browser prints other parts (pages of
  // other names) at the same time; the LibreOffice fallback still prints alone. A browser is
  // kept for the next part after each one and started only when none is free, so a report's
  // parts share as many browsers as print at once; a browser that does not answer on the
  // remote-debugging pipe prints the parts from its command line, one start a part.
  common::Result<std::string> ConvertPartToPdf(const std::string& htmlPath, const std::string& outDir);
  // Closes the browsers kept for the parts, once a page's parts are printed.
  void EndPartPrints();
  common::Result<std::string> convertToPdfByChromium(const std::string& htmlPath, const std::string& outDir,
                                                     const std::string& chromiumPath);

 private:
  common::Status runLibreOfficeConvert(const std::string& src, const std::string& outDir,
                                       const std::string& profileDir);
  common::Status runLibreOfficeConvertTo(const std::string& src, const std::string& outDir,
                                         const std::string& profileDir, const std::string& format);
  common::Result<std::string> convertToPdfByLibreOffice(const std::string& htmlPath, const std::string& outDir);
  enum class PrintTurn { kAlone, kWithOtherParts };
  common::Result<std::string> convertToPdf(const std::string& htmlPath, const std::string& outDir, PrintTurn turn);
  common::Result<std::string> printByChromium(const std::string& htmlPath, const std::string& outDir,
                                              const std::string& chromiumPath, PrintTurn turn);
  // A part printed in a kept browser; nullopt when no kept browser could be started.
  std::optional<common::Result<std::string>> printPartInKeptBrowser(const std::string& htmlPath,
                                                                    const std::string& outDir,
                                                                    const std::string& chromiumPath);
  struct KeptBrowser {
    std::unique_ptr<PrintingBrowser> browser;
    std::string profileDir;  // removed once the browser is closed
  };
  common::Result<std::unique_ptr<KeptBrowser>> startKeptBrowser(const std::string& chromiumPath);
  // Closes the browser and hands its profile folder to the delayed removal.
  void retire(std::unique_ptr<KeptBrowser> kept);
  // The flags of every headless print: no GPU or extensions, untagged PDFs, no network.
  std::vector<std::string> browserFlags(const std::string& chromiumPath) const;
  // The browser's environment: its configuration inside `profileDir`, its temporary files in
  // `browserDir`, the short folder made for it (newBrowserFolder).
  common::Result<std::vector<std::string>> browserEnvironment(const std::string& profileDir,
                                                              const std::string& browserDir);
  // The time-out of a browser print of the page at `pagePath`, longer for a larger page.
  common::Duration printTimeout(const std::string& pagePath) const;
  // A new private folder "<system temporary folder>/<prefix>XXXXXX" for a browser's profile or
  // work, short whatever the data folder's path; absolute.
  common::Result<std::string> newBrowserFolder(std::string_view prefix);
  common::Result<std::string> newFlatProfileDir(const std::string& tag);
  // "<scratch root>/<leaf>".
  std::string tempPath(const std::string& leaf) const;
  // A new run's profile starts as a copy of the profile of this converter's first run that
  // ended well: LibreOffice's first start in an empty profile costs it as much as a conversion.
  // Each run still has a folder of its own. Fails when the profile cannot be kept offline.
  common::Status prepareProfile(const std::string& profileDir);
  void seedOrWarmProfile(const std::string& profileDir);
  void keepWarmProfile(const std::string& profileDir);
  // Ends this converter's leftovers that still verify, then waits a moment when it ended any.
  void endLeftovers(const char* message);
  // Ends this converter's leftovers that still verify; the count ended.
  int killOrphanedProcesses();
  // The failure of a launcher that cannot be executed (missing, a dangling link), once seen:
  // every later run would fail the same way.
  std::optional<common::Error> unexecutable() const;

  // Holds a document's preview conversion against another one of the same document, whose
  // work folder has the same name.
  class DocumentTurn {
   public:
    DocumentTurn(HtmlConverter& converter, std::string docID);
    ~DocumentTurn();
    DocumentTurn(const DocumentTurn&) = delete;
    DocumentTurn& operator=(const DocumentTurn&) = delete;

   private:
    HtmlConverter& converter_;
    std::string docID_;
  };

  std::string libreOfficePath_;
  bool available_ = false;
  common::Duration timeout_;
  ConverterTiming timing_;
  std::optional<std::string> chromium_override_;
  std::shared_ptr<DelayedRemover> removals_;
  common::Env& env_;
  common::process::ChildProcess& processes_;
  common::Clock& clock_;
  ConversionSlots slots_;
  // PDF prints, one at a time: the LibreOffice branch may write into the caller's folder. The
  // browser's prints of one page's parts share it, each with its own profile and output file.
  std::shared_mutex pdf_mu_;
  mutable std::mutex mu_;
  std::condition_variable turn_cv_;
  std::set<std::string> documentsInWork_;                         // under mu_
  std::vector<common::process::ProcessRecord> startedProcesses_;  // under mu_
  std::optional<common::Error> unexecutable_;                     // under mu_
  struct ProfileFile {
    std::string rel;  // inside the profile folder
    std::string data;
    bool dir = false;
  };
  std::vector<ProfileFile> warmProfile_;  // under mu_; parents before their entries
  bool warmProfileTaken_ = false;         // under mu_
  std::vector<std::unique_ptr<KeptBrowser>> keptBrowsers_;  // under mu_; the free ones
  bool keptBrowserRefused_ = false;                         // under mu_; until EndPartPrints
};

std::unique_ptr<HtmlConverter> NewHtmlConverter(common::Env& env, std::shared_ptr<DelayedRemover> removals);
// Runs the discovery afresh, without a converter.
bool IsLibreOfficeAvailable();

// Beside the executable, the working folder, the standard places, then PATH; "" when none.
std::string detectLibreOfficePath();
// Edge and Chrome in their standard places, then the browsers on PATH; "" when none.
std::string detectChromiumPath();

bool isHtmlFileValid(common::Env& env, const std::string& htmlPath, const std::string& srcPath);
void cleanupLockFile(const std::string& profileDir);
bool fileExists(const std::string& path);
bool containsNonASCII(std::string_view s);
// False for a folder path that LibreOffice would not write into as spelt: one holding ";" or
// "%" followed by two hex digits.
bool libreOfficeReadsAsWritten(std::string_view path);
std::string truncateString(std::string_view s, std::size_t n);

}  // namespace veltrane::service
