// Bids and tenders written as their writers store them: Word- or WPS-style DOCX with pictures, a
// price table and properties, LibreOffice's PDF print or DOCX re-save of them, and the print
// time a bidder's PDF carries.
#pragma once

#include <string>
#include <vector>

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

// Word's paragraph (revision ids, a property block) or, with `wps`, WPS's.
std::string BidParagraph(const std::string& text, bool wps);

// Without `table` the price list is handed in apart.
void WriteContentDocx(const std::string& path, const Content& c, bool wps, bool table = true);

// Sets the PDF's creation and modification time to `created` (W3CDTF): a PDF carries the time
// its bidder printed it, not the time of a test's conversion.
bool SetPrintTime(const std::string& path, const std::string& created);

// LibreOffice converts `names` (in `dir`) to `format` ("pdf", "docx") into `outdir`, three
// processes at once, each with a profile of its own. False when LibreOffice is missing or a
// file was not converted.
bool ConvertWithLibreOffice(const std::string& dir, const std::vector<std::string>& names,
                            const std::string& format, const std::string& outdir);

}  // namespace veltrane::testing
