/*
 * Turns a PDF date text into a time by cutting fixed positions out of its first 14 characters,
 * checking their ranges, and then choosing the zone from what follows. The checks run in order,
 * because the day check needs a valid month. The wall time is first converted as if it were UTC
 * and then shifted by the offset.
 */
#include "parser/pdf/pdf_date.h"

#include <string>

#include <fmt/format.h>

namespace veltrane::parser {
namespace {

// The value of the digits, or -1 when any is not a digit.
int Digits(std::string_view s) {
  // Callers pass at most four characters, so the sum cannot overflow; an empty text gives 0.
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Like Atoi: a part that is not a number counts as 0.
int OffsetPart(std::string_view s) {
  std::size_t i = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return 0;
  const int v = Digits(s.substr(i));
  if (v < 0) return 0;
  return neg ? -v : v;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, as it indexes the table.
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

common::Result<common::Time> parsePDFDate(std::string_view text) {
  if (text.starts_with("D:")) text.remove_prefix(2);
  if (text.size() < 14) return common::Fail("日期格式无效");

  const std::string_view stamp = text.substr(0, 14);
  const int year = Digits(stamp.substr(0, 4));
  const int month = Digits(stamp.substr(4, 2));
  const int day = Digits(stamp.substr(6, 2));
  const int hour = Digits(stamp.substr(8, 2));
  const int minute = Digits(stamp.substr(10, 2));
  const int second = Digits(stamp.substr(12, 2));
  // Digits reports a bad part as -1, so this runs before the range checks.
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) {
    return common::Fail(fmt::format("parsing time \"{}\": cannot parse digits", stamp));
  }
  if (month < 1 || month > 12) return common::Fail(fmt::format("parsing time \"{}\": month out of range", stamp));
  if (day < 1 || day > DaysIn(year, month)) {
    return common::Fail(fmt::format("parsing time \"{}\": day out of range", stamp));
  }
  if (hour > 23 || minute > 59 || second > 59) {
    return common::Fail(fmt::format("parsing time \"{}\": time out of range", stamp));
  }

  const common::CivilTime wall{year, month, day, hour, minute, second};
  const std::int64_t as_utc = common::UnixFromCivil(wall);

  const std::string_view suffix = text.substr(14);
  // Whatever follows the Z is ignored.
  if (suffix.starts_with('Z')) return common::Time::FromUnix(as_utc, 0, 0);
  // "+08'00'" has 7 characters, hours at 1 and minutes at 4; a shorter suffix such as "+0800"
  // falls through to the local zone.
  if (suffix.size() >= 7) {
    const int sign = suffix[0] == '-' ? -1 : 1;
    const int offset = sign * (OffsetPart(suffix.substr(1, 2)) * 3600 + OffsetPart(suffix.substr(4, 2)) * 60);
    // 10:00 with +08'00' has offset 28800, so the instant is 02:00 UTC.
    return common::Time::FromUnix(as_utc - offset, 0, offset);
  }

  // The local zone's offset at that wall time.
  return common::FromLocalCivil(wall);
}

}  // namespace veltrane::parser
