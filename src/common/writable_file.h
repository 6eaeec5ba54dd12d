// A file written piece by piece, for what need not stand whole in memory (a report, the copy of
// a printed PDF): written at its path from the start, or unnamed in its folder until Commit
// names it, so that a crash or a full disk leaves no half file there.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace veltrane::common {

class WritableFile {
 public:
  enum class Mode {
    kDirect,  // the path itself, created or truncated (mode 0666 before the umask)
    kAtomic,  // an unnamed file in its folder, given the name by Commit (mode 0644)
  };
  // An uncommitted atomic file is removed; a direct one keeps what was written.
  virtual ~WritableFile() = default;

  virtual Status Append(std::string_view data) = 0;
  // Closes, even when it fails; an atomic file is synced first and then named, replacing a
  // file of that name in one step.
  virtual Status Commit() = 0;
};

// The machine's, for LinuxEnv; the errors read as those of file.h.
Result<std::unique_ptr<WritableFile>> OpenWritableFile(const std::string& path, WritableFile::Mode mode);

}  // namespace veltrane::common
