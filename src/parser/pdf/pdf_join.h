// Joining PDF files page after page into one.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace veltrane::parser::pdf {

// Writes every page of `parts`, in their order, to `output`, with the document properties of
// the first. Pictures and font programs that several parts embed alike are written once. A part
// that cannot be read fails the whole join and leaves no output. One part is open at a time: the
// memory the join takes does not grow with the number of parts.
common::Status JoinPdfFiles(const std::vector<std::string>& parts, const std::string& output);

}  // namespace veltrane::parser::pdf
