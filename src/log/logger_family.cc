/*
 * Keeps the recent entries in a ring and passes finished lines to the files by level. The ring
 * first fills by push_back with oldest_ at 0; once full, each new entry takes the place at
 * oldest_, which then moves on, and the readers walk backwards from there. The ring lock is not
 * held during file writes, which rely on each writer's own lock.
 */
#include "log/logger_family.h"

#include <algorithm>
#include <utility>

namespace veltrane::log {

LoggerFamily::LoggerFamily(std::size_t max_entries, Writers writers, common::Clock& clock)
    : max_entries_(max_entries), writers_(std::move(writers)), clock_(clock) {}

void LoggerFamily::Append(LogEntry entry) {
  {
    std::lock_guard lock(mu_);
    if (ring_.size() < max_entries_) {
      // Grow in steps, but never past the ring's size.
      if (ring_.size() == ring_.capacity()) {
        // With a limit of 10000 the requests run 16, 32 and so on to 8192, then 10000 instead of
        // 16384.
        ring_.reserve(std::min(max_entries_, std::max<std::size_t>(16, ring_.capacity() * 2)));
      }
      ring_.push_back(std::move(entry));
      return;
    }
    // Swap the oldest out so that it is freed after the lock is released.
    std::swap(ring_[oldest_], entry);
    oldest_ = (oldest_ + 1) % max_entries_;
  }
}

std::vector<LogEntry> LoggerFamily::Recent(int n) const {
  std::lock_guard lock(mu_);
  const std::size_t count = ring_.size();
  const std::size_t want =
      n <= 0 || static_cast<std::size_t>(n) > count ? count : static_cast<std::size_t>(n);
  std::vector<LogEntry> out;
  out.reserve(want);
  // Adding count first keeps the unsigned index from dropping below zero: with count 4 and oldest_
  // 1, the slots read are 0, 3, 2, 1.
  for (std::size_t i = 0; i < want; ++i) out.push_back(ring_[(oldest_ + count - 1 - i) % count]);
  return out;
}

std::vector<LogEntry> LoggerFamily::ByCategory(std::string_view category, int n) const {
  std::vector<LogEntry> out;
  if (n <= 0) return out;
  std::lock_guard lock(mu_);
  const std::size_t count = ring_.size();
  for (std::size_t i = 0; i < count && out.size() < static_cast<std::size_t>(n); ++i) {
    const LogEntry& e = ring_[(oldest_ + count - 1 - i) % count];
    if (e.Category == category) out.push_back(e);
  }
  return out;
}

void LoggerFamily::Clear() {
  // Declared before the lock, so it is destroyed after the unlock and the entries are freed
  // without holding up other threads.
  std::vector<LogEntry> dropped;
  std::lock_guard lock(mu_);
  dropped.swap(ring_);
  oldest_ = 0;
}

void LoggerFamily::WriteLine(LogLevel level, std::string_view line) {
  int index = -1;
  switch (level) {
    case LogLevel::Debug:
    case LogLevel::Info: index = kInfo; break;
    case LogLevel::Warn: index = kWarn; break;
    case LogLevel::Error: index = kError; break;
  }
  if (index >= 0 && writers_[index]) writers_[index]->Write(line);
  if (writers_[kAll]) writers_[kAll]->Write(line);
}

void LoggerFamily::WriteToAll(std::string_view text) {
  for (const auto& w : writers_) {
    if (w) w->Write(text);
  }
}

common::Status LoggerFamily::Close() {
  common::Status result;
  for (const auto& w : writers_) {
    if (!w) continue;
    // A failure does not stop the loop, so the remaining files are still closed; the last failure
    // is returned.
    if (auto s = w->Close(); !s) result = s;
  }
  return result;
}

}  // namespace veltrane::log
