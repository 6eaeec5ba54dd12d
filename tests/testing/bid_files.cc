/*
 * Makes the DOCX and PDF inputs for tests that compare bids. TenderPrices and BidPrices turn the
 * same goods into table rows, which a caller puts in a Content for WriteContentDocx to lay out in
 * Word or WPS style. ConvertWithLibreOffice then prints or re-saves the stored files, and
 * SetPrintTime comes after it, since it rewrites the dates of a finished PDF. Both of these report
 * failure through their result.
 */
#include "testing/bid_files.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "service/convert/html_converter.h"
#include "testing/docx_builder.h"

namespace veltrane::testing {

// One width for each PriceHeader column, in the same order, 8800 in all; a column added there
// needs a width here and a cell in both row builders.
const std::vector<int> kPriceWidths = {600, 1500, 1900, 600, 800, 1100, 1100, 1200};

namespace {

Rows PriceHeader() {
  return {{"序号", "货物名称", "规格型号", "单位", "数量", "单价（元）", "合价（元）", "备注"}};
}

}  // namespace

Rows TenderPrices(std::span<const Good> goods) {
  Rows rows = PriceHeader();
  int n = 0;
  for (const Good& g : goods) {
    rows.push_back({std::to_string(++n), g.name, g.model, g.unit, std::to_string(g.quantity), "", "", ""});
  }
  return rows;
}

Rows BidPrices(std::span<const Good> goods, BidGenerator& prices, const std::function<std::string()>& remark) {
  Rows rows = PriceHeader();
  int n = 0;
  for (const Good& g : goods) {
    // Multiplies before dividing, so whole yuan are cut off only once: an estimate of 99 at 85 %
    // gives 8415 / 100 = 84. The products must fit an int.
    const int price = g.price * (85 + prices.Below(30)) / 100;
    // The price is drawn before remark() runs, so a remark drawing from the same generator
    // alternates with the prices in a fixed order.
    rows.push_back({std::to_string(++n), g.name, g.model, g.unit, std::to_string(g.quantity), std::to_string(price),
                    std::to_string(price * g.quantity), remark()});
  }
  return rows;
}

std::string BidParagraph(const std::string& text, bool wps) {
  if (wps) return PlainParagraph(text);
  return "<w:p w:rsidR=\"00B7D21E\" w:rsidRDefault=\"00B7D21E\"><w:pPr><w:jc "
         "w:val=\"both\"/></w:pPr>"
         "<w:r><w:t xml:space=\"preserve\">" +
         XmlEscaped(text) + "</w:t></w:r></w:p>";
}

void WriteContentDocx(const std::string& path, const Content& c, bool wps, bool table) {
  DocxPackage parts;
  // Pictures count from 1: with a logo and three pictures, the logo takes 1 and the later loop
  // places 2 and 3. A logo needs at least one picture.
  std::size_t next = 1;
  if (c.logo_first) parts.body += InlinePicture(next++, 240, 160);
  for (const auto& p : c.head) parts.body += BidParagraph(p, wps);
  for (; next <= c.pictures.size(); ++next) parts.body += InlinePicture(next, 240, 160);
  parts.body += table ? BidParagraph("分项报价明细表", wps) + WordTable(c.prices, c.price_widths, wps)
                      : BidParagraph("分项报价明细表见附件。", wps);
  for (const auto& p : c.tail) parts.body += BidParagraph(p, wps);
  parts.media = c.pictures;
  parts.header = c.header;
  parts.app = "<Template>" + XmlEscaped(c.template_name) + "</Template><Application>" +
              (wps ? "WPS Office_12.1.0.16120" : "Microsoft Office Word") +
              "</Application><AppVersion>" + (wps ? "12.0000" : "16.0000") +
              "</AppVersion><Company>" + XmlEscaped(c.company) + "</Company>";
  parts.creator = c.author;
  parts.core = "<cp:lastModifiedBy>" + XmlEscaped(c.modified_by) +
               "</cp:lastModifiedBy><dcterms:created xsi:type=\"dcterms:W3CDTF\">" + c.created +
               "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + c.modified +
               "</dcterms:modified>";
  WriteDocxPackage(path, parts);
}

bool SetPrintTime(const std::string& path, const std::string& created) {
  // "2025-03-04T05:06:07Z" becomes "D:20250304050607Z". Fields are cut by position and the zone is
  // always Z, so the time must be UTC; under 17 characters, substr throws outside the try.
  const std::string stamp = "D:" + created.substr(0, 4) + created.substr(5, 2) +
                            created.substr(8, 2) + created.substr(11, 2) + created.substr(14, 2) +
                            created.substr(17, 2) + "Z";
  try {
    QPDF pdf;
    pdf.processFile(path.c_str());
    QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
    if (!info.isDictionary()) return false;
    info.replaceKey("/CreationDate", QPDFObjectHandle::newString(stamp));
    info.replaceKey("/ModDate", QPDFObjectHandle::newString(stamp));
    // QPDF still reads from the source while writing, so the result goes to a sibling file that
    // then replaces it.
    const std::string out = path + ".dated";
    QPDFWriter w(pdf, out.c_str());
    w.write();
    std::filesystem::rename(out, path);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool ConvertWithLibreOffice(const std::string& dir, const std::vector<std::string>& names,
                            const std::string& format, const std::string& outdir) {
  if (names.empty()) return true;
  const std::string office = service::detectLibreOfficePath();
  if (office.empty()) return false;
  const std::string ext = format.substr(0, format.find(':'));  // "docx:\"MS Word 2007 XML\"" names a filter
  // Judges by file name alone: an output left from an earlier run counts as converted.
  const auto missing = [&] {
    std::vector<std::string> out;
    for (const auto& n : names) {
      if (!std::filesystem::exists(outdir + "/" + std::filesystem::path(n).stem().string() + "." + ext))
        out.push_back(n);
    }
    return out;
  };
  const auto convert = [&](const std::vector<std::string>& files, std::size_t processes) {
    std::string cmd = "cd '" + dir + "' && (";
    for (std::size_t p = 0; p < processes && p < files.size(); ++p) {
      cmd += "'" + office + "' -env:UserInstallation=file://" + dir + "/profile" + std::to_string(p) +
             " --headless --convert-to " + format + " --outdir '" + outdir + "'";
      // Deals files out in turn: seven among three processes go 0, 3, 6, then 1, 4, then 2, 5.
      for (std::size_t k = p; k < files.size(); k += processes) cmd += " '" + files[k] + "'";
      cmd += " >/dev/null 2>&1 & ";
    }
    // Without the wait, the shell would return before the background conversions finish.
    cmd += "wait)";
    (void)std::system(cmd.c_str());
  };
  convert(names, 3);
  // The first start on a new machine (fonts and profiles being set up, beside a parallel test
  // run) sometimes ends without writing: what is missing is converted once more, alone.
  if (auto left = missing(); !left.empty()) convert(left, 1);
  return missing().empty();
}

}  // namespace veltrane::testing
