/*
 * Tests for a scanner that finds amounts, counts, durations, percentages and dates in Chinese text
 * and turns each into a whole number, with a unit where the kind has one. It walks the text from
 * left to right and returns expressions that do not overlap, with half-open positions in
 * characters. Each yields a signature that leaves out how it was written, and the similarity of
 * two texts compares their sets of signatures. The tests follow that path from scan to signature
 * to similarity.
 */
#include "algorithm/numeric/extractor.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace veltrane::algorithm::numeric {
namespace {

// A copy of the scanner's fields with equality, so that whole lists compare in one expectation.
struct Expr {
  std::string category;
  std::string raw;
  std::int64_t value;
  std::string unit;
  int start;
  int end;
  bool operator==(const Expr&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Expr& e) {
  return os << "{" << e.category << " " << e.raw << " " << e.value << " " << e.unit << " " << e.start << ".."
            << e.end << "}";
}

std::vector<Expr> Scan(const std::string& text) {
  std::vector<Expr> out;
  for (const NumericExpr& e : Extractor().Extract(text)) {
    out.push_back({e.Category, e.Raw, e.Value, e.Unit, e.Start, e.End});
  }
  return out;
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The cut to a whole number comes last: 0.123456789亿 is 12345678.9 and is kept as 12345678.
// Floating point could put 0.57 times 10000 just below 5700 and truncate it to 5699.
TEST(ExtractorTest, ScanCases) {
  struct Case {
    std::string text;
    std::vector<Expr> expected;
  };
  // After a match the scan goes on at its end. In "2024-1-123天" the day takes two digits, so the
  // date ends at 9 and "3天" becomes a duration; in "1.2.3元" the try at index 0 fails and the one
  // at index 2 finds "2.3元". 99999999999亿 is about 10^19, above the signed 64-bit limit of about
  // 9.22 * 10^18, and so gives kMax.
  const Case cases[] = {
      {"", {}},
      {"12345", {}},
      {"万一", {}},
      {"价格3.5", {}},
      // Amounts, exact on the decimal digits and truncated after the multiplication.
      {"1,234.5元", {{"amount", "1,234.5元", 1234, "元", 0, 8}}},
      {"1.5万元", {{"amount", "1.5万元", 15000, "元", 0, 5}}},
      {"0.57万元", {{"amount", "0.57万元", 5700, "元", 0, 6}}},
      {"1.15万元", {{"amount", "1.15万元", 11500, "元", 0, 6}}},
      {"2.01万元", {{"amount", "2.01万元", 20100, "元", 0, 6}}},
      {"0.123456789亿元", {{"amount", "0.123456789亿元", 12345678, "元", 0, 13}}},
      {"12.5千元", {{"amount", "12.5千元", 12500, "元", 0, 6}}},
      {"3亿元", {{"amount", "3亿元", 300000000, "元", 0, 3}}},
      {"8千万元", {{"amount", "8千万元", 80000000, "元", 0, 4}}},
      {"100人民币元", {{"amount", "100人民币元", 100, "元", 0, 7}}},
      {"9圆整", {{"amount", "9圆整", 9, "元", 0, 3}}},
      // Currency signs.
      {"¥500", {{"amount", "¥500", 500, "元", 0, 4}}},
      {"共￥1,200.99", {{"amount", "￥1,200.99", 1200, "元", 1, 10}}},
      {"¥ 500", {}},
      // A number set in thousands is an amount without a unit, as a price table's cells are.
      {"1,286.47", {{"amount", "1,286.47", 1286, "元", 0, 8}}},
      {"单价 328,394.92\t47,599", {{"amount", "328,394.92", 328394, "元", 3, 13}, {"amount", "47,599", 47599, "元", 14, 20}}},
      {"1,234,567", {{"amount", "1,234,567", 1234567, "元", 0, 9}}},
      {"12,34", {}},
      {"1234,567", {}},
      {"1,2345", {}},
      {"1,234.5.6", {}},
      {"¥1万元", {{"amount", "1万元", 10000, "元", 1, 4}}},
      // White space before a unit belongs to the expression; the ideographic space does not.
      {"500 元", {{"amount", "500 元", 500, "元", 0, 5}}},
      {"500\t\r\n元", {{"amount", "500\t\r\n元", 500, "元", 0, 7}}},
      {"500\u3000元", {}},
      // Counts, durations, percentages.
      {"5人", {{"count", "5人", 5, "人", 0, 2}}},
      {"一个", {{"count", "一个", 1, "个", 0, 2}}},
      {"第10批", {{"count", "10批", 10, "批", 1, 4}}},
      {"两千台", {{"count", "两千台", 2000, "台", 0, 3}}},
      {"一百零五人", {{"count", "一百零五人", 105, "人", 0, 5}}},
      {"三个月", {{"duration", "三个月", 3, "月", 0, 3}}},
      {"15个工作日", {{"duration", "15个工作日", 15, "天", 0, 6}}},
      {"30日历天", {{"duration", "30日历天", 30, "天", 0, 5}}},
      {"2小时", {{"duration", "2小时", 2, "小时", 0, 3}}},
      {"8时", {{"duration", "8时", 8, "小时", 0, 2}}},
      {"12.5%", {{"percent", "12.5%", 12, "", 0, 5}}},
      {"50％", {{"percent", "50％", 50, "", 0, 3}}},
      {"约百分之五十", {{"percent", "百分之五十", 50, "", 1, 6}}},
      // A numeral run ends where the next 百分之 begins, and no two expressions overlap.
      {"百分之十百分之二十",
       {{"percent", "百分之十", 10, "", 0, 4}, {"percent", "百分之二十", 20, "", 4, 9}}},
      {"百分之百分之五", {{"percent", "百分之百", 100, "", 0, 4}}},
      {"三万五千元", {{"amount", "三万五千元", 35000, "元", 0, 5}}},
      {"一亿二千万元", {{"amount", "一亿二千万元", 120000000, "元", 0, 6}}},
      {"万一元", {{"amount", "万一元", 10001, "元", 0, 3}}},
      // Dates with mixed separators and no calendar test.
      {"2024年3月5日", {{"date", "2024年3月5日", 20240305, "", 0, 9}}},
      {"2024-03-05", {{"date", "2024-03-05", 20240305, "", 0, 10}}},
      {"2024/3/5号", {{"date", "2024/3/5号", 20240305, "", 0, 9}}},
      {"2024.3-5", {{"date", "2024.3-5", 20240305, "", 0, 8}}},
      {"2024-13-45", {{"date", "2024-13-45", 20241345, "", 0, 10}}},
      {"2024年3月", {{"duration", "2024年", 2024, "年", 0, 5}, {"duration", "3月", 3, "月", 5, 7}}},
      {"2024-123-4", {}},  // a third month digit is not taken
      {"2024-1-123天", {{"date", "2024-1-12", 20240112, "", 0, 9}, {"duration", "3天", 3, "天", 9, 11}}},
      // Blanks around the separators, as writers set them and PDF text keeps them.
      {"2024 年 8 月 26 日", {{"date", "2024 年 8 月 26 日", 20240826, "", 0, 15}}},
      {"2024\u3000年\u30008\u3000月\u300026\u3000日止", {{"date", "2024\u3000年\u30008\u3000月\u300026\u3000日", 20240826, "", 0, 15}}},
      {"2024 - 08 - 26", {{"date", "2024 - 08 - 26", 20240826, "", 0, 14}}},
      {"2024 年 8 月", {{"duration", "2024 年", 2024, "年", 0, 6}, {"duration", "8 月", 8, "月", 7, 10}}},
      {"2024-08-26 日", {{"date", "2024-08-26", 20240826, "", 0, 10}}},  // a blank before 日 only after 月
      // A run that is no number is skipped one character at a time.
      {"1.2.3元", {{"amount", "2.3元", 2, "元", 2, 6}}},
      {"1.2,3元", {{"amount", "1.2,3元", 1, "元", 0, 6}}},
      {"共计5.元", {}},
      // Positions count code points; an invalid byte is one.
      {"\xFF" "5人，2024-01-02", {{"count", "5人", 5, "人", 1, 3}, {"date", "2024-01-02", 20240102, "", 4, 14}}},
      // Saturation instead of overflow.
      {"99999999999亿元", {{"amount", "99999999999亿元", kMax, "元", 0, 13}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Scan(c.text), c.expected) << c.text;
}

TEST(ExtractorTest, HugeInputsSaturateWithoutFailing) {
  const std::string digits(5000, '9');
  const auto amount = Scan(digits + "元");
  ASSERT_EQ(amount.size(), 1u);
  EXPECT_EQ(amount[0].value, kMax);
  // 5000 digits and the unit: the value stops at its limit, but the digits are still consumed to
  // the end.
  EXPECT_EQ(amount[0].end, 5001);

  std::string numerals;
  for (int i = 0; i < 20000; ++i) numerals += "九千九百亿";
  // 100000 numerals and the unit form one expression. Its exact value is not fixed here, only that
  // the result did not wrap to a negative number.
  const auto big = Scan(numerals + "人");
  ASSERT_EQ(big.size(), 1u);
  EXPECT_GT(big[0].value, 0);

  std::string fraction = "1." + std::string(3000, '5') + "亿元";
  // 1.555... times 10^8 is 155555555.55..., cut to the whole part; the 3000 decimal places must
  // not overflow on the way.
  EXPECT_EQ(Scan(fraction)[0].value, 155555555);
}

TEST(ExtractorTest, SignaturesIgnoreTheWriting) {
  struct Case {
    std::string a;
    std::string b;
    std::string signature;
  };
  // The unit is normalised before it goes in, so 个工作日 becomes 天 and 个月 becomes 月. Amounts,
  // percentages and dates carry no unit: 1.5万元 and 15000元 both give A:15000.
  const Case cases[] = {
      {"3个月", "三个月", "D:3月"},
      {"15个工作日", "15天", "D:15天"},
      {"50%", "百分之五十", "P:50"},
      {"2024年3月5日", "2024/3/5号", "DATE:20240305"},
      {"1.5万元", "15000元", "A:15000"},
      {"5人", "五人", "N:5人"},
  };
  for (const auto& c : cases) {
    const auto a = Extractor().Extract(c.a);
    const auto b = Extractor().Extract(c.b);
    ASSERT_EQ(a.size(), 1u) << c.a;
    ASSERT_EQ(b.size(), 1u) << c.b;
    EXPECT_EQ(a[0].Signature(), c.signature);
    EXPECT_EQ(b[0].Signature(), c.signature);
  }
  // A category without a short prefix of its own is written out by name, with the value after it.
  EXPECT_EQ((NumericExpr{"other", "", 7, "", 0, 0}.Signature()), "other:7");
}

TEST(ExtractorTest, SignatureMapAndSimilarity) {
  const Extractor ex;
  const auto list = ex.Extract("五人到场，5人签字，工期30天");
  const auto sigs = Signatures(list);
  // Three expressions but two keys: 五人 at 0 and 5人 at 5 share N:5人.
  ASSERT_EQ(sigs.size(), 2u);
  EXPECT_EQ(sigs.at("N:5人").Start, 0);  // the first of the two
  EXPECT_EQ(sigs.at("D:30天").Raw, "30天");

  const auto a = ex.Extract("5人 30天 100元");
  const auto b = ex.Extract("5人 7天 9元");
  EXPECT_EQ(NumericSimilarity(a, a), 1.0);
  EXPECT_EQ(NumericSimilarity(a, {}), 0.0);
  // Two empty lists give 0, not 1: nothing is there to agree, and an empty union must not become a
  // divisor.
  EXPECT_EQ(NumericSimilarity({}, {}), 0.0);
  const auto c = ex.Extract("5人 30天 8元");
  // Shared signatures divided by the distinct ones of both lists. a and c share 5人 and 30天 and
  // hold four different ones together, 2/4; a and b share only 5人 out of five, 1/5.
  EXPECT_EQ(NumericSimilarity(a, c), 2.0 / 4);
  EXPECT_EQ(NumericSimilarity(a, b), 1.0 / 5);
  const auto d = ex.Extract("5人 6人 7人");
  const auto e = ex.Extract("五人");
  EXPECT_EQ(NumericSimilarity(d, e), 1.0 / 3);
}

}  // namespace
}  // namespace veltrane::algorithm::numeric
