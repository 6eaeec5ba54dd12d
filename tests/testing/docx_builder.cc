/*
 * Makes the Office files the tests read, in three ways: functions that return package parts,
 * functions that write a whole DOCX to disk through libzip, and helpers that return fragments of
 * body XML. Fragments from PlainParagraph, InlinePicture and WordTable can be joined into the body
 * given to WriteDocxPackage, which declares the prefixes they rely on. Picture numbers link the
 * two sides: InlinePicture(n) refers to the n-th media item, counted from 1. The disk writers
 * abort the process when the archive cannot be opened or closed.
 */
#include "testing/docx_builder.h"

#include <stdlib.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/utf8.h"

namespace veltrane::testing {

// `body` goes in as raw XML and must be well formed. Only the w prefix is declared, so markup that
// uses r: or wp:, such as InlinePicture's, does not fit here.
std::string DocumentXml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<w:document "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         body + "</w:body></w:document>";
}

// A bare package: content types, package relationships, the document and an empty relationship
// list for it. No default type is given for the xml extension, so document.xml is typed by its
// override alone; an added XML part would need an entry of its own.
Entries MinimalDocx(const std::string& body) {
  return {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
       "Extension=\"rels\" "
       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Override "
       "PartName=\"/word/document.xml\" "
       "ContentType=\"application/"
       "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
       "Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
       "officeDocument\" "
       "Target=\"word/document.xml\"/></Relationships>"},
      {"word/document.xml", DocumentXml(body)},
      {"word/_rels/document.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"></Relationships>"},
  };
}

// The text is inserted unescaped, so markup characters must come already as entities;
// PlainParagraph does the escaping itself. The empty w:pPr matters to the DOCX reader, which ends
// a line at a property block.
std::string Para(const std::string& text) {
  return "<w:p><w:pPr/><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// A document with one header and one footer. The section properties close the body and name rIdH
// and rIdF; the document's relationships map these ids to header1.xml and footer1.xml, so an id
// changed in one place has to change in the other. `body` and `header` are inserted as raw XML.
Entries DocxWithRunningText(const std::string& body, const std::string& header) {
  const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const std::string ct = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
  // A page number as a complex field: begin, instruction, separator, cached result, end. A reader
  // that takes the w:t texts without computing fields gets the cached 1, so the footer reads 第 1 页
  // to it.
  const std::string field = "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>"
                            "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>1</w:t></w:r>"
                            "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
  return {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
       "content-types\"><Default Extension=\"rels\" ContentType=\"application/"
       "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/word/document.xml\" ContentType=\"" + ct + "document.main+xml\"/>"
       "<Override PartName=\"/word/header1.xml\" ContentType=\"" + ct + "header+xml\"/>"
       "<Override PartName=\"/word/footer1.xml\" ContentType=\"" + ct + "footer+xml\"/></Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
       "2006/relationships\"><Relationship Id=\"rId1\" Type=\"" + rel + "officeDocument\" "
       "Target=\"word/document.xml\"/></Relationships>"},
      {"word/document.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document " + w + "><w:body>" + body +
           "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdH\"/><w:footerReference w:type=\"default\" "
           "r:id=\"rIdF\"/><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" w:right=\"1800\" "
           "w:bottom=\"1440\" w:left=\"1800\" w:header=\"851\" w:footer=\"992\" w:gutter=\"0\"/></w:sectPr>"
           "</w:body></w:document>"},
      {"word/_rels/document.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
       "2006/relationships\"><Relationship Id=\"rIdH\" Type=\"" + rel + "header\" Target=\"header1.xml\"/>"
       "<Relationship Id=\"rIdF\" Type=\"" + rel + "footer\" Target=\"footer1.xml\"/></Relationships>"},
      {"word/header1.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:hdr " + w + "><w:p><w:pPr><w:jc "
                           "w:val=\"center\"/></w:pPr><w:r><w:t>" + header + "</w:t></w:r></w:p></w:hdr>"},
      {"word/footer1.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:ftr " + w + "><w:p><w:pPr><w:jc "
                           "w:val=\"center\"/></w:pPr><w:r><w:t xml:space=\"preserve\">第 </w:t></w:r>" + field +
                           "<w:r><w:t xml:space=\"preserve\"> 页</w:t></w:r></w:p></w:ftr>"},
  };
}

