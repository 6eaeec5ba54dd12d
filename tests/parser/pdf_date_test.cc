#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "parser/pdf/pdf_date.h"
#include "testing/result_matchers.h"

namespace veltrane::parser {
namespace {

// Pins the local zone to UTC+3 (a POSIX zone text, no tz database needed) for one test.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~LocalZone() {
    if (old_.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", old_.c_str(), 1);
    }
    ::tzset();
  }

 private:
  std::string old_;
};

TEST(PdfDateTest, ReadsTheStampInItsZone) {
  LocalZone zone("XYZ-3");
  struct Case {
    const char* text;
    const char* want;  // RFC 3339, or "" for a refused date
  };
  const Case cases[] = {
      {"D:20240102030405+08'00'", "2024-01-02T03:04:05+08:00"},
      {"20240102030405-05'30'", "2024-01-02T03:04:05-05:30"},
      {"D:20240102030405Z", "2024-01-02T03:04:05Z"},
      {"D:20240102030405Z00'00'", "2024-01-02T03:04:05Z"},
      {"D:20240102030405", "2024-01-02T03:04:05+03:00"},
      {"20240102030405", "2024-01-02T03:04:05+03:00"},
      {"D:20240102030405+08'00", "2024-01-02T03:04:05+03:00"},  // suffix too short: local
      {"D:20240102030405+xx'yy'", "2024-01-02T03:04:05Z"},      // parts that are no number count 0
      {"D:20240229235959+00'00'", "2024-02-29T23:59:59Z"},
      {"D:2024", ""},
      {"D:2024010203040", ""},
      {"D:20230229000000", ""},  // not a leap year
      {"D:20241301000000", ""},
      {"D:2024010224000", ""},
      {"D:2024O102030405", ""},
  };
  for (const Case& c : cases) {
    auto t = parsePDFDate(c.text);
    if (*c.want == '\0') {
      EXPECT_FALSE(t) << c.text;
      continue;
    }
    ASSERT_OK(t) << c.text;
    EXPECT_EQ(t->FormatRFC3339(), c.want) << c.text;
  }
}

TEST(PdfDateTest, ShortTextIsInvalidFormat) {
  auto t = parsePDFDate("D:2024");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "日期格式无效");
}

}  // namespace
}  // namespace veltrane::parser
