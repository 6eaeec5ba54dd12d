// What the views of one logger share: the ring of recent entries under one lock and the four
// files (none for the fallback logger).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "log/log_writer.h"
#include "log/logger.h"

namespace veltrane::log {

inline constexpr std::size_t kRingSize = 10000;
inline constexpr std::size_t kFallbackRingSize = 1000;

class LoggerFamily {
 public:
  enum FileIndex { kInfo = 0, kWarn = 1, kError = 2, kAll = 3 };
  using Writers = std::array<std::unique_ptr<internal::LogWriter>, 4>;

  // Entries are stamped by `clock`.
  LoggerFamily(std::size_t max_entries, Writers writers, common::Clock& clock);

  // Appends, dropping the oldest entry when the ring is full.
  void Append(LogEntry entry);
  std::vector<LogEntry> Recent(int n) const;
  std::vector<LogEntry> ByCategory(std::string_view category, int n) const;
  void Clear();

  // The level's file, then the all file; absent files are skipped.
  void WriteLine(LogLevel level, std::string_view line);
  // Writes the text to each of the four files (the start-up banner).
  void WriteToAll(std::string_view text);
  common::Status Close();

  std::size_t max_entries() const { return max_entries_; }
  common::Clock& clock() const { return clock_; }

 private:
  mutable std::mutex mu_;
  std::vector<LogEntry> ring_;
  std::size_t oldest_ = 0;  // index of the oldest entry once the ring has wrapped
  const std::size_t max_entries_;
  const Writers writers_;
  common::Clock& clock_;
};

}  // namespace veltrane::log
