#include "algorithm/numeric/extractor.h"

#include <array>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "common/utf8.h"

namespace veltrane::algorithm::numeric {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::int64_t SatAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  return __builtin_add_overflow(a, b, &r) ? kMax : r;
}
std::int64_t SatMul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  return __builtin_mul_overflow(a, b, &r) ? kMax : r;
}

struct UnitRow {
  std::u32string_view text;
  int exponent;  // the multiplier is 10^exponent
  std::string_view unit;
};

// Row order decides between units that start at the same place.
constexpr std::array<UnitRow, 11> kAmountUnits = {{
    {U"亿元", 8, "元"},
    {U"千万元", 7, "元"},
    {U"百万元", 6, "元"},
    {U"万元", 4, "元"},
    {U"千元", 3, "元"},
    {U"元整", 0, "元"},
    {U"圆整", 0, "元"},
    {U"元", 0, "元"},
    {U"圆", 0, "元"},
    {U"块", 0, "元"},
    {U"人民币元", 0, "元"},
}};

constexpr std::array<UnitRow, 9> kDurationUnits = {{
    {U"日历天", 0, "天"},
    {U"个工作日", 0, "天"},
    {U"天", 0, "天"},
    {U"日", 0, "天"},
    {U"个月", 0, "月"},
    {U"月", 0, "月"},
    {U"年", 0, "年"},
    {U"小时", 0, "小时"},
    {U"时", 0, "小时"},
}};

constexpr std::u32string_view kCountUnits = U"人台座套名项件个位份张辆户家批";

