// Recognising the compound file (OLE2) that Office writes for a DOCX or XLSX with an open
// password: the real package is encrypted inside it, so it is no ZIP and not a damaged one.
#pragma once

#include <string>

namespace veltrane::parser {

// True when the file is a compound file whose directory holds the streams "EncryptionInfo" and
// "EncryptedPackage". Only the header and the directory sectors are read.
bool IsEncryptedOfficePackage(const std::string& path);

}  // namespace veltrane::parser
