// Bids and tenders written as their writers store them: Word- or WPS-style DOCX with pictures, a
// price table and properties, LibreOffice's PDF print or DOCX re-save of them, and the print
// time a bidder's PDF carries.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "testing/bid_set.h"

namespace veltrane::testing {

using Rows = std::vector<std::vector<std::string>>;

// What one bid or tender holds, in the order it is laid out.
struct Content {
  std::vector<std::string> head;  // before the price list
  Rows prices;
  std::vector<int> price_widths;  // in twentieths of a point, one per column
  std::vector<std::string> tail;      // after it
  std::vector<std::string> pictures;  // PNGs, shown one after another at the head's end
  bool logo_first = false;            // pictures[0] stands above the first line
  std::string header;                 // running header; "" for none
  std::string author, modified_by, company, template_name;
  std::string created, modified;  // W3CDTF
};

// One line of a price list: what the tender asks for, and what it expects to pay.
struct Good {
  const char* name;
  const char* model;
  const char* unit;
  int quantity;
  int price;  // the tender's estimate, in yuan
};

// The price list's column widths, in twentieths of a point.
extern const std::vector<int> kPriceWidths;

// The price list as the tender hands it out: prices and remarks left to the bidders.
Rows TenderPrices(std::span<const Good> goods);

// A bidder's prices, each 85-114 % of the estimate drawn from `prices`, with a remark from
// `remark` on every line (a copier that keeps another bid's remarks hands in the same function).
Rows BidPrices(std::span<const Good> goods, BidGenerator& prices, const std::function<std::string()>& remark);

// Word's paragraph (revision ids, a property block) or, with `wps`, WPS's.
std::string BidParagraph(const std::string& text, bool wps);

// Without `table` the price list is handed in apart.
void WriteContentDocx(const std::string& path, const Content& c, bool wps, bool table = true);

// Sets the PDF's creation and modification time to `created` (W3CDTF): a PDF carries the time
// its bidder printed it, not the time of a test's conversion.
bool SetPrintTime(const std::string& path, const std::string& created);

// LibreOffice converts `names` (in `dir`) to `format` ("pdf", "docx", or with the export
// filter named: "docx:\"MS Word 2007 XML\"", as web pages need) into `outdir`, three
// processes at once, each with a profile of its own. False when LibreOffice is missing or a
// file was not converted.
bool ConvertWithLibreOffice(const std::string& dir, const std::vector<std::string>& names,
                            const std::string& format, const std::string& outdir);

}  // namespace veltrane::testing
