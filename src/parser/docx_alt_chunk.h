// The text of the alternative-format chunks (w:altChunk) a main part imports: another
// document kept in the package and shown where the chunk stands.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "parser/zip_package.h"

namespace veltrane::parser::docx {

class AltChunkReader {
 public:
  AltChunkReader(const ZipPackage& package, std::int64_t max_part_size)
      : package_(package), max_part_size_(max_part_size) {}

  // The chunk's plain text: HTML, plain text and WordprocessingML, as a part or as a whole
  // package, are read; any other kind, or a chunk that cannot be read, gives "" and a warning
  // naming it.
  std::string Text(const std::string& relationship_id);
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  struct Relationship {
    std::string target;
    bool external = false;
  };
  void Load();
  std::string ContentType(const std::string& part) const;

  const ZipPackage& package_;
  std::int64_t max_part_size_;
  bool loaded_ = false;
  std::map<std::string, Relationship> relationships_;
  std::map<std::string, std::string> overrides_;  // part name lower-cased, no leading "/"
  std::map<std::string, std::string> defaults_;   // extension lower-cased
  std::vector<std::string> warnings_;
};

}  // namespace veltrane::parser::docx
