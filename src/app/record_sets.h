// The closed sets of the records manifest as the code's own enums: the generated records hold
// the enumerators, and their encoders and decoders convert at the JSON edge through these.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/json_decode.h"
#include "common/error.h"
#include "document/model.h"
#include "parser/strip/strip.h"
#include "service/compare/comparison_types.h"
#include "service/report/report_data.h"

namespace veltrane::app {

// Which document of a compared pair a preview shows.
enum class DocSide : std::uint8_t { kLeft, kRight };

}  // namespace veltrane::app

namespace veltrane::app::wire {

using ComparisonStatus = service::ComparisonStatus;
using DocType = document::DocType;
using ParseStatus = document::ParseStatus;
using StripStatus = parser::strip::StripStatus;
using CheckMode = service::ComparisonMode;
using ReportFormat = service::ReportFormat;
using DocSide = app::DocSide;

inline std::string_view SetText(ComparisonStatus v) { return service::ToString(v); }
inline std::string_view SetText(DocType v) { return document::DocTypeText(v); }
inline std::string_view SetText(ParseStatus v) { return document::ParseStatusText(v); }
inline std::string_view SetText(StripStatus v) { return parser::strip::ToString(v); }
inline std::string_view SetText(CheckMode v) { return service::ToString(v); }
inline std::string_view SetText(ReportFormat v) { return service::ToString(v); }
inline std::string_view SetText(DocSide v) { return v == DocSide::kLeft ? "left" : "right"; }

// A word of a set sent by the page. Null leaves `out` as it is; a word outside the set is refused
// with the text the method has always given for it.
// Any mode other than the three, the empty word too: "不支持的比对模式: …" / "比对模式不能为空…".
common::Status DecodeSet(const Json& v, std::optional<CheckMode>& out, std::string_view what);
// "html" or "pdf"; the empty word is none (an HTML report filed under an empty format).
common::Status DecodeSet(const Json& v, std::optional<ReportFormat>& out, std::string_view what);
// "left" or "right", exactly: "无效的文档侧: …".
common::Status DecodeSet(const Json& v, std::optional<DocSide>& out, std::string_view what);

}  // namespace veltrane::app::wire
