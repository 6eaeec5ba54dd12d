// Which reader reads which kind of file: the one table both the single-file import and the
// archive import go by, so a new kind is added in one row.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "parser/file_type.h"
#include "parser/parser.h"

namespace veltrane::parser {

// The kind whose reader reads files of `kind`: the kind itself, or for a legacy kind the modern
// kind it is converted to first ("docx" for "doc", "xlsx" for "xls"). Nothing for the kinds no
// reader reads (archives, unknown).
std::optional<FileType> ReaderKind(FileType kind);

// True for the kinds that are read only after conversion to their modern kind.
bool IsLegacyKind(FileType kind);

// The kinds that have a reader of their own.
std::vector<FileType> ReaderKinds();

// A new reader for one of ReaderKinds() with `options`, stamping its documents by `clock`,
// and, where the reader reports progress (DOCX), `progress`; the XLSX reader keeps its own
// options (properties only). Null for any other kind.
std::unique_ptr<Parser> NewReader(FileType kind, ParseOptions options, common::Clock& clock,
                                  ParseProgressCallback progress = {});

}  // namespace veltrane::parser