constexpr bool IsDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
constexpr bool IsSpace(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r'; }

// -1 for a character that is no Chinese numeral.
constexpr std::int64_t ChineseDigitValue(char32_t c) {
  switch (c) {
    case U'〇': case U'零': return 0;
    case U'一': case U'壹': return 1;
    case U'二': case U'两': case U'贰': return 2;
    case U'三': case U'叁': return 3;
    case U'四': case U'肆': return 4;
    case U'五': case U'伍': return 5;
    case U'六': case U'陆': return 6;
    case U'七': case U'柒': return 7;
    case U'八': case U'捌': return 8;
    case U'九': case U'玖': return 9;
    case U'十': case U'拾': return 10;
    case U'百': case U'佰': return 100;
    case U'千': case U'仟': return 1000;
    case U'万': case U'萬': return 10000;
    case U'亿': case U'億': return 100000000;
    default: return -1;
  }
}
constexpr bool IsChineseNumeral(char32_t c) { return ChineseDigitValue(c) >= 0; }

// A read number: its integer part (saturated) and, for Arabic numbers, its fraction digits.
struct Number {
  std::int64_t integer = 0;
  std::u32string_view fraction;
};

// The number times 10^exponent with the fraction dropped afterwards, formed exactly on the
// decimal digits: 0.57 × 10^4 is 5700, never 5699.
std::int64_t Scale(const Number& n, int exponent) {
  std::int64_t v = n.integer;
  for (int e = 0; e < exponent; ++e) {
    const std::int64_t digit =
        static_cast<std::size_t>(e) < n.fraction.size() ? static_cast<std::int64_t>(n.fraction[e] - U'0') : 0;
    v = SatAdd(SatMul(v, 10), digit);
  }
  return v;
}

class Scanner {
 public:
  explicit Scanner(std::u32string_view t) : t_(t), n_(t.size()) {}

  std::vector<NumericExpr> Run() {
    std::size_t i = 0;
    while (i < n_) {
      const char32_t c = t_[i];
      if (IsDigit(c)) {
        if (auto end = ParseDate(i)) {
          i = *end;
          continue;
        }
        i = ArabicAt(i);
        continue;
      }
      if (!IsChineseNumeral(c)) {
        ++i;
        continue;
      }
      const std::size_t j = NumeralRunEnd(i);
      const Number value{ChineseToInt(i, j), {}};
      // The 百分之 must not belong to the expression before: expressions never overlap.
      if (i >= 3 && t_[i - 3] == U'百' && t_[i - 2] == U'分' && t_[i - 1] == U'之' &&
          (out_.empty() || i - 3 >= static_cast<std::size_t>(out_.back().End))) {
        Push("percent", i - 3, j, value.integer, "");
        i = j;
        continue;
      }
      if (auto end = BuildWithUnit(i, j, value)) {
        i = *end;
      } else {
        i = j;  // a bare Chinese numeral yields nothing
      }
    }
    return std::move(out_);
  }

 private:
  void Push(std::string_view category, std::size_t start, std::size_t end, std::int64_t value,
            std::string_view unit) {
    out_.push_back(NumericExpr{std::string(category), common::EncodeUtf8(t_.substr(start, end - start)), value,
                               std::string(unit), static_cast<int>(start), static_cast<int>(end)});
  }

  // One or two digits from p; 0 digits gives nothing.
  std::optional<std::size_t> DigitsUpToTwo(std::size_t p, int& value) const {
    if (p >= n_ || !IsDigit(t_[p])) return std::nullopt;
    value = static_cast<int>(t_[p] - U'0');
    ++p;
    if (p < n_ && IsDigit(t_[p])) {
      value = value * 10 + static_cast<int>(t_[p] - U'0');
      ++p;
    }
    return p;
  }

  // Past the few blanks that writers set around a date's separators ("2024 年 8 月 26 日").
  std::size_t Blanks(std::size_t p) const {
    for (int k = 0; k < 3 && p < n_; ++k, ++p) {
      const char32_t c = t_[p];
      if (c != U' ' && c != U'\t' && c != U'\u00A0' && c != U'\u3000') break;
    }
    return p;
  }

  std::optional<std::size_t> ParseDate(std::size_t i) {
    if (i + 4 >= n_) return std::nullopt;
    int year = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
      if (!IsDigit(t_[k])) return std::nullopt;
      year = year * 10 + static_cast<int>(t_[k] - U'0');
    }
    std::size_t at = Blanks(i + 4);
    if (at >= n_) return std::nullopt;
    const char32_t s1 = t_[at];
    if (s1 != U'年' && s1 != U'.' && s1 != U'-' && s1 != U'/') return std::nullopt;
    int month = 0, day = 0;
    auto p = DigitsUpToTwo(Blanks(at + 1), month);
    if (!p) return std::nullopt;
    at = Blanks(*p);
    if (at >= n_) return std::nullopt;
    const char32_t s2 = t_[at];
    if (s2 != U'月' && s2 != U'.' && s2 != U'-' && s2 != U'/') return std::nullopt;
    auto q = DigitsUpToTwo(Blanks(at + 1), day);
    if (!q) return std::nullopt;
    std::size_t end = *q;
    const std::size_t mark = s2 == U'月' ? Blanks(end) : end;
    if (mark < n_ && (t_[mark] == U'日' || t_[mark] == U'号')) end = mark + 1;
    Push("date", i, end, static_cast<std::int64_t>(year) * 10000 + month * 100 + day, "");
    return end;
  }

  // An Arabic number run at i (no date there); answers where the scan goes on.
  std::size_t ArabicAt(std::size_t i) {
    std::size_t j = i;
    while (j < n_) {
      if (IsDigit(t_[j])) {
        ++j;
      } else if ((t_[j] == U',' || t_[j] == U'.') && j + 1 < n_ && IsDigit(t_[j + 1])) {
        ++j;
      } else {
        break;
      }
    }
    Number num;
    std::size_t points = 0, point_at = 0;
    for (std::size_t k = i; k < j; ++k) {
      if (t_[k] == U'.') {
        ++points;
        point_at = k;
      }
    }
    if (points > 1) return i + 1;  // no number; its later part may still form one
    const std::size_t int_end = points == 1 ? point_at : j;
    for (std::size_t k = i; k < int_end; ++k) {
      if (IsDigit(t_[k])) num.integer = SatAdd(SatMul(num.integer, 10), static_cast<std::int64_t>(t_[k] - U'0'));
    }
    // Commas are removed wherever they stand, so 1.2,3 reads as 1.23.
    std::u32string_view frac;
    std::u32string frac_digits;
    if (points == 1) {
      for (std::size_t k = point_at + 1; k < j; ++k) {
        if (IsDigit(t_[k])) frac_digits.push_back(t_[k]);
      }
      frac = frac_digits;
    }
    num.fraction = frac;
    if (auto end = BuildWithUnit(i, j, num)) return *end;
    if (i > 0 && (t_[i - 1] == 0x00A5 || t_[i - 1] == 0xFFE5)) {
      Push("amount", i - 1, j, num.integer, "元");
      return j;
    }
    // A price table's cells carry no unit, but a number set in thousands is an amount.
    if (InThousands(i, int_end)) {
      Push("amount", i, j, num.integer, "元");
      return j;
    }
    return j;  // a bare number yields nothing
  }

  // Whether [i, end) is an integer written in groups of thousands: one to three digits, then
  // at least one comma each followed by exactly three digits.
  bool InThousands(std::size_t i, std::size_t end) const {
    std::size_t lead = 0;
    std::size_t k = i;
    while (k < end && IsDigit(t_[k])) ++k, ++lead;
    if (lead == 0 || lead > 3 || k == end) return false;
    while (k < end) {
      if (t_[k] != U',' || k + 4 > end) return false;
      for (std::size_t d = k + 1; d < k + 4; ++d) {
        if (!IsDigit(t_[d])) return false;
      }
      k += 4;
    }
    return true;
  }

  bool At(std::size_t k, std::u32string_view unit) const {
    return k + unit.size() <= n_ && t_.substr(k, unit.size()) == unit;
  }

  // The run of Chinese numerals from i. It stops before a 百 that opens another 百分之, so
  // that "百分之十百分之二十" is 10% and 20%, not 110% overlapping 20%.
  std::size_t NumeralRunEnd(std::size_t i) const {
    std::size_t j = i + 1;
    while (j < n_ && IsChineseNumeral(t_[j]) && !At(j, U"百分之")) ++j;
    return j;
  }

  std::optional<std::size_t> BuildWithUnit(std::size_t start, std::size_t end, const Number& num) {
    std::size_t k = end;
    while (k < n_ && IsSpace(t_[k])) ++k;
    if (k >= n_) return std::nullopt;
    for (const UnitRow& row : kAmountUnits) {
      if (At(k, row.text)) {
        Push("amount", start, k + row.text.size(), Scale(num, row.exponent), row.unit);
        return k + row.text.size();
      }
    }
    for (const UnitRow& row : kDurationUnits) {
      if (At(k, row.text)) {
        Push("duration", start, k + row.text.size(), num.integer, row.unit);
        return k + row.text.size();
      }
    }
    if (t_[k] == U'%' || t_[k] == U'％') {
      Push("percent", start, k + 1, num.integer, "");
      return k + 1;
    }
    if (kCountUnits.find(t_[k]) != std::u32string_view::npos) {
      std::string unit;
      common::AppendUtf8(unit, t_[k]);
      Push("count", start, k + 1, num.integer, unit);
      return k + 1;
    }
    return std::nullopt;
  }

  // Digit, section and total: 十百千 multiply the digit before them (or 1), 万亿 close a section.
  std::int64_t ChineseToInt(std::size_t from, std::size_t to) const {
    std::int64_t d = 0, s = 0, total = 0;
    for (std::size_t k = from; k < to; ++k) {
      const std::int64_t v = ChineseDigitValue(t_[k]);
      if (v == 0) continue;
      if (v <= 9) {
        d = v;
      } else if (v <= 1000) {
        s = SatAdd(s, SatMul(v, d == 0 ? 1 : d));
        d = 0;
      } else {
        if (d == 0 && s == 0) d = 1;
        total = SatAdd(total, SatMul(v, SatAdd(d, s)));
        s = 0;
        d = 0;
      }
    }
    return SatAdd(SatAdd(d, s), total);
  }

  std::u32string_view t_;
  std::size_t n_;
  std::vector<NumericExpr> out_;
};

}  // namespace

