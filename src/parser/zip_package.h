// Read-only access to a ZIP package: entries in central-directory order under their raw names,
// each read whole up to a size cap so that a declared or real giant entry cannot exhaust memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"

struct zip;

namespace veltrane::parser {

// Default cap on one package part read into memory.
inline constexpr std::int64_t kDefaultMaxPartSize = std::int64_t{256} << 20;
// Default cap on all pictures of one document together.
inline constexpr std::int64_t kDefaultMaxImageBytes = std::int64_t{1} << 30;
// Default cap on the text a workbook may give (many sheets can point at one part).
inline constexpr std::int64_t kDefaultMaxWorkbookText = std::int64_t{512} << 20;

class ZipPackage {
 public:
  static common::Result<ZipPackage> Open(const std::string& path);
  // A package held in memory, such as one embedded in another document.
  static common::Result<ZipPackage> OpenBytes(std::string bytes);

  ZipPackage(ZipPackage&& other) noexcept;
  ZipPackage& operator=(ZipPackage&& other) noexcept;
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;
  ~ZipPackage();

  std::int64_t EntryCount() const;
  // The name as stored, without any code-page conversion.
  std::string Name(std::int64_t index) const;
  // The first entry of the directory with exactly this name.
  std::optional<std::int64_t> Find(const std::string& name) const;
  // The uncompressed size the directory declares (a writer may have lied), if it declares one.
  std::optional<std::int64_t> DeclaredSize(std::int64_t index) const;
  // The entry's bytes; entries above max_size, declared or real, are refused. `cancelled` is
  // asked about every megabyte inflated and ends the read with "解析已取消" (kCancelled).
  common::Result<std::string> Read(std::int64_t index, std::int64_t max_size,
                                   const std::function<bool()>& cancelled = nullptr) const;
  // Find, then Read; a missing entry fails with "zip: file not found: <name>".
  common::Result<std::string> ReadNamed(const std::string& name, std::int64_t max_size) const;

 private:
  explicit ZipPackage(struct zip* archive, std::unique_ptr<const std::string> bytes = nullptr)
      : archive_(archive), bytes_(std::move(bytes)) {}
  struct zip* archive_ = nullptr;
  std::unique_ptr<const std::string> bytes_;  // what an in-memory archive reads from
};

}  // namespace veltrane::parser
