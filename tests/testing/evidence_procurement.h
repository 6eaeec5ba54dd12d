// Procurements drawn at random from a seed, to show that a comparison's scores rest on evidence
// whatever the draw and the form of the bids. Each draw writes two lots of an IT procurement,
// each with its tender:
// - a ring lot of five bids, three of them made from one bid's file, each with its own company
//   details, introduction and a few paragraphs of its own, one of them lightly edited;
// - a passage lot of twelve bids: four couples share twelve passages each (30-900 characters,
//   a fifth to a quarter of a bid's own text), one side edited lightly (punctuation, 5 % of characters replaced, sentences reordered) or not at all; two of
//   the couples also show one screenshot both pasted; one bid is a byte copy of another that has
//   no picture.
// Every bid has its own company in its text and properties, a running header, a price table,
// text it copies from the tender and paragraphs it quotes from a public manual that other bidders
// quote too; most show the tender's logo and real screenshots, shared ones pasted again (scaled
// and encoded anew) by the copier, the others distinct screens, often of one program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/bid_set.h"
#include "testing/filed_procurement.h"

namespace veltrane::testing {

struct EvidenceBid {
  std::string id;
  std::string docx, pdf, saved;  // as written, LibreOffice's print, LibreOffice's re-save
  int turn = 0;                  // its place in the mixed form's round of forms
};

// A passage two bids share, as each of them holds it.
struct PlantedPassage {
  int a = 0, b = 0;
  std::string in_a, in_b;
  std::string edit;  // "verbatim", "punctuation", "replaced", "reordered"
};

struct EvidenceLot {
  std::string name;
  std::string tender;  // DOCX
  std::vector<EvidenceBid> bids;
  std::vector<std::pair<int, int>> copying;  // bids made from each other, a < b
  std::vector<std::pair<int, int>> copies;   // among them: the ring and byte copies
  std::vector<PlantedPassage> passages;

  bool Copying(int a, int b) const;
  bool Copy(int a, int b) const;
  // The bid's file in the given form: the mixed form takes Word or WPS DOCX, the PDF print and
  // LibreOffice's DOCX in turn.
  const std::string& File(int bid, BidForms forms) const;
};

struct EvidenceDraw {
  std::uint64_t seed = 0;
  EvidenceLot ring, passages;
};

// Writes the draw into `dir` and has LibreOffice print and re-save every bid once, for all
// forms. Nothing when LibreOffice is missing or fails.
std::optional<EvidenceDraw> WriteEvidenceDraw(const std::string& dir, std::uint64_t seed);

// What the comparison of one lot in one form shows.
struct LotFigures {
  double lowest_copying = 1, highest_clean = 0;
  std::string lowest_pair, clean_pair;  // with their text, image and property similarities
  int copies = 0, copies_high = 0;  // the ring and byte copies, and how many of them are high risk
  double lowest_copy = 1;           // the lowest score among them
  std::vector<std::string> copies_not_high;
  int planted = 0, found = 0;
  std::vector<std::string> missed;  // the passages not found, with their edit and length
  int copying = 0, copying_scored = 0;  // copying pairs, and how many of them were scored
  int pairs = 0, pairs_scored = 0;
  // Clean pairs whose overall similarity takes something from creation or modification times
  // an hour or more apart, and the largest such part.
  int clean_far_times = 0;
  double clean_far_time_part = 0;

  double Margin() const { return lowest_copying - highest_clean; }
};

// Reads the lot's files in the given form and compares the bids many-to-many with the given
// checks (every one by default), the tender known to the project.
std::optional<ProcurementRun> RunEvidenceLot(const EvidenceLot& lot, BidForms forms, CheckSwitches checks = {});

// A passage counts as found when the pair's listed passages (not marked as tender text) cover at
// least half of its non-blank characters in the first bid that holds it.
LotFigures MeasureLot(const EvidenceLot& lot, const ProcurementRun& run);

// The figures on a line, and the passages missed on a second.
std::string Describe(std::uint64_t seed, const char* form, const EvidenceLot& lot, const LotFigures& f);

}  // namespace veltrane::testing