namespace {

// The line break sits in an ordinary literal, since \n inside a raw string would stay two
// characters. Users wrap this pointer in std::string first, because two C strings cannot be added
// with +.
constexpr const char* kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                              "\n";

// Shared by DocxParts and XlsxParts, so the same title, names and date can be looked for in either
// format.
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

// A DOCX with identifying data in several places: core, application and custom properties, a
// thumbnail, and revision ids. The ids agree between parts: 00A1B2C3 and 00D4E5F6 are listed in
// the settings and used in the document. The two image parts hold a few marker bytes, not
// decodable pictures, and they alone set the third field of ZipPart. word/media/ is an empty
// directory entry.
std::vector<ZipPart> DocxParts(bool absolute_thumbnail_target) {
  // Both spellings name one part, since a target in _rels/.rels resolves from the package root
  // with or without the leading slash. Code that compares targets as text sees two different
  // values.
  const std::string thumb_target = absolute_thumbnail_target ? "/docProps/thumbnail.jpeg" : "docProps/thumbnail.jpeg";
  // In the content types and in the package relationships, a line break and two spaces come before
  // the thumbnail's element, while the other elements follow each other without a gap. Removing
  // that element alone leaves the whitespace behind.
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

// Unlike DocxParts, this has no custom part or thumbnail, and the core part comes before the
// application part. The worksheet root has a w:rsidR attribute whose prefix is bound to urn:x, so
// it looks like a Word revision id but is not in Word's namespace. The label is an inline string,
// so no shared string table is needed.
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

// Writes one paragraph per line, then the pictures. `lines` are inserted as raw XML. Unlike
// PlainParagraph's, these paragraphs have no property block, which matters to a reader that ends
// lines there.
void WriteDocx(const std::string& path, const std::vector<std::string>& lines,
               const std::vector<std::string>& pictures) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (const auto& line : lines) xml += "<w:p w:rsidR=\"00A1B2C3\"><w:r><w:t>" + line + "</w:t></w:r></w:p>";
  xml += "</w:body></w:document>";
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  int err = 0;
  // ZIP_TRUNCATE drops the content of an archive already at this path; without it, entries of an
  // earlier run would remain beside the new ones.
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) std::abort();
  AddZipEntry(za, "[Content_Types].xml",
              "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
              "Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Default Extension=\"png\" "
              "ContentType=\"image/png\"/><Override PartName=\"/word/document.xml\" ContentType=\"application/"
              "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>");
  AddZipEntry(za, "_rels/.rels",
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
              "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
              "officeDocument\" Target=\"word/document.xml\"/></Relationships>");
  AddZipEntry(za, "word/document.xml", xml);
  // The list is empty, so the pictures added next lie in the package but nothing in the document
  // refers to them.
  AddZipEntry(za, "word/_rels/document.xml.rels",
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>");
  for (std::size_t i = 0; i < pictures.size(); ++i)
    AddZipEntry(za, "word/media/image" + std::to_string(i + 1) + ".png", pictures[i]);
  // libzip does its writing in zip_close, so a failure to produce the file shows up here.
  if (zip_close(za) != 0) std::abort();
}

// Works on bytes: the three characters are ASCII, and the bytes of a multi-byte UTF-8 character
// all lie above 0x7F, so Chinese text passes unchanged. The output is not read again, so the
// ampersand of a new entity is not escaped a second time. Quotes are left alone, which suits
// element text.
std::string XmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// One paragraph of one run with the property block word processors write: the DOCX reader
// ends a line there, and a paragraph without one would continue the line before it.
std::string PlainParagraph(std::string_view text) {
  return "<w:p><w:pPr><w:jc w:val=\"both\"/></w:pPr><w:r><w:t xml:space=\"preserve\">" + XmlEscaped(text) +
         "</w:t></w:r></w:p>";
}

// Optional parts come first, because they add to the override and relationship strings; the
// content types and relationship lists are written once these are complete. `app`, `core` and
// `body` are raw XML, while `creator` and `header` are escaped here. The target directory must
// exist already, as this function, unlike WriteDocx, does not create it.
void WriteDocxPackage(const std::string& path, const DocxPackage& parts) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) std::abort();
  std::string overrides =
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>";
  std::string relationships =
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"word/document.xml\"/>";
  int next_id = 2;
  // A package-level part: its entry, its content type and its relationship from the package.
  auto add_part = [&](const std::string& name, const std::string& content_type, const std::string& relationship,
                      const std::string& xml) {
    overrides += "<Override PartName=\"/" + name + "\" ContentType=\"" + content_type + "\"/>";
    // Ids follow the parts present: with both property parts the application part gets rId2 and
    // the core part rId3; with only a creator the core part gets rId2.
    relationships += "<Relationship Id=\"rId" + std::to_string(next_id++) + "\" Type=\"" + relationship +
                     "\" Target=\"" + name + "\"/>";
    AddZipEntry(za, name, xml);
  };
  if (!parts.app.empty()) {
    add_part("docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml",
             "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties",
             "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">" +
                 parts.app + "</Properties>");
  }
  // The creator decides whether this part exists: with an empty creator, `parts.core` is ignored
  // too. The dcterms and xsi prefixes are not used here, but a fragment in `core` may use them.
  if (!parts.creator.empty()) {
    add_part("docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml",
             "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
             "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
             "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
             "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:creator>" +
                 XmlEscaped(parts.creator) + "</dc:creator>" + parts.core + "</cp:coreProperties>");
  }
  std::string running_relationships, section_references;
  // One switch for two parts: a header brings the page-number footer with it, and there is no
  // footer on its own.
  if (!parts.header.empty()) {
    const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    const std::string ct = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
    // Appended by hand, not through add_part, because that would relate the parts to the package;
    // header and footer are related to the document.
    overrides += "<Override PartName=\"/word/header1.xml\" ContentType=\"" + ct + "header+xml\"/>"
                 "<Override PartName=\"/word/footer1.xml\" ContentType=\"" + ct + "footer+xml\"/>";
    // These ids must equal the ones in the section references below, and the targets are relative
    // to word/.
    running_relationships = "<Relationship Id=\"rIdH\" Type=\"" + rel + "header\" Target=\"header1.xml\"/>"
                            "<Relationship Id=\"rIdF\" Type=\"" + rel + "footer\" Target=\"footer1.xml\"/>";
    section_references = "<w:headerReference w:type=\"default\" r:id=\"rIdH\"/>"
                         "<w:footerReference w:type=\"default\" r:id=\"rIdF\"/>";
    AddZipEntry(za, "word/header1.xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:hdr " + w +
                    "><w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:t>" + XmlEscaped(parts.header) +
                    "</w:t></w:r></w:p></w:hdr>");
    AddZipEntry(za, "word/footer1.xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:ftr " + w +
                    "><w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:t xml:space=\"preserve\">第 </w:t></w:r>"
                    "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>"
                    "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>1</w:t></w:r>"
                    "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r><w:r><w:t xml:space=\"preserve\"> 页</w:t></w:r>"
                    "</w:p></w:ftr>");
  }
  // The overrides have to be final here; a part added after this line would be typed only as
  // generic XML.
  AddZipEntry(za, "[Content_Types].xml",
              "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
              "<Default Extension=\"png\" ContentType=\"image/png\"/>" +
                  overrides + "</Types>");
  AddZipEntry(za, "_rels/.rels",
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                  relationships + "</Relationships>");
  // w, r and wp are declared on the root for the fragments in `body`; InlinePicture brings its own
  // a and pic. The section properties come last in the body, where the format puts those of the
  // final section, so `body` must not end with its own.
  AddZipEntry(za, "word/document.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document "
              "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
              "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
              "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\"><w:body>" +
                  parts.body +
                  "<w:sectPr>" + section_references + "<w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>");
  // Media item i gets number i + 1 in its id, its target and, further down, its entry name: the
  // first is rIdImg1 with media/image1.png. The Img in the ids keeps them apart from rIdH and rIdF
  // in the same list.
  std::string media_relationships;
  for (std::size_t i = 0; i < parts.media.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    media_relationships += "<Relationship Id=\"rIdImg" + n +
                           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                           "Target=\"media/image" + n + ".png\"/>";
  }
  AddZipEntry(za, "word/_rels/document.xml.rels",
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                  media_relationships + running_relationships + "</Relationships>");
  for (std::size_t i = 0; i < parts.media.size(); ++i)
    AddZipEntry(za, "word/media/image" + std::to_string(i + 1) + ".png", parts.media[i]);
  if (zip_close(za) != 0) std::abort();
}

