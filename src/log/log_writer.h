// One open log file: appended to, one flushed line per write, each write under its own lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file.h"

namespace veltrane::log::internal {

class LogWriter {
 public:
  // Opens `path` for appending (mode 0644 when created); an empty file first gets the
  // byte-order mark.
  static common::Result<std::unique_ptr<LogWriter>> Open(const std::string& path);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Writes the text at once; failures and writes after Close are ignored.
  void Write(std::string_view text);
  common::Status Close();
  const std::string& path() const { return path_; }

 private:
  LogWriter(common::File file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}

  std::mutex mu_;
  common::File file_;
  std::string path_;
};

}  // namespace veltrane::log::internal
