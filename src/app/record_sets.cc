/*
 * Turns the words of a request into enumerators. Each overload returns early on null, reads the
 * text with DecodeString and assigns `out` only once the word is accepted, so a refused word
 * leaves the earlier value in place.
 */
#include "app/record_sets.h"

#include "service/compare/start_comparison.h"
#include "service/report/report_service.h"

namespace veltrane::app::wire {

common::Status DecodeSet(const Json& v, std::optional<CheckMode>& out, std::string_view what) {
  if (v.is_null()) return {};
  std::string word;
  if (auto s = DecodeString(v, word, what); !s) return s;
  auto mode = service::CheckModeKnown(word);
  if (!mode) return std::unexpected(mode.error());
  out = *mode;
  return {};
}

common::Status DecodeSet(const Json& v, std::optional<ReportFormat>& out, std::string_view what) {
  if (v.is_null()) return {};
  std::string word;
  if (auto s = DecodeString(v, word, what); !s) return s;
  // The empty word clears a format that `out` already held, whereas null keeps it. ExportReport
  // later takes the cleared value as HTML.
  if (word.empty()) {
    out.reset();
    return {};
  }
  auto format = service::RequestedReportFormat(word);
  if (!format) return common::FailWrap("生成报告失败", format.error());
  out = *format;
  return {};
}

common::Status DecodeSet(const Json& v, std::optional<DocSide>& out, std::string_view what) {
  if (v.is_null()) return {};
  std::string word;
  if (auto s = DecodeString(v, word, what); !s) return s;
  if (word == "left") {
    out = DocSide::kLeft;
  } else if (word == "right") {
    out = DocSide::kRight;
  } else {
    return common::Fail("无效的文档侧: " + word);
  }
  return {};
}

}  // namespace veltrane::app::wire