// A centred paragraph holding one picture. `n` becomes the reference rIdImg followed by the
// number, so it has to lie between 1 and the count of media items given to WriteDocxPackage. It is
// also the drawing's id, so showing one picture twice repeats that id.
std::string InlinePicture(std::size_t n, int width, int height) {
  // An inch has 914,400 EMU; at 96 pixels per inch that is 9,525 for a pixel.
  constexpr long kEmuPerPixel = 9525;
  const std::string id = std::to_string(n);
  // A picture of 160 by 120 pixels becomes 1,524,000 by 1,143,000. The same pair goes into
  // wp:extent and a:ext, so frame and picture agree in size.
  const std::string cx = std::to_string(width * kEmuPerPixel), cy = std::to_string(height * kEmuPerPixel);
  return "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" "
         "distL=\"0\" distR=\"0\"><wp:extent cx=\"" + cx + "\" cy=\"" + cy + "\"/><wp:docPr id=\"" + id +
         "\" name=\"图片 " + id + "\"/><a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
         "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
         "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:nvPicPr>"
         "<pic:cNvPr id=\"" + id + "\" name=\"image" + id + ".png\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill>"
         "<a:blip r:embed=\"rIdImg" + id + "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr>"
         "<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" + cx + "\" cy=\"" + cy + "\"/></a:xfrm>"
         "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>"
         "</wp:inline></w:drawing></w:r></w:p>";
}

