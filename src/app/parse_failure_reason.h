// What the window tells a user about a document whose reading failed. The stored failure is the
// readers' own account (library texts, temporary paths) and stays in the log; the user gets the
// reason in words they can act on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/compare/not_compared.h"

namespace veltrane::app {

// The user's reason for a stored failure `error` of a document in format `format` ("pdf",
// "docx", …, or the archive's "zip"); "" stays "".
std::string ParseFailureReason(std::string_view error, std::string_view format);

// The documents a comparison went without, with the user's reason for each.
std::vector<service::NotComparedFile> InUsersWords(std::vector<service::NotComparedFile> files);

}  // namespace veltrane::app
