// The smallest DOCX package the readers and LibreOffice take: the body the bench writes, its
// pictures under word/media, and optional extended and core properties.
#pragma once

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::bench {

struct DocxParts {
  std::string body;                // inside <w:body>, before the section properties
  std::vector<std::string> media;  // word/media/image<N>.png
  std::string app;                 // inside docProps/app.xml's <Properties>; "" for no part
  std::string creator;             // docProps/core.xml's author; "" for no part
};

inline std::string XmlEscaped(std::string_view text) {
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
inline std::string PlainParagraph(std::string_view text) {
  return "<w:p><w:pPr><w:jc w:val=\"both\"/></w:pPr><w:r><w:t xml:space=\"preserve\">" + XmlEscaped(text) +
         "</w:t></w:r></w:p>";
}

inline void AddZipEntry(zip_t* za, const std::string& name, const std::string& data) {
  void* copy = std::malloc(data.size() + 1);
  std::memcpy(copy, data.data(), data.size());
  zip_source_t* src = zip_source_buffer(za, copy, data.size(), 1);
  if (zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) std::abort();
}

// Aborts on failure: a bench without its input measures nothing.
inline void WriteDocx(const std::string& path, const DocxParts& parts) {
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
  if (!parts.creator.empty()) {
    add_part("docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml",
             "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
             "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
             "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:creator>" +
                 XmlEscaped(parts.creator) + "</dc:creator></cp:coreProperties>");
  }
  AddZipEntry(za, "[Content_Types].xml",
              "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
              "<Default Extension=\"png\" ContentType=\"image/png\"/>" +
                  overrides + "</Types>");
  AddZipEntry(za, "_rels/.rels",
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                  relationships + "</Relationships>");
  AddZipEntry(za, "word/document.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document "
              "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                  parts.body +
                  "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>");
  AddZipEntry(za, "word/_rels/document.xml.rels",
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>");
  for (std::size_t i = 0; i < parts.media.size(); ++i)
    AddZipEntry(za, "word/media/image" + std::to_string(i + 1) + ".png", parts.media[i]);
  if (zip_close(za) != 0) std::abort();
}

}  // namespace veltrane::bench