// Builds a bordered table row by row. `wps` picks between two styles of markup: with it, rows and
// paragraphs carry no revision ids and cells get a vertical alignment; without it, the reverse.
// Texts and widths do not depend on it.
std::string WordTable(const std::vector<std::vector<std::string>>& rows, const std::vector<int>& widths, bool wps) {
  std::string xml = "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblBorders>";
  for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
    xml += std::string("<w:") + side + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>";
  }
  xml += "</w:tblBorders><w:tblLook w:val=\"04A0\"/></w:tblPr><w:tblGrid>";
  for (int w : widths) xml += "<w:gridCol w:w=\"" + std::to_string(w) + "\"/>";
  xml += "</w:tblGrid>";
  for (const auto& row : rows) {
    xml += wps ? "<w:tr>" : "<w:tr w:rsidR=\"00A1B2C3\" w:rsidTr=\"00A1B2C3\">";
    for (std::size_t i = 0; i < row.size(); ++i) {
      // A row may have more cells than there are widths; the extra ones get 1200, which is 60
      // points, as dxa counts twentieths of a point. With two widths, the third cell is the first
      // to fall back.
      const std::string width = std::to_string(i < widths.size() ? widths[i] : 1200);
      xml += "<w:tc><w:tcPr><w:tcW w:w=\"" + width + "\" w:type=\"dxa\"/>" +
             (wps ? "<w:vAlign w:val=\"top\"/>" : "") + "</w:tcPr>";
      xml += wps ? "<w:p>" : "<w:p w:rsidR=\"00A1B2C3\" w:rsidRDefault=\"00D4E5F6\">";
      xml += "<w:pPr><w:jc w:val=\"center\"/></w:pPr>";
      // An empty cell gets no run but keeps its paragraph, which a Word cell must contain.
      if (!row[i].empty()) xml += "<w:r><w:t xml:space=\"preserve\">" + XmlEscaped(row[i]) + "</w:t></w:r>";
      xml += "</w:p></w:tc>";
    }
    xml += "</w:tr>";
  }
  return xml + "</w:tbl>";
}

