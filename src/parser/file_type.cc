/*
 * Decides what kind of file a path holds by weighing its first eight bytes against its extension.
 * Detect runs the byte check first, then turns to the extension when the bytes fit several kinds,
 * fit none or could not be read. Both lookups use tables filled once in the constructor and only
 * read afterwards. A word table converts kinds to and from their stored text.
 */
#include "parser/file_type.h"

#include <iterator>

#include "common/ascii.h"
#include "common/file.h"
#include "parser/text_stats.h"

namespace veltrane::parser {

namespace {

// Indexed by the enumerators, in their order.
constexpr std::string_view kFileTypeTexts[] = {"unknown", "docx", "doc", "pdf", "xlsx",
                                               "xls",     "txt",  "zip", "rar"};

// The cause "EOF" when the first read of a file finds nothing.
common::Error EofError() { return common::Error("EOF"); }

}  // namespace

// The enumerator is the index, so a new kind needs its word at the same position in the table.
std::string_view FileTypeText(FileType type) {
  return kFileTypeTexts[static_cast<std::size_t>(type)];
}

std::optional<FileType> FileTypeFromText(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kFileTypeTexts); ++i) {
    if (kFileTypeTexts[i] == text) return static_cast<FileType>(i);
  }
  return std::nullopt;
}

// The order of the signatures matters: detectByMagic stops at the first match, so ZIP bytes come
// back as kFileTypeDocx, and Detect then asks the extension. Extension keys are lower case because
// the lookup lowers the name first.
Detector::Detector()
    : magicNumbers{
          {kFileTypeDocx, std::string("\x50\x4B\x03\x04", 4)},
          {kFileTypeDoc, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)},
          {kFileTypePdf, std::string("%PDF")},
          {kFileTypeXlsx, std::string("\x50\x4B\x03\x04", 4)},
          {kFileTypeZip, std::string("\x50\x4B\x03\x04", 4)},
          {kFileTypeRar, std::string("Rar!")},
      },
      extensions{
          {".docx", kFileTypeDocx}, {".doc", kFileTypeDoc}, {".pdf", kFileTypePdf},
          {".xlsx", kFileTypeXlsx}, {".xls", kFileTypeXls}, {".txt", kFileTypeTxt},
          {".zip", kFileTypeZip},   {".rar", kFileTypeRar},
      } {}

Detector NewDetector() { return Detector(); }

Detection Detector::Detect(const std::string& path) const {
  Detection magic = detectByMagic(path);
  if (magic.error) return {detectByExtension(path), magic.error};
  const FileType t = magic.type;
  // These bytes only name a container or nothing at all. For example, report.xlsx starts with the
  // ZIP bytes, is matched as DOCX, and becomes XLSX here through its extension.
  if (t == kFileTypeUnknown || t == kFileTypeZip || t == kFileTypeDocx || t == kFileTypeXlsx ||
      t == kFileTypeDoc) {
    return {detectByExtension(path), std::nullopt};
  }
  // Eight printable bytes are a weak sign: a file named as a DOCX, XLSX or PDF goes to that
  // reader, which reads it or says what is wrong, instead of being taken as the text it is not.
  if (t == kFileTypeTxt) {
    const FileType named = detectByExtension(path);
    if (named == kFileTypeDocx || named == kFileTypeXlsx || named == kFileTypePdf) {
      return {named, std::nullopt};
    }
  }
  // A PDF or RAR signature outranks the name, so a PDF called notes.txt is still a PDF.
  return magic;
}

Detection Detector::detectByMagic(const std::string& path) const {
  auto file = common::File::Open(path, common::File::kReadOnly);
  if (!file) return {kFileTypeUnknown, common::Error::Wrap("无法打开文件", file.error())};
  char head[8];
  auto read = file->Read(head, sizeof head);
  if (!read) return {kFileTypeUnknown, common::Error::Wrap("无法读取文件头", read.error())};
  const std::size_t n = *read;
  if (n == 0) return {kFileTypeUnknown, common::Error::Wrap("无法读取文件头", EofError())};
  // Too short for a signature, yet not an error: a three-byte a.txt gets its kind from the
  // extension.
  if (n < 4) return {kFileTypeUnknown, std::nullopt};
  std::string_view got(head, n);
  for (const auto& [kind, magic] : magicNumbers) {
    if (got.size() >= magic.size() && got.substr(0, magic.size()) == magic)
      return {kind, std::nullopt};
  }
  // Text is tried last because "%PDF" and "Rar!" are printable too.
  return {isTextFile(got) ? kFileTypeTxt : kFileTypeUnknown, std::nullopt};
}

// One byte from 0x80 up is enough to fail, so text opening with a non-ASCII character is left to
// the extension.
bool Detector::isTextFile(std::string_view head) {
  for (unsigned char c : head) {
    if (c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E)) continue;
    return false;
  }
  return true;
}

FileType Detector::detectByExtension(const std::string& path) const {
  const std::string ext = common::LowerAscii(extensionOf(path));
  auto it = extensions.find(ext);
  return it == extensions.end() ? kFileTypeUnknown : it->second;
}

// RAR is recognised by Detect but absent from the supported list, so it yields false here, as does
// unknown.
bool Detector::IsSupported(FileType kind) const {
  for (FileType k : GetSupportedFormats()) {
    if (k == kind) return true;
  }
  return false;
}

std::vector<FileType> Detector::GetSupportedFormats() const {
  return {kFileTypeDocx, kFileTypeDoc, kFileTypePdf, kFileTypeXlsx,
          kFileTypeXls,  kFileTypeTxt, kFileTypeZip};
}

std::vector<FileType> Detector::ListedFormats() {
  return {kFileTypeDocx, kFileTypeDoc, kFileTypePdf, kFileTypeTxt,
          kFileTypeXlsx, kFileTypeXls, kFileTypeZip};
}

std::vector<std::string> Detector::GetSupportedExtensions() const {
  return {".docx", ".doc", ".pdf", ".xlsx", ".xls", ".txt", ".zip"};
}

}  // namespace veltrane::parser
