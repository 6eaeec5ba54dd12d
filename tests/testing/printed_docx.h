// One bid in two formats: a DOCX as Word stores it (running header and page-number footer,
// Chinese prose with Latin words and figures set off by blanks as people type them, long
// paragraphs that wrap, a price table) and its PDF print by LibreOffice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "document/model.h"

namespace veltrane::testing {

struct PrintedDocx {
  std::string docx;
  std::string pdf;
};

// Writes bid<seed>.docx into `dir` and prints it to PDF there. Nothing when LibreOffice is
// missing or fails.
std::optional<PrintedDocx> WritePrintedDocx(const std::string& dir, std::uint64_t seed);

// The file read by the reader its name asks for (DOCX, PDF or TXT), without pictures.
std::optional<document::Document> ReadForComparison(const std::string& path);

// The text similarity the default text engine gives two documents.
double TextSimilarity(const document::Document& left, const document::Document& right);

}  // namespace veltrane::testing