namespace {

// Accepts plain digits with at most one dot inside: 42 and 3.5 pass, while .5, -5, 1,000 and 1e3
// do not and are stored as text. The limit of 15 characters stays within the 15 significant digits
// a spreadsheet number holds, so a 16-digit account number remains text. Leading zeros pass, so
// 007 counts as a number.
bool ReadsAsNumber(const std::string& s) {
  if (s.empty() || s.size() > 15) return false;
  bool dot = false;
  for (char c : s) {
    if (c == '.' && !dot) {
      dot = true;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return s.front() != '.' && s.back() != '.';
}

// Both indexes count from 0: column 1, row 2 gives B3. The column is a single letter, so `col`
// must stay below 26.
std::string CellName(std::size_t col, std::size_t row) {
  return std::string(1, static_cast<char>('A' + col)) + std::to_string(row + 1);
}

}  // namespace

// Goes over the cells once, writing the sheet data and collecting the texts, then builds the
// shared string table from that list. Numbers are written into the cell itself; texts leave only
// their index there. A row without cells still gives a row element.
Entries XlsxWorkbook(const std::string& sheet, const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> strings;
  std::string data;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    data += "<row r=\"" + std::to_string(r + 1) + "\">";
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const std::string& v = rows[r][c];
      // Leaving a cell out does not shift the others, because each carries its own name: in a
      // first row of a, empty, b the last is still C1.
      if (v.empty()) continue;
      if (ReadsAsNumber(v)) {
        data += "<c r=\"" + CellName(c, r) + "\"><v>" + v + "</v></c>";
      } else {
        // The index is the table's size before the push, so the first text is 0; the push has to
        // come after this line.
        data += "<c r=\"" + CellName(c, r) + "\" t=\"s\"><v>" + std::to_string(strings.size()) + "</v></c>";
        strings.push_back(v);
      }
    }
    data += "</row>";
  }
  // Repeated texts are not merged: two equal cells make two table entries, so count and
  // uniqueCount are both the number of text cells.
  std::string sst = std::string(kDecl) + "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
                    std::to_string(strings.size()) + "\" uniqueCount=\"" + std::to_string(strings.size()) + "\">";
  for (const std::string& v : strings) sst += "<si><t>" + XmlEscaped(v) + "</t></si>";
  sst += "</sst>";
  const std::string ct = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  return {
      {"[Content_Types].xml",
       std::string(kDecl) + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                            "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                            "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" + ct + "sheet.main+xml\"/>"
                            "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" + ct + "worksheet+xml\"/>"
                            "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" + ct + "sharedStrings+xml\"/>"
                            "</Types>"},
      {"_rels/.rels",
       std::string(kDecl) + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                            "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
                            "</Relationships>"},
      {"xl/workbook.xml",
       std::string(kDecl) + "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
                            "<sheet name=\"" + XmlEscaped(sheet) + "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       std::string(kDecl) + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                            "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                            "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>"
                            "</Relationships>"},
      {"xl/sharedStrings.xml", sst},
      {"xl/worksheets/sheet1.xml",
       std::string(kDecl) + "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + data +
           "</sheetData></worksheet>"},
  };
}

// Distinct numbered words with one space between them: Words(3) gives w0 w1 w2, and zero or less
// gives an empty string.
std::string Words(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " w" : "w") + std::to_string(i);
  return s;
}

}  // namespace veltrane::testing
