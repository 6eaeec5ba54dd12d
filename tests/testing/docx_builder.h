// DOCX packages built by the tests themselves: the main part, the smallest package around a
// body, running text, a package with properties of every kind, a plain XLSX, and the line
// documents the import tests read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/zip_builder.h"

namespace veltrane::testing {

// A main part with the given body XML (no white space between tags, as writers store it).
std::string DocumentXml(const std::string& body);
// The parts a DOCX needs: content types, package and main-part relationships, the main part.
Entries MinimalDocx(const std::string& body);
// A paragraph with a property block and one run, as writers store it.
std::string Para(const std::string& text);

// MinimalDocx with an A4 page, a running header of `header` and a footer "第 N 页" whose N is
// the PAGE field, as Word stores them.
Entries DocxWithRunningText(const std::string& body, const std::string& header);

// A DOCX with core, app and custom properties, rsids, a thumbnail and a picture. The thumbnail
// relationship targets "docProps/thumbnail.jpeg", or "/docProps/thumbnail.jpeg" when
// `absolute_thumbnail_target` is set.
std::vector<ZipPart> DocxParts(bool absolute_thumbnail_target = false);
// A one-sheet XLSX with core and app properties.
std::vector<ZipPart> XlsxParts();

// A minimal DOCX package: one paragraph per line, the pictures as word/media/imageN.png.
void WriteDocx(const std::string& path, const std::vector<std::string>& lines,
               const std::vector<std::string>& pictures = {});

// The smallest DOCX package the readers and LibreOffice take: a body, its pictures under
// word/media, and optional extended and core properties.
struct DocxPackage {
  std::string body;                // inside <w:body>, before the section properties
  std::vector<std::string> media;  // word/media/image<N>.png
  std::string app;                 // inside docProps/app.xml's <Properties>; "" for no part
  std::string creator;             // docProps/core.xml's author; "" for no part
  std::string core = {};           // more of core.xml's properties, e.g. <cp:lastModifiedBy>
  // A running header of this text and a footer "第 N 页" (N the PAGE field) on an A4 page, as
  // Word stores them; "" for neither.
  std::string header = {};
};

// A paragraph that shows picture `n` (1-based, word/media/image<n>.png of the package) inline
// at the given size in pixels, as Word anchors a pasted picture.
std::string InlinePicture(std::size_t n, int width, int height);

std::string XmlEscaped(std::string_view text);

// "w0 w1 ... w(n-1)": n Latin words, no Chinese.
std::string Words(int n);

// One paragraph of one run with the property block word processors write: the DOCX reader
// ends a line there, and a paragraph without one would continue the line before it.
std::string PlainParagraph(std::string_view text);

// Aborts on failure: a bench or test without its input measures nothing.
void WriteDocxPackage(const std::string& path, const DocxPackage& parts);

// A table of the given rows with a border on every cell, as Word writes it (revision ids,
// property blocks, centred cells) or, with `wps`, as WPS does (no revision ids, a vertical
// alignment in each cell's properties). `widths` in twentieths of a point, one per column.
std::string WordTable(const std::vector<std::vector<std::string>>& rows, const std::vector<int>& widths,
                      bool wps = false);

// A workbook of one sheet as a spreadsheet writer stores it: texts in the shared-string table,
// cells that read as numbers stored as numbers.
Entries XlsxWorkbook(const std::string& sheet, const std::vector<std::vector<std::string>>& rows);

}  // namespace veltrane::testing