std::string NumericExpr::Signature() const {
  if (Category == "date") return fmt::format("DATE:{}", Value);
  if (Category == "count") return fmt::format("N:{}{}", Value, Unit);
  if (Category == "amount") return fmt::format("A:{}", Value);
  if (Category == "percent") return fmt::format("P:{}", Value);
  if (Category == "duration") return fmt::format("D:{}{}", Value, Unit);
  return fmt::format("{}:{}", Category, Value);
}

std::vector<NumericExpr> Extractor::Extract(std::string_view text) const {
  const std::u32string chars = common::DecodeUtf8(text);
  return Scanner(chars).Run();
}

std::map<std::string, NumericExpr> Signatures(std::span<const NumericExpr> exprs) {
  std::map<std::string, NumericExpr> out;
  for (const NumericExpr& e : exprs) out.try_emplace(e.Signature(), e);
  return out;
}

double NumericSimilarity(std::span<const NumericExpr> a, std::span<const NumericExpr> b) {
  if (a.empty() || b.empty()) return 0;
  const auto sa = Signatures(a);
  const auto sb = Signatures(b);
  std::size_t common = 0;
  for (const auto& [sig, e] : sa) common += sb.count(sig);
  const std::size_t all = sa.size() + sb.size() - common;
  return static_cast<double>(common) / static_cast<double>(all);
}

}  // namespace veltrane::algorithm::numeric
