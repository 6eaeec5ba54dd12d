/*
 * Converts between instants, calendar dates and text. Time keeps UTC seconds, nanoseconds and an
 * offset; formatting adds the offset to the seconds and then does plain UTC calendar arithmetic,
 * while parsing reads the wall time as if it were UTC and subtracts the offset. The C library is
 * asked only for the machine's zone and for strftime and strptime layouts. FromUnix brings the
 * nanoseconds into range, which comparison relies on.
 */
#include "common/time.h"

#include <ctime>

#include <fmt/format.h>

namespace veltrane::common {
namespace {

using Civil = CivilTime;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last, where it shifts no other month.
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years: -1 gives era -1 and year 399
  // within it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years, or 146097 days. For 1970-01-01, era 4 and day 135080 within it make
  // 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

CivilTime CivilFromUnixSeconds(std::int64_t secs) noexcept {
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  // Division truncates towards zero, so a negative remainder borrows a day: -1 becomes day -1 and
  // second 86399, or 1969-12-31 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // The corrections take out the leap days before dividing by 365, so that the last day of a leap
  // year does not spill into the next year.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month 0 is March here; 10 and 11 are January and February, which is why the year gains one for
  // them below.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t y = yoe + era * 400 + (m <= 2);
  return {y, m, d, static_cast<int>(rem / 3600), static_cast<int>(rem % 3600 / 60),
          static_cast<int>(rem % 60)};
}

std::int64_t UnixFromCivil(const CivilTime& c) noexcept {
  // Months past December or before January move the year first; the rest adds up linearly.
  std::int64_t year = c.year + (c.month - 1) / 12;
  int month = (c.month - 1) % 12;
  // Month 0 of 2024 leaves -1, which becomes December 2023; month 14 of 2023 has already become
  // February 2024 by the division.
  if (month < 0) {
    month += 12;
    --year;
  }
  // The day is added to the first of the month, so day 31 of April is 1 May and day 0 is the last
  // day of the month before.
  const std::int64_t days = DaysFromCivil(year, month + 1, 1) + (c.day - 1);
  return days * 86400 + std::int64_t{c.hour} * 3600 + std::int64_t{c.minute} * 60 + c.second;
}

std::optional<CivilTime> LocalCivil(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  // The C library counts years from 1900 and months from 0.
  return CivilTime{std::int64_t{tm.tm_year} + 1900, tm.tm_mon + 1, tm.tm_mday,
                   tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string FormatUtc(std::int64_t unix_seconds, const char* layout) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[128];
  // strftime returns 0 when the text and its terminator do not fit in the buffer, and the result
  // is then empty.
  const std::size_t n = std::strftime(buf, sizeof(buf), layout, &tm);
  return std::string(buf, n);
}

std::optional<std::int64_t> ParseUtc(const std::string& text, const char* layout) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), layout, &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return UnixFromCivil({std::int64_t{tm.tm_year} + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                        tm.tm_min, tm.tm_sec});
}

namespace {

Civil CivilFromSeconds(std::int64_t secs) { return CivilFromUnixSeconds(secs); }

// Seconds east of UTC in the machine's zone at that instant, since daylight saving can change
// them; 0, meaning UTC, when the library cannot tell.
std::int32_t LocalOffsetAt(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<std::int32_t>(tm.tm_gmtoff);
}

// An offset of -19800 gives "-05:30". Seconds of an offset are not shown.
std::string Zone(std::int32_t offset) {
  if (offset == 0) return "Z";
  const char sign = offset < 0 ? '-' : '+';
  const int a = offset < 0 ? -offset : offset;
  return fmt::format("{}{:02}:{:02}", sign, a / 3600, a % 3600 / 60);
}

// Reads a text from left to right. Digits, Lit and LitAny move the position only when they
// succeed, so a caller can try one form and then another at the same place.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool Digits(int n, int& out) {
    if (pos_ + n > s_.size()) return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
      const char c = s_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos_ += n;
    out = v;
    return true;
  }
  bool Lit(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool LitAny(std::string_view set) {
    if (pos_ < s_.size() && set.find(s_[pos_]) != std::string_view::npos) {
      ++pos_;
      return true;
    }
    return false;
  }
  // A "." and 1 to 9 digits (more are read and dropped), as nanoseconds.
  bool Fraction(std::int32_t& nanos) {
    nanos = 0;
    // A missing fraction is valid and means zero, but a dot without digits is refused.
    if (!Lit('.')) return true;
    int count = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      if (count < 9) nanos = nanos * 10 + (s_[pos_] - '0');
      ++count;
      ++pos_;
    }
    if (count == 0) return false;
    // Scales a short fraction up to nanoseconds: ".5" reads 5 and is multiplied by ten 8 times,
    // giving 500000000.
    for (int i = count; i < 9; ++i) nanos *= 10;
    return true;
  }
  bool AtEnd() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// The values come from Digits and cannot be negative, so the time of day needs upper bounds only.
// Second 60 is refused.
bool ValidDate(int y, int mo, int d, int h, int mi, int s) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return false;
  // 2000 is a leap year and 1900 is not, so 1900-02-29 is refused.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  const int max = mo == 2 && !leap ? 28 : kDays[mo - 1];
  return d <= max;
}

