/*
 * Builds small DOCX and XLSX packages from lists of parts, writes them with libzip and reads them
 * back for comparison. Reading takes two routes: the central directory is parsed byte by byte, so
 * method, time and date appear as they stand in the file, while libzip unpacks the content. The
 * method patcher also works on raw bytes and changes no length, so the offsets stored in the
 * archive stay valid. A shell helper runs outside tools and hands back their output and exit
 * status.
 */
#include "strip_fixture.h"

#include <zip.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace veltrane::parser::testing {

// Adds the parts in vector order and replaces an archive already at the path. A duplicate name
// throws, because zip_file_add refuses an existing name unless it is told to overwrite.
void WriteZip(const std::string& path, const std::vector<ZipPart>& parts) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) throw std::runtime_error("zip_open failed");
  for (const ZipPart& p : parts) {
    // The final 0 leaves the buffer with the caller: libzip only borrows p.data and reads it in
    // zip_close. The parts must stay alive and unchanged until then, so the loop has to go by
    // reference; a copy made per turn would be gone too early.
    zip_source_t* src = zip_source_buffer(za, p.data.data(), p.data.size(), 0);
    const zip_int64_t idx = zip_file_add(za, p.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) throw std::runtime_error("zip_file_add failed");
    // The check above has ruled out a negative index, so the casts keep its value. The stamp set
    // below is 2023-06-15 10:30:00: the date word is 43 * 512 + 6 * 32 + 15 = 22223, the time word
    // 10 * 2048 + 30 * 32 = 21440.
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), p.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    // A fixed, non-zero stamp: copied entries must keep it.
    zip_file_set_dostime(za, static_cast<zip_uint64_t>(idx), (10 << 11) | (30 << 5), ((2023 - 1980) << 9) | (6 << 5) | 15,
                         0);
  }
  // Compression and writing happen here, while the calls above only queue the work, so an
  // unwritable target can show up as late as this.
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

namespace {

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads a little-endian word: the bytes 21 00 give 33. The casts are needed because a plain char
// may be signed, and a byte of 0x80 or more would then fill the upper bits with ones. The caller
// must keep at + 1 inside the string.
std::uint16_t U16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}
std::uint32_t U32(const std::string& s, std::size_t at) { return U16(s, at) | static_cast<std::uint32_t>(U16(s, at + 2)) << 16; }

}  // namespace

std::vector<ZipEntryInfo> ReadZip(const std::string& path) {
  const std::string raw = Slurp(path);
  std::vector<ZipEntryInfo> out;
  // The search runs from the back because a package stored inside this one carries an end record
  // of its own; the last one belongs to the outer archive. Without any end record the result is
  // empty, not an error.
  const std::size_t eocd = raw.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos) return out;
  std::size_t at = U32(raw, eocd + 16);
  const std::uint16_t count = U16(raw, eocd + 10);
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  // The count from the end record limits the walk, and the size test keeps the 46 fixed bytes of
  // each header inside the file when it is cut short.
  for (std::uint16_t i = 0; i < count && at + 46 <= raw.size(); ++i) {
    ZipEntryInfo e;
    e.method = U16(raw, at + 10);
    e.dos_time = U16(raw, at + 12);
    e.dos_date = U16(raw, at + 14);
    const std::uint16_t name_len = U16(raw, at + 28), extra_len = U16(raw, at + 30), comment_len = U16(raw, at + 32);
    e.name = raw.substr(at + 46, name_len);
    // The next header follows the three variable fields. For "docProps/app.xml", 16 bytes long,
    // with no extra field and no comment, the step is 46 + 16 = 62.
    at += 46u + name_len + extra_len + comment_len;
    if (za != nullptr) {
      // Content is looked up by name, so two entries of the same name would get the same data. An
      // entry libzip cannot open is still listed, with its header values and empty data.
      if (zip_file_t* f = zip_fopen(za, e.name.c_str(), 0)) {
        char buf[4096];
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0) e.data.append(buf, static_cast<std::size_t>(n));
        zip_fclose(f);
      }
    }
    out.push_back(std::move(e));
  }
  if (za != nullptr) zip_discard(za);
  return out;
}

