/*
 * Builds scratch folders, plain files and small DOCX packages on disk for tests. The XML helpers
 * only join strings: a body goes into a main part, which is listed with its content types and
 * relationships as name and data pairs, and WriteZip turns such a list into an archive at the
 * given path. A folder, file or archive that cannot be opened throws std::runtime_error.
 * WithoutSpace stands apart and prepares text for comparison.
 */
#include "test_util.h"

#include <stdlib.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/utf8.h"

namespace veltrane::parser::testing {

TempDir::TempDir() {
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/parser_test_XXXXXX";
  // mkdtemp replaces the six X characters in place, so tmpl must be writable and holds the real
  // folder name only after this call.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A folder whose owner rights a test took away could not be emptied, so they are added back
  // first, on the top folder only. Errors go to ec because an exception leaving a destructor would
  // end the program.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void WriteBytes(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

void WriteZip(const std::string& path, const Entries& entries) {
  int err = 0;
  // ZIP_TRUNCATE drops the entries of an archive already at this path, so the result holds just
  // the given ones.
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& [name, data] : entries) {
    // The data of a folder entry is ignored.
    if (name.ends_with("/")) {
      zip_dir_add(za, name.c_str(), ZIP_FL_ENC_RAW);
      continue;
    }
    // libzip copies nothing until zip_close, so the source must own its bytes.
    void* copy = std::malloc(data.empty() ? 1 : data.size());
    std::memcpy(copy, data.data(), data.size());
    // The last argument hands the buffer to the source, which releases it with free(), hence
    // malloc above. An empty entry has a one-byte buffer, as malloc(0) may return null, but its
    // length stays 0.
    zip_source_t* src = zip_source_buffer(za, copy, data.size(), 1);
    // A name that is already in the archive makes the add fail. The source passes to the archive
    // only on success, so on failure it is freed here, and copy with it.
    if (zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_RAW) < 0) {
      zip_source_free(src);
      zip_discard(za);
      throw std::runtime_error("zip_file_add failed for " + name);
    }
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

// The body is inserted as it is and must be well-formed XML. Only the w prefix is declared, so a
// body that uses r: needs its own declaration.
std::string DocumentXml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<w:document "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         body + "</w:body></w:document>";
}

// A reader can walk from _rels/.rels to word/document.xml; the main part's own relationship list
// is present but empty.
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

// The text is not escaped: pass "a &amp; b" to get "a & b".
std::string Para(const std::string& text) {
  return "<w:p><w:pPr/><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// The section properties follow the body and name rIdH and rIdF, which the main part's
// relationships resolve to header1.xml and footer1.xml, relative to word/. An id changed in one
// place must change in the other.
Entries DocxWithRunningText(const std::string& body, const std::string& header) {
  const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const std::string ct = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
  // The run between "separate" and "end" is the stored result, so a reader that does not evaluate
  // fields sees page 1.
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

std::string WithoutSpace(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const common::DecodedRune d = common::DecodeRune(s, i);
    // The source bytes are copied rather than the rune encoded again, so malformed input that is
    // kept stays byte for byte.
    if (!common::IsSpace(d.rune)) out.append(s.substr(i, d.size));
    i += d.size;
  }
  return out;
}

}  // namespace veltrane::parser::testing
