// Files that the store failed (their record, outcome or pictures not stored, their project or
// record gone meanwhile) fail an import command after its result is printed: the documents are
// not where the command was asked to bring them.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace veltrane::cli {

struct StoreFailure {
  std::string name;
  std::string reason;
};

// "<n> 个文件未能导入: <name>: <reason>; ..." (kNotSaved); nothing when there is none.
common::Status StoreFailures(const std::vector<StoreFailure>& failures);

}  // namespace veltrane::cli
