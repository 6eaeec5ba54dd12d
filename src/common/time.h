// A point in time that carries its UTC offset, as the stored texts and the interface need it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace veltrane::common {

using Duration = std::chrono::nanoseconds;

// A proleptic Gregorian date and time of day.
struct CivilTime {
  std::int64_t year;
  int month, day, hour, minute, second;
};
// Seconds since 1970-01-01 as a date and time; plain arithmetic, so a signal handler may call it.
CivilTime CivilFromUnixSeconds(std::int64_t secs) noexcept;
// A date and time read as UTC, as seconds since 1970-01-01; a day, hour, minute or second past
// its range carries into the next, as the C library's timegm does.
std::int64_t UnixFromCivil(const CivilTime& c) noexcept;
// The machine's local wall time at an instant; none when the C library cannot tell it.
std::optional<CivilTime> LocalCivil(std::int64_t unix_seconds);

// An instant as UTC text in a strftime layout ("%a, %d %b %Y %H:%M:%S GMT").
std::string FormatUtc(std::int64_t unix_seconds, const char* layout);
// UTC text read by a strptime layout; none unless the layout takes the whole text.
std::optional<std::int64_t> ParseUtc(const std::string& text, const char* layout);

class Time {
 public:
  // The zero time, 0001-01-01 00:00:00 UTC.
  Time() = default;

  static Time Now();  // in the machine's local offset
  static Time FromUnix(std::int64_t seconds, std::int32_t nanos = 0, std::int32_t offset_seconds = 0);
  static Time FromUnixNano(std::int64_t nanos);

  bool IsZero() const { return seconds_ == kZeroSeconds && nanos_ == 0; }
  std::int64_t Unix() const { return seconds_; }
  // Wraps around outside the years 1678 to 2262, as no caller uses such times in nanoseconds.
  std::int64_t UnixNano() const {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(seconds_) * 1'000'000'000u +
                                     static_cast<std::uint64_t>(nanos_));
  }
  std::int32_t Nanos() const { return nanos_; }
  std::int32_t OffsetSeconds() const { return offset_; }

  Time InOffset(std::int32_t offset_seconds) const;
  Time Utc() const { return InOffset(0); }
  Time Local() const;  // the same instant in the machine's local offset

  Time Add(Duration d) const;
  Duration Sub(const Time& earlier) const;

  // "2006-01-02T15:04:05.999999999Z07:00": no fraction when it is zero, trailing zeros dropped.
  std::string FormatRFC3339Nano() const;
  // "2006-01-02T15:04:05Z07:00".
  std::string FormatRFC3339() const;
  // "2006-01-02 15:04:05" in the time's own offset.
  std::string FormatDateTime() const;
  // "20060102".
  std::string FormatCompactDate() const;
  // "20060102_150405".
  std::string FormatFileStamp() const;

  // Equality and order compare instants, not offsets.
  friend bool operator==(const Time& a, const Time& b) {
    return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_;
  }
  friend auto operator<=>(const Time& a, const Time& b) {
    if (auto c = a.seconds_ <=> b.seconds_; c != 0) return c;
    return a.nanos_ <=> b.nanos_;
  }

 private:
  static constexpr std::int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z
  std::int64_t seconds_ = kZeroSeconds;
  std::int32_t nanos_ = 0;
  std::int32_t offset_ = 0;
};

// RFC 3339 with any fraction length; the offset is kept.
Result<Time> ParseRFC3339(std::string_view text);
// SQLite's "YYYY-MM-DD HH:MM:SS[.fff]" (a "T" also separates), read as UTC.
Result<Time> ParseSQLiteTime(std::string_view text);
// The instant the machine's zone shows as `wall` (daylight saving as the zone has it then),
// carrying the zone's offset at that instant.
Time FromLocalCivil(const CivilTime& wall);

}  // namespace veltrane::common
