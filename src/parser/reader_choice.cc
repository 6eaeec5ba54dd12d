/*
 * Decides which reader serves a file kind by looking it up in one constant table. The lookups for
 * a single kind go through RowOf and treat a kind without a row as unreadable. A legacy kind has a
 * row but no factory, so its file has to be converted and the reader requested for the kind that
 * ReaderKind names.
 */
#include "parser/reader_choice.h"

#include <utility>

#include "parser/docx_parser.h"
#include "parser/pdf/pdf_parser.h"
#include "parser/txt_parser.h"
#include "parser/xlsx_parser.h"

namespace veltrane::parser {
namespace {

using MakeReader = std::unique_ptr<Parser> (*)(ParseOptions, common::Clock&, ParseProgressCallback);

// The callback goes in through a setter after construction, hence the typed local before the
// conversion to the base pointer.
std::unique_ptr<Parser> MakeDocx(ParseOptions options, common::Clock& clock, ParseProgressCallback progress) {
  auto reader = std::make_unique<DocxParser>(options, clock);
  reader->SetProgressCallback(std::move(progress));
  return reader;
}
// The unnamed callback is there so that the signature fits MakeReader.
std::unique_ptr<Parser> MakePdf(ParseOptions options, common::Clock& clock, ParseProgressCallback) {
  return std::make_unique<PDFParser>(options, clock);
}
std::unique_ptr<Parser> MakeTxt(ParseOptions options, common::Clock& clock, ParseProgressCallback) {
  return std::make_unique<TxtParser>(options, clock);
}
std::unique_ptr<Parser> MakeXlsx(ParseOptions, common::Clock& clock, ParseProgressCallback) {
  return std::make_unique<XLSXParser>(clock);
}

struct ReaderRow {
  FileType kind;
  FileType readAs;  // the kind whose reader reads it; another kind means conversion first
  MakeReader make;  // only on the rows that read their own kind
};

// `make` is null exactly where readAs differs from kind: kFileTypeDoc points to kFileTypeDocx and
// has no factory. IsLegacyKind reads the first fact and ReaderKinds the second, so a new row must
// keep them in agreement.
constexpr ReaderRow kReaders[] = {
    {kFileTypeDocx, kFileTypeDocx, MakeDocx}, {kFileTypeDoc, kFileTypeDocx, nullptr},
    {kFileTypePdf, kFileTypePdf, MakePdf},    {kFileTypeXlsx, kFileTypeXlsx, MakeXlsx},
    {kFileTypeXls, kFileTypeXlsx, nullptr},   {kFileTypeTxt, kFileTypeTxt, MakeTxt},
};

// The pointer refers to the constant table and stays valid; null means the kind has no row.
const ReaderRow* RowOf(FileType kind) {
  for (const ReaderRow& row : kReaders) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

}  // namespace

std::optional<FileType> ReaderKind(FileType kind) {
  const ReaderRow* row = RowOf(kind);
  if (row == nullptr) return std::nullopt;
  return row->readAs;
}

bool IsLegacyKind(FileType kind) {
  const ReaderRow* row = RowOf(kind);
  return row != nullptr && row->readAs != kind;
}

// The order is that of the table: docx, pdf, xlsx, txt.
std::vector<FileType> ReaderKinds() {
  std::vector<FileType> kinds;
  for (const ReaderRow& row : kReaders) {
    if (row.make != nullptr) kinds.push_back(row.kind);
  }
  return kinds;
}

std::unique_ptr<Parser> NewReader(FileType kind, ParseOptions options, common::Clock& clock,
                                  ParseProgressCallback progress) {
  const ReaderRow* row = RowOf(kind);
  // Null covers both an unlisted kind and a legacy one, which would otherwise call a null
  // function.
  if (row == nullptr || row->make == nullptr) return nullptr;
  return row->make(options, clock, std::move(progress));
}

}  // namespace veltrane::parser