Error ParseError(std::string_view text, std::string_view layout) {
  return Error(fmt::format("parsing time \"{}\" as \"{}\": cannot parse", text, layout),
               ErrorCode::kInvalidArgument);
}

}  // namespace

Time Time::Now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  Time t = FromUnixNano(ns);
  // FromUnixNano leaves the offset at 0; the local one depends on the instant, so it is set
  // afterwards.
  t.offset_ = LocalOffsetAt(t.seconds_);
  return t;
}

Time Time::FromUnix(std::int64_t seconds, std::int32_t nanos, std::int32_t offset_seconds) {
  Time t;
  t.seconds_ = seconds + nanos / 1'000'000'000;
  t.nanos_ = nanos % 1'000'000'000;
  // Keeps nanos_ between 0 and 999999999: 5 seconds and -1 nanoseconds become 4 seconds and
  // 999999999. Equality and order need this single form.
  if (t.nanos_ < 0) {
    t.nanos_ += 1'000'000'000;
    --t.seconds_;
  }
  t.offset_ = offset_seconds;
  return t;
}

Time Time::FromUnixNano(std::int64_t nanos) {
  std::int64_t s = nanos / 1'000'000'000;
  std::int64_t n = nanos % 1'000'000'000;
  if (n < 0) {
    n += 1'000'000'000;
    --s;
  }
  return FromUnix(s, static_cast<std::int32_t>(n));
}

Time Time::InOffset(std::int32_t offset_seconds) const {
  Time t = *this;
  // Only the displayed wall time changes; the instant stays the same.
  t.offset_ = offset_seconds;
  return t;
}

Time Time::Local() const { return InOffset(LocalOffsetAt(seconds_)); }

