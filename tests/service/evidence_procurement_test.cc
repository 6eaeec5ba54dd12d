// Procurements drawn from a seed, each in three forms (DOCX, PDF, mixed), read by the real
// readers and compared through the comparison service: a ring of three bids made from one file
// among five, and twelve bids of which four couples share passages, some lightly edited, and
// one is a byte copy of a bid without pictures. Every bid quotes a public manual that others
// quote too and shows real screenshots, many of them screens of one program.
#include <gtest/gtest.h>

#include <cstdio>

#include "testing/bid_form_cases.h"
#include "testing/evidence_procurement.h"
#include "testing/scratch_dir.h"

namespace veltrane::service {
namespace {

namespace pt = veltrane::testing;

// What every draw must show in every form: no copying pair left out, the ring and the copy
// read as high risk, every copying pair 0.1 clear of every clean pair, at most two shared
// passages missed in the mixed form.
void CheckDraw(std::uint64_t seed) {
  const pt::ScratchDir dir("evidence");
  const auto draw = pt::WriteEvidenceDraw(dir.path(), seed);
  if (!draw) GTEST_SKIP() << "LibreOffice is not installed or did not convert the bids";
  for (const pt::FormCase& form : pt::kFormCases) {
    for (const pt::EvidenceLot* lot : {&draw->ring, &draw->passages}) {
      SCOPED_TRACE(std::string(form.name) + " " + lot->name);
      const auto run = pt::RunEvidenceLot(*lot, form.forms);
      ASSERT_TRUE(run.has_value());
      const pt::LotFigures f = pt::MeasureLot(*lot, *run);
      std::fputs(pt::Describe(seed, form.name, *lot, f).c_str(), stdout);
      EXPECT_EQ(f.copying_scored, f.copying);
      EXPECT_EQ(f.copies_high, f.copies);
      EXPECT_GE(f.Margin(), 0.1);
      if (form.forms == pt::BidForms::kMixed) {
        EXPECT_GE(f.found, f.planted - 2);
      }
    }
  }
}

class EvidenceProcurementSlow : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(EvidenceProcurementSlow, CopyingPairsStandClearAndSharedPassagesAreFound) {
  CheckDraw(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Draws, EvidenceProcurementSlow, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<std::uint64_t>& info) {
                           return "seed" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace veltrane::service
