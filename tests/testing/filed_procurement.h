// A procurement written to files as bidders send them: a tender DOCX with its logo, its form
// lines and its price list, and twelve bids of 44,000-63,000 characters as Word or WPS DOCX,
// their LibreOffice re-save or PDF print, with price lists as XLSX beside some of them. Four
// couples of bids copy passages from each other; most of them also share a private picture or
// give away one author in their properties. The files are read back by the real readers and
// compared many-to-many through the comparison service.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "testing/bid_set.h"

namespace veltrane::testing {

// How the bids reach the comparison.
enum class BidForms {
  kDocx,   // Word-style DOCX XML for even bids, WPS-style for odd ones
  kPdf,    // every bid printed to PDF by LibreOffice
  kMixed,  // Word DOCX, PDF and LibreOffice-saved DOCX in turn; four bidders hand in their
           // price list apart as XLSX
};

struct FiledBid {
  std::string id;
  int bidder = 0;           // 0-11
  bool price_list = false;  // the bidder's price list handed in apart
};

struct FiledProcurement {
  static constexpr int kBids = 12;
  // Bidders of one couple copy from each other: 0-1, 2-3, 4-5 and 6-7, bid from bid and price
  // list from price list.
  static bool Copying(int a, int b) { return a != b && a / 2 == b / 2 && a < 8 && b < 8; }
  static bool Copying(const FiledBid& a, const FiledBid& b) {
    return Copying(a.bidder, b.bidder) && a.price_list == b.price_list;
  }
  // Besides their text, couples 0-1 and 4-5 share a picture of their own, couples 2-3 and 4-5
  // one author in their properties.
  static bool SharesMoreThanText(int a, int b) {
    return Copying(a, b) && (a / 2 == 0 || a / 2 == 1 || a / 2 == 2);
  }

  std::string tender;  // path of the tender DOCX
  std::vector<std::string> files;
  std::vector<FiledBid> bids;  // one per file
};

// Writes the procurement into `dir`. Nothing when a form needs LibreOffice and it is missing or
// fails.
std::optional<FiledProcurement> WriteFiledProcurement(const std::string& dir, BidForms forms);

// Reads every file (bids under `ids`, then the tender) with its reader, indexes the pictures and
// compares the bids many-to-many with every check on, the tender known to the project. Nothing
// when a file cannot be read or the comparison does not complete.
std::optional<ProcurementRun> CompareBidFiles(const std::vector<std::string>& files,
                                             const std::vector<std::string>& ids,
                                             const std::string& tender, CheckSwitches checks = {});

// Reads every file with its reader, indexes the pictures and compares the bids many-to-many
// with every check on, the tender known to the project.
std::optional<ProcurementRun> RunFiledProcurement(const FiledProcurement& set);

}  // namespace veltrane::testing