std::vector<std::string> EntryNames(const std::vector<ZipEntryInfo>& entries) {
  std::vector<std::string> names;
  for (const ZipEntryInfo& e : entries) names.push_back(e.name);
  return names;
}

// The result points into the caller's vector: it is valid only while that vector lives and is not
// resized. Of several entries with the name the first one wins, and null means there is none.
const ZipEntryInfo* FindEntry(const std::vector<ZipEntryInfo>& entries, const std::string& name) {
  for (const ZipEntryInfo& e : entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

void PatchMethod(const std::string& path, const std::string& name, std::uint16_t method) {
  std::string raw = Slurp(path);
  // The offsets are relative to the signature, and they differ because a central header has two
  // more bytes before the method. The search resumes 4 bytes on, past the signature just seen, so
  // it always advances.
  auto patch = [&](const std::string& sig, std::size_t method_at, std::size_t name_len_at, std::size_t name_at) {
    for (std::size_t at = raw.find(sig); at != std::string::npos; at = raw.find(sig, at + 4)) {
      // The length test matters because the comparison alone accepts a longer name with the same
      // beginning: "word/media/" (11 bytes) would also match "word/media/image1.png" (21 bytes).
      if (raw.compare(at + name_at, name.size(), name) == 0 && U16(raw, at + name_len_at) == name.size()) {
        raw[at + method_at] = static_cast<char>(method & 0xFF);
        raw[at + method_at + 1] = static_cast<char>(method >> 8);
      }
    }
  };
  patch(std::string("PK\x03\x04", 4), 8, 26, 30);
  patch(std::string("PK\x01\x02", 4), 10, 28, 46);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << raw;
}

namespace {

// The line break needs an ordinary literal, since a raw string would keep the backslash and the n
// as text. Users wrap the pointer in std::string first, because + cannot join two character
// pointers.
constexpr const char* kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                              "\n";

std::string CoreXml() {
  return std::string(kDecl) +
         R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
         R"(<dc:title>Secret Bid</dc:title><dc:creator>Zhang San</dc:creator><cp:lastModifiedBy>Li Si</cp:lastModifiedBy>)"
         R"(<dcterms:created xsi:type="dcterms:W3CDTF">2024-01-02T03:04:05Z</dcterms:created></cp:coreProperties>)";
}

std::string AppXml() {
  return std::string(kDecl) +
         R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">)"
         R"(<Application>Bid Writer</Application><Company>Acme Bidding Co</Company><AppVersion>16.0000</AppVersion></Properties>)";
}

std::string CustomXml() {
  return std::string(kDecl) +
         R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/custom-properties" xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">)"
         R"(<property fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" pid="2" name="BidderCode"><vt:lpwstr>ACME-77</vt:lpwstr></property></Properties>)";
}

}  // namespace

