// The closed sets of the records manifest as the code's enums: every word the manifest lists has
// its enumerator and back, and a word the page sends is read into its enumerator or refused with
// the text the methods give.
#include <gmock/gmock.h>

#include "app/records.gen.h"

namespace veltrane::app::wire {
namespace {

// The words of the first `count` enumerators, the unset one ("") left out.
template <typename E>
std::vector<std::string> Words(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    const std::string_view w = SetText(static_cast<E>(i));
    if (!w.empty()) out.emplace_back(w);
  }
  return out;
}

template <std::size_t N>
std::vector<std::string> Listed(const std::array<std::string_view, N>& texts) {
  return {texts.begin(), texts.end()};
}

TEST(RecordSetsTest, EnumsHaveTheManifestsWords) {
  struct Case {
    const char* set;
    std::vector<std::string> code;
    std::vector<std::string> manifest;
  };
  const Case cases[] = {
      {"ComparisonStatus", Words<ComparisonStatus>(5), Listed(kComparisonStatusTexts)},
      {"DocType", Words<DocType>(3), Listed(kDocTypeTexts)},
      {"ParseStatus", Words<ParseStatus>(5), Listed(kParseStatusTexts)},
      {"StripStatus", Words<StripStatus>(3), Listed(kStripStatusTexts)},
      {"CheckMode", Words<CheckMode>(3), Listed(kCheckModeTexts)},
      {"ReportFormat", Words<ReportFormat>(2), Listed(kReportFormatTexts)},
      {"DocSide", Words<DocSide>(2), Listed(kDocSideTexts)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, c.manifest) << c.set;
}

// What a set field of a record the page sends holds after the word is read; "" when it is none.
template <typename E>
std::string Read(const char* json, std::optional<E> before = std::nullopt) {
  std::optional<E> out = before;
  if (auto s = DecodeSet(Json::parse(json), out, "field R.f"); !s)
    return "refused: " + s.error().message();
  return out ? std::string(SetText(*out)) : std::string();
}

TEST(RecordSetsTest, WordsAreReadOrRefusedAsTheMethodsRefuseThem) {
  struct Case {
    std::string got;
    const char* want;
  };
  const Case cases[] = {
      {Read<CheckMode>(R"("N:N")"), "N:N"},
      {Read<CheckMode>(R"("1:1")"), "1:1"},
      {Read<CheckMode>(R"("n:n")"), "refused: 不支持的比对模式: n:n（支持: 1:1, 1:N, N:N）"},
      {Read<CheckMode>(R"("")"), "refused: 比对模式不能为空（支持: 1:1, 1:N, N:N）"},
      {Read<CheckMode>("null", CheckMode::kOneToMany), "1:N"},
      {Read<CheckMode>("3"), "refused: json: cannot unmarshal number into field R.f"},
      {Read<ReportFormat>(R"("pdf")"), "pdf"},
      // The empty word is no format, whatever was there before: the report is HTML under an empty
      // key.
      {Read<ReportFormat>(R"("")", ReportFormat::kReportFormatPdf), ""},
      {Read<ReportFormat>(R"("HTML")"), "refused: 生成报告失败: 不支持的报告格式: HTML"},
      {Read<ReportFormat>(R"(["html"])"), "refused: json: cannot unmarshal array into field R.f"},
      {Read<DocSide>(R"("right")"), "right"},
      {Read<DocSide>(R"("Left")"), "refused: 无效的文档侧: Left"},
      {Read<DocSide>(R"("")"), "refused: 无效的文档侧: "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace veltrane::app::wire