Time Time::Add(Duration d) const {
  const std::int64_t ns = d.count();
  // Whole seconds are split off first, so the nanosecond sum stays below two billion and fits 32
  // bits. Adding 1.5 s to a time at 0.8 s passes 1300000000, which FromUnix carries into 2 s and
  // 300000000.
  Time t = FromUnix(seconds_ + ns / 1'000'000'000,
                    nanos_ + static_cast<std::int32_t>(ns % 1'000'000'000), offset_);
  return t;
}

Duration Time::Sub(const Time& earlier) const {
  // Positive when this time is the later one. The nanosecond difference may be negative: 5.1 s
  // less 3.9 s is 2 s less 0.8 s.
  return Duration((seconds_ - earlier.seconds_) * 1'000'000'000 + (nanos_ - earlier.nanos_));
}

std::string Time::FormatDateTime() const {
  const Civil c = CivilFromSeconds(seconds_ + offset_);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

std::string Time::FormatRFC3339() const {
  const Civil c = CivilFromSeconds(seconds_ + offset_);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, Zone(offset_));
}

std::string Time::FormatRFC3339Nano() const {
  const Civil c = CivilFromSeconds(seconds_ + offset_);
  std::string frac;
  // A nonzero value has a nonzero digit where the trimming stops, so the dot never loses all its
  // digits: 5000000 gives ".005".
  if (nanos_ != 0) {
    frac = fmt::format(".{:09}", nanos_);
    while (frac.back() == '0') frac.pop_back();
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, frac, Zone(offset_));
}

std::string Time::FormatCompactDate() const {
  const Civil c = CivilFromSeconds(seconds_ + offset_);
  return fmt::format("{:04}{:02}{:02}", c.year, c.month, c.day);
}

std::string Time::FormatFileStamp() const {
  const Civil c = CivilFromSeconds(seconds_ + offset_);
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", c.year, c.month, c.day, c.hour, c.minute,
                     c.second);
}

Result<Time> ParseRFC3339(std::string_view text) {
  constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";
  Scanner sc(text);
  int y, mo, d, h, mi, s;
  std::int32_t nanos;
  // The chain stops at the first mismatch, so the variables are used only after all of them have
  // been set.
  if (!(sc.Digits(4, y) && sc.Lit('-') && sc.Digits(2, mo) && sc.Lit('-') && sc.Digits(2, d) &&
        sc.LitAny("Tt") && sc.Digits(2, h) && sc.Lit(':') && sc.Digits(2, mi) && sc.Lit(':') &&
        sc.Digits(2, s) && sc.Fraction(nanos))) {
    return std::unexpected(ParseError(text, kLayout));
  }
  std::int32_t offset = 0;
  // A zone is required: either Z or a signed offset with a colon.
  if (!sc.LitAny("Zz")) {
    const bool minus = sc.Lit('-');
    int oh, om;
    if (!((minus || sc.Lit('+')) && sc.Digits(2, oh) && sc.Lit(':') && sc.Digits(2, om)) ||
        oh > 23 || om > 59) {
      return std::unexpected(ParseError(text, kLayout));
    }
    offset = (oh * 3600 + om * 60) * (minus ? -1 : 1);
  }
  if (!sc.AtEnd() || !ValidDate(y, mo, d, h, mi, s)) return std::unexpected(ParseError(text, kLayout));
  const std::int64_t local = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  // "2024-01-01T08:00:00+08:00" has offset 28800, so its instant is midnight UTC and its wall time
  // still shows 08:00.
  return Time::FromUnix(local - offset, nanos, offset);
}

Result<Time> ParseSQLiteTime(std::string_view text) {
  constexpr std::string_view kLayout = "2006-01-02 15:04:05";
  Scanner sc(text);
  int y, mo, d, h, mi, s;
  std::int32_t nanos;
  if (!(sc.Digits(4, y) && sc.Lit('-') && sc.Digits(2, mo) && sc.Lit('-') && sc.Digits(2, d) &&
        sc.LitAny(" T") && sc.Digits(2, h) && sc.Lit(':') && sc.Digits(2, mi) && sc.Lit(':') &&
        sc.Digits(2, s) && sc.Fraction(nanos))) {
    return std::unexpected(ParseError(text, kLayout));
  }
  // The Z is optional, so the result is ignored; a numeric offset is left over and fails the end
  // check.
  sc.LitAny("Zz");
  if (!sc.AtEnd() || !ValidDate(y, mo, d, h, mi, s)) return std::unexpected(ParseError(text, kLayout));
  return Time::FromUnix(DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s, nanos, 0);
}

Time FromLocalCivil(const CivilTime& wall) {
  std::tm tm{};
  tm.tm_year = static_cast<int>(wall.year - 1900);
  tm.tm_mon = wall.month - 1;
  tm.tm_mday = wall.day;
  tm.tm_hour = wall.hour;
  tm.tm_min = wall.minute;
  tm.tm_sec = wall.second;
  // A negative value lets mktime decide whether daylight saving applies at that wall time.
  tm.tm_isdst = -1;
  const auto t = static_cast<std::int64_t>(mktime(&tm));
  return Time::FromUnix(t, 0, LocalOffsetAt(t));
}

}  // namespace veltrane::common
