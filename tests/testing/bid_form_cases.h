// The forms a generated procurement is handed in as, each with the name tests print and
// parameterise with.
#pragma once

#include <ostream>

#include "testing/filed_procurement.h"

namespace veltrane::testing {

struct FormCase {
  const char* name;
  BidForms forms;
  friend void PrintTo(const FormCase& f, std::ostream* os) { *os << f.name; }
};

inline constexpr FormCase kFormCases[] = {
    {"docx", BidForms::kDocx}, {"pdf", BidForms::kPdf}, {"mixed", BidForms::kMixed}};

}  // namespace veltrane::testing
