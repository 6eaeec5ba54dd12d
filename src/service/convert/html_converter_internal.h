// Pieces shared by the conversion family's two files.
#pragma once

#include <string>
#include <vector>

#include "common/env.h"
#include "common/error.h"
#include "common/time.h"
#include "log/logger.h"
#include "service/convert/delayed_removal.h"

namespace veltrane::service::internal {

inline log::LoggerPtr HtmlLog() { return log::GetLogger()->WithCategory("HTML_CONVERTER"); }
inline log::LoggerPtr PdfLog() { return log::GetLogger()->WithCategory("PDF_CONVERTER"); }

inline constexpr int kMaxRetries = 3;  // attempts of the HTML and format conversions

// Names of a folder's entries in byte order; none when it cannot be read.
std::vector<std::string> ListDirNames(common::Env& env, const std::string& dir);
std::string AbsPath(const std::string& path);
std::string StemOf(const std::string& path);  // file name without its extension
std::string NsText();                         // the Unix time in nanoseconds, unique in the process
// Makes the one folder `dir` inside its existing parent, never the parent: a project deleted
// while its conversion ran must not come back as a folder holding only the result.
common::Status MakeFolderIn(const std::string& dir);

// Hands the folder to the delayed removal on every way out of a conversion once it was made.
class RemovalGuard {
 public:
  RemovalGuard(DelayedRemover& removals, common::Duration delay) : removals_(removals), delay_(delay) {}
  ~RemovalGuard() {
    if (!path_.empty()) removals_.Schedule(path_, delay_, on_failure_);
  }
  void Set(std::string path, DelayedRemover::FailureHandler on_failure = {}) {
    path_ = std::move(path);
    on_failure_ = std::move(on_failure);
  }
  RemovalGuard(const RemovalGuard&) = delete;
  RemovalGuard& operator=(const RemovalGuard&) = delete;

 private:
  DelayedRemover& removals_;
  common::Duration delay_;
  DelayedRemover::FailureHandler on_failure_;
  std::string path_;
};

}  // namespace veltrane::service::internal
