// Imports a bidders' archive (ZIP or RAR, one folder per bidder): unpacks it into a folder of
// its own, reads every supported file and groups the documents by their top-level folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "document/model.h"
#include "parser/file_type.h"
#include "parser/parser.h"

namespace veltrane::parser {

// Bounds on what one archive may put on disk; a bomb ends the import instead of the disk.
struct ArchiveLimits {
  std::int64_t MaxEntries = 20000;
  std::int64_t MaxEntryBytes = std::int64_t{1} << 30;  // bytes written for one entry
  std::int64_t MaxTotalBytes = std::int64_t{4} << 30;  // bytes written for the whole archive
  std::int64_t MaxRatio = 200;  // written bytes per compressed byte, per entry
  // Below this many written bytes the ratio is not checked: tiny entries compress absurdly well.
  std::int64_t RatioFloor = std::int64_t{1} << 20;
};

struct ArchiveResult {
  std::vector<document::Bidder> Bidders;
  std::vector<document::DocumentPtr> Documents;
  std::int64_t TotalFiles = 0;
  std::int64_t SuccessCount = 0;
  std::int64_t ErrorCount = 0;
  std::chrono::nanoseconds Duration{0};
};

// An entry whose name an earlier entry already took (the same name twice, or one name in two
// encodings): kept beside the earlier one under a name of its own, never over it.
struct RenamedEntry {
  std::string name;  // the entry's name in the archive
  std::string path;  // where it was written instead
};

// (path of a "doc" or "xls" file) -> path of an equivalent DOCX or XLSX file.
using LegacyNormalizer = std::function<common::Result<std::string>(const std::string&)>;

class ArchiveProcessor {
 public:
  ArchiveProcessor(std::string tempDir, ParseOptions opts);

  void RegisterParser(FileType format, std::shared_ptr<Parser> parser);
  std::pair<std::shared_ptr<Parser>, bool> GetParser(FileType format) const;
  void SetLegacyNormalizer(LegacyNormalizer hook);
  void SetLimits(const ArchiveLimits& limits) { limits_ = limits; }

  common::Result<ArchiveResult> Process(const std::string& archivePath);

  // Removes the folder; a failure is only printed, on standard error.
  static void cleanup(const std::string& folder);

 private:
  common::Result<std::vector<RenamedEntry>> extract(FileType kind, const std::string& archivePath,
                                                    const std::string& dest) const;
  std::vector<document::DocumentPtr> parseFile(const std::string& path) const;
  document::DocumentPtr parseOne(const std::string& path) const;

  std::string tempDir;
  Detector detector;
  std::map<FileType, std::shared_ptr<Parser>> parsers;
  ParseOptions opts;
  LegacyNormalizer legacyNormalizer;
  ArchiveLimits limits_;
};

// Its readers stamp the documents by `clock`.
ArchiveProcessor NewArchiveProcessor(const std::string& tempDir, ParseOptions opts, common::Clock& clock);

// The unpacking steps, exposed for the processor and its tests. Both write only regular files
// and folders under `dest`, never with special bits, and stop at the first failure; they
// return the entries that were written under names of their own.
common::Result<std::vector<RenamedEntry>> ExtractZip(const std::string& archivePath, const std::string& dest,
                                                     const ArchiveLimits& limits);
common::Result<std::vector<RenamedEntry>> ExtractRar(const std::string& archivePath, const std::string& dest,
                                                     const ArchiveLimits& limits);

}  // namespace veltrane::parser
