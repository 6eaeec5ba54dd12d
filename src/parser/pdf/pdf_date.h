// Reading of PDF date texts ("D:YYYYMMDDHHmmSS+HH'mm'").
#pragma once

#include <string_view>

#include "common/error.h"
#include "common/time.h"

namespace veltrane::parser {

// "日期格式无效" for fewer than 14 characters after an optional "D:". A full "+HH'mm'" suffix
// gives that fixed offset, a "Z" gives UTC, anything else the machine's local zone.
common::Result<common::Time> parsePDFDate(std::string_view text);

}  // namespace veltrane::parser
