// The text of a main part with the alternative-format chunks (w:altChunk) it imports: other
// documents kept in the package and shown where the chunk stands. A WordprocessingML chunk,
// as a part or as a whole package, may import chunks of its own; they are followed to a
// bounded depth, each part is read at most once for the document, and every part read and
// every piece of text built counts against the document's budget.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "parser/docx_budget.h"
#include "parser/parser.h"
#include "parser/zip_package.h"

namespace veltrane::parser::docx {

class AltChunkReader {
 public:
  AltChunkReader(const ZipPackage& package, DocumentBudget& budget, CancelCheck cancelled)
      : main_(package), budget_(budget), cancelled_(std::move(cancelled)) {}
  AltChunkReader(const AltChunkReader&) = delete;
  AltChunkReader& operator=(const AltChunkReader&) = delete;

  // The text of the package's main part `xml` (already read), its chunks read into it. A
  // chunk that cannot be read gives no text and a warning naming it; an error is a main part
  // that is no XML, a document past its budget, or the read given up.
  common::Result<std::string> MainText(std::string xml);
  // What was not read, one line each, and the parts that were named more than once.
  std::vector<std::string> warnings() const;

 private:
  // A part of one of the document's packages: the file's own, or one kept as a chunk.
  struct Source {
    const ZipPackage* package;
    std::string part;  // its name in that package's directory
    int depth;         // 0 for the main part, 1 for its chunks, ...
  };
  struct Relationship {
    std::string target;
    bool external = false;
  };
  // What the reader knows of one package: its content types and the relationships of the
  // parts whose chunks were asked for.
  struct PackageInfo {
    std::string label;  // how warnings name its parts: "" for the file, "word/a.docx 中的 " inside
    bool typesLoaded = false;
    std::map<std::string, std::string> overrides;  // part name lower-cased, no leading "/"
    std::map<std::string, std::string> defaults;   // extension lower-cased
    std::map<std::string, std::map<std::string, Relationship>> relationships;  // by source part
  };
  enum class PartState { kReading, kRead, kUnread };

  // The text of the WordprocessingML part `xml`, its chunks followed from `source`.
  common::Result<std::string> WordMlText(const Source& source, std::string xml);
  // The text of the chunk that `source`'s relationship `id` names.
  common::Result<std::string> ChunkText(const Source& source, const std::string& id);
  // The chunk's text, or none when it is not read (a warning says why).
  common::Result<std::optional<std::string>> ReadChunk(const Source& chunk);
  common::Result<std::optional<std::string>> PackageText(const Source& chunk, std::string bytes);
  common::Result<const std::map<std::string, Relationship>*> Relationships(const ZipPackage* package,
                                                                         const std::string& part);
  common::Result<std::string> ContentType(const ZipPackage* package, const std::string& part);
  std::string Name(const ZipPackage* package, const std::string& part) { return packages_[package].label + part; }
  void Warn(std::string warning);

  const ZipPackage& main_;
  DocumentBudget& budget_;
  CancelCheck cancelled_;
  std::vector<std::unique_ptr<ZipPackage>> kept_;  // packages kept as chunks, opened from their bytes
  std::map<const ZipPackage*, PackageInfo> packages_;
  std::map<std::pair<const ZipPackage*, std::string>, PartState> parts_;
  // Chunk text counted in the budget while the WordprocessingML parts that hold it are read.
  std::vector<std::int64_t> heldText_;
  std::vector<std::string> warnings_;
  std::size_t unlistedWarnings_ = 0;
  std::map<std::string, std::int64_t> repeats_;  // part name: references after the first
};

}  // namespace veltrane::parser::docx
