/*
 * Writes floating-point numbers, durations and lists as text. For floats, the size of the value
 * selects either Fixed or the pair ShortestOf and Exponent, which take the number apart and put it
 * together again with a padded exponent. Durations use integer arithmetic only: Fraction cuts the
 * decimals off the count, and what remains is split into larger units.
 */
#include "common/value_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace veltrane::common {
namespace {

// The shortest round-trip form in scientific notation, split into digits and exponent.
struct Shortest {
  bool negative;
  std::string digits;  // no dot, no leading zeros
  int exponent;        // of the first digit
};

Shortest ShortestOf(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(end - buf));
  Shortest out{false, {}, 0};
  if (!s.empty() && s[0] == '-') {
    out.negative = true;
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  for (char c : s.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  // atoi reads the sign as well: "1.5e-07" ends as digits "15" and exponent -7.
  out.exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
  return out;
}

std::string Fixed(double v) {
  // Both callers pass zero or a magnitude from 1e-6 to below 1e21, so the text fits with ample
  // room.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, end);
}

// "d.ddde±XX" with at least two exponent digits.
std::string Exponent(const Shortest& s) {
  std::string out = s.negative ? "-" : "";
  out += s.digits[0];
  if (s.digits.size() > 1) {
    out += '.';
    out += s.digits.substr(1);
  }
  out += s.exponent < 0 ? "e-" : "e+";
  const int a = std::abs(s.exponent);
  if (a < 10) out += '0';
  out += std::to_string(a);
  return out;
}

// The fraction v / 10^prec without trailing zeros, with its dot; none when zero.
std::string Fraction(std::uint64_t& v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const int digit = static_cast<int>(v % 10);
    // Digits come from the right, and zeros are dropped until the first non-zero one. With v =
    // 1500 and prec = 3 the result is ".5" and v is left at 1.
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  return print ? "." + digits : "";
}

}  // namespace

std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Negative zero compares equal to 0, so only signbit can tell them apart.
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  const Shortest s = ShortestOf(v);
  if (s.exponent < -4 || s.exponent >= 6) return Exponent(s);
  return Fixed(v);
}

std::string FormatJsonFloat(double v) {
  if (!std::isfinite(v)) return "null";
  const double a = std::fabs(v);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    std::string out = Exponent(ShortestOf(v));
    // A negative exponent loses its leading zero ("e-07" becomes "e-7"); a positive one keeps it.
    const std::size_t n = out.size();
    // Only a two-digit exponent puts 'e' four places from the end, so "1e-10" and "1e-100" stay as
    // they are.
    if (n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') out.erase(n - 2, 1);
    return out;
  }
  return Fixed(v);
}

std::string FormatDuration(Duration d) {
  const std::int64_t ns = d.count();
  const bool negative = ns < 0;
  // Negated as unsigned, because the lowest int64 value has no positive counterpart and would
  // overflow.
  std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  std::string out;
  if (u < 1'000'000'000ULL) {
    if (u == 0) return "0s";
    std::string unit;
    int prec;
    if (u < 1'000ULL) {
      prec = 0;
      unit = "ns";
    } else if (u < 1'000'000ULL) {
      prec = 3;
      unit = "\u00b5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    // Must be a statement of its own before u is printed, since Fraction reduces u to whole units:
    // 1500000 becomes ".5" and 1, hence "1.5ms".
    const std::string frac = Fraction(u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    const std::string frac = Fraction(u, 9);
    // For 90.5 seconds u is now 90: this writes "30.5s", and the minute left over makes it
    // "1m30.5s". Hours are not split further, so a full day reads "24h0m0s".
    out = std::to_string(u % 60) + frac + "s";
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

std::string FormatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  return out + "]";
}

}  // namespace veltrane::common