// The rsid values in the main part are listed again in the settings part, so a full removal has to
// reach both. Whitespace stands before the thumbnail's override and relationship but between no
// other elements there, so a removal that leaves it behind can be seen. The thumbnail and the
// picture are stored, the other parts deflated.
std::vector<ZipPart> DocxParts(bool absolute_thumbnail_target) {
  // Targets in the package-level relationships resolve from the package root, so both spellings
  // name the same part.
  const std::string thumb_target = absolute_thumbnail_target ? "/docProps/thumbnail.jpeg" : "docProps/thumbnail.jpeg";
  return {
      {"[Content_Types].xml",
       std::string(kDecl) +
           R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
           R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
           R"(<Default Extension="xml" ContentType="application/xml"/>)"
           R"(<Default Extension="jpeg" ContentType="image/jpeg"/>)"
           R"(<Default Extension="png" ContentType="image/png"/>)"
           R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
           R"(<Override PartName="/word/settings.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"/>)"
           R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)"
           R"(<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>)"
           R"(<Override PartName="/docProps/custom.xml" ContentType="application/vnd.openxmlformats-officedocument.custom-properties+xml"/>)"
           "\n  "
           R"(<Override PartName="/docProps/thumbnail.jpeg" ContentType="image/jpeg"/>)"
           R"(</Types>)"},
      {"_rels/.rels",
       std::string(kDecl) +
           R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
           R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
           R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
           R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/>)"
           R"(<Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties" Target="docProps/custom.xml"/>)"
           "\n  "
           R"(<Relationship Id="rId5" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail" Target=")" +
           thumb_target + R"("/>)"
           R"(</Relationships>)"},
      // The application part comes before the core part on purpose: labels follow the input.
      {"docProps/app.xml", AppXml()},
      {"docProps/core.xml", CoreXml()},
      {"docProps/custom.xml", CustomXml()},
      {"docProps/thumbnail.jpeg", std::string("\xFF\xD8\xFF\xE0thumb\xFF\xD9"), true},
      {"word/document.xml",
       std::string(kDecl) +
           R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
           R"(<w:p w:rsidR="00A1B2C3" w:rsidRDefault="00A1B2C3"><w:r w:rsidRPr="00D4E5F6"><w:t>Bid text</w:t></w:r></w:p>)"
           R"(<w:sectPr w:rsidR="00A1B2C3"/></w:body></w:document>)"},
      {"word/settings.xml",
       std::string(kDecl) +
           R"(<w:settings xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:zoom w:percent="100"/>)"
           R"(<w:rsids><w:rsidRoot w:val="00A1B2C3"/><w:rsid w:val="00A1B2C3"/><w:rsid w:val="00D4E5F6"/></w:rsids></w:settings>)"},
      {"word/_rels/document.xml.rels",
       std::string(kDecl) +
           R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
           R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings" Target="settings.xml"/>)"
           R"(</Relationships>)"},
      {"word/media/", ""},
      {"word/media/image1.png", std::string("\x89PNG\r\n\x1a\nnot-really", 18), true},
  };
}

// Core comes before app here, the reverse of the DOCX list. The sheet carries a w:rsidR attribute
// bound to an unrelated namespace, which looks like a Word revision id but is none. Its text is
// inline, so no shared strings part is needed.
std::vector<ZipPart> XlsxParts() {
  return {
      {"[Content_Types].xml",
       std::string(kDecl) +
           R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
           R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
           R"(<Default Extension="xml" ContentType="application/xml"/>)"
           R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
           R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
           R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)"
           R"(<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>)"
           R"(</Types>)"},
      {"_rels/.rels",
       std::string(kDecl) +
           R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
           R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
           R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
           R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/>)"
           R"(</Relationships>)"},
      {"docProps/core.xml", CoreXml()},
      {"docProps/app.xml", AppXml()},
      {"xl/workbook.xml",
       std::string(kDecl) +
           R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
           R"(<sheets><sheet name="Prices" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       std::string(kDecl) +
           R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
           R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
           R"(</Relationships>)"},
      {"xl/worksheets/sheet1.xml",
       std::string(kDecl) +
           R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" w:rsidR="00A1B2C3" xmlns:w="urn:x">)"
           R"(<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>Total</t></is></c><c r="B1"><v>42</v></c></row></sheetData></worksheet>)"},
  };
}

// The text goes through the shell, so the caller must quote its arguments. The redirect is
// appended at the end and thus covers only the last command of a pipeline or list. If popen fails,
// `status` is left as it was.
std::string RunCommand(const std::string& command, int* status) {
  FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  // A command ended by a signal has no exit status and gives -1; one the shell cannot find gives
  // 127.
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

bool HaveCommand(const std::string& name) {
  // Starts as a failure, because RunCommand leaves it untouched when no shell can be started.
  int status = -1;
  RunCommand("command -v " + name, &status);
  return status == 0;
}

}  // namespace veltrane::parser::testing
