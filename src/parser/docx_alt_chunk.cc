#include "parser/docx_alt_chunk.h"

#include <fmt/format.h>

#include <cctype>
#include <pugixml.hpp>

#include "common/filepath.h"
#include "common/utf8.h"
#include "parser/docx_names.h"
#include "parser/docx_text.h"
#include "parser/html_text.h"
#include "parser/text_reading.h"
#include "parser/xml_util.h"

namespace veltrane::parser::docx {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A part name as the package's directory has it: relative to the main part's folder unless
// it starts at the package's root.
std::string PartName(const std::string& target) {
  if (target.starts_with("/")) return common::filepath::Clean(target).substr(1);
  std::string joined = common::filepath::Clean("/word/" + target);
  return joined.substr(1);
}

// A text chunk's bytes as UTF-8, read as a text file is; bytes it could not read, or a chunk
// that is no text, are named in `warnings`.
std::string ChunkText(common::Result<DecodedText> decoded, const std::string& part,
                      std::vector<std::string>& warnings) {
  if (!decoded) {
    warnings.push_back(fmt::format("嵌入内容 {} 无法读取: {}", part, decoded.error().message()));
    return "";
  }
  if (std::string note = UnreadBytesNote(*decoded); !note.empty()) {
    warnings.push_back(fmt::format("嵌入内容 {} 中{}", part, note));
  }
  return std::move(decoded->text);
}

std::string PlainText(std::string_view bytes, const std::string& part, std::vector<std::string>& warnings) {
  const std::string text = ChunkText(DecodeText(bytes), part, warnings);
  std::string out;
  for (char c : text) {
    if (c != '\r') out.push_back(c);
  }
  return out;
}

std::string HtmlText(std::string_view bytes, const std::string& part, std::vector<std::string>& warnings) {
  return HtmlToText(ChunkText(DecodeHtml(bytes), part, warnings));
}

// The text of a WordprocessingML part, read as the main part is (its own chunks are not
// followed: their relationships belong to that part).
std::string WordMlText(std::string xml) {
  PartNames names = ReadRootBindings(xml);
  if (names.needs_renaming) {
    auto renamed = RenameByNamespace(xml);
    if (!renamed) return "";
    xml = std::move(*renamed);
    names.names = ScanNames{};
  }
  ScanOptions options;
  options.names = names.names;
  auto text = extractText(std::move(xml), options);
  return text ? *text : "";
}

// A whole word-processing package kept as the chunk (document assemblers write these).
bool IsWordPackage(const std::string& content_type) {
  return content_type == "application/vnd.openxmlformats-officedocument.wordprocessingml.document" ||
         content_type == "application/vnd.openxmlformats-officedocument.wordprocessingml.template" ||
         content_type == "application/vnd.ms-word.document.macroenabled.12" ||
         content_type == "application/vnd.ms-word.template.macroenabled.12";
}

// How the user knows a kind that is not read.
std::string KindName(const std::string& content_type) {
  if (content_type == "application/rtf" || content_type == "text/rtf") return "RTF";
  if (content_type == "message/rfc822" || content_type == "multipart/related") return "MHT";
  return content_type.empty() ? "未知" : content_type;
}

}  // namespace

void AltChunkReader::Load() {
  loaded_ = true;
  // A main part without relationships has none: nothing is missing.
  if (auto rels = package_.ReadNamed("word/_rels/document.xml.rels", max_part_size_)) {
    pugi::xml_document doc;
    if (xml::Load(doc, *rels)) {
      for (pugi::xml_node r = xml::Root(doc).first_child(); r; r = r.next_sibling()) {
        if (r.type() != pugi::node_element || xml::LocalName(r) != "Relationship") continue;
        relationships_[xml::Attr(r, "Id")] = {xml::Attr(r, "Target"), Lower(xml::Attr(r, "TargetMode")) == "external"};
      }
    }
  }
  if (auto types = package_.ReadNamed("[Content_Types].xml", max_part_size_)) {
    pugi::xml_document doc;
    if (xml::Load(doc, *types)) {
      for (pugi::xml_node t = xml::Root(doc).first_child(); t; t = t.next_sibling()) {
        if (t.type() != pugi::node_element) continue;
        if (xml::LocalName(t) == "Override") {
          std::string part = Lower(xml::Attr(t, "PartName"));
          if (part.starts_with("/")) part.erase(0, 1);
          overrides_[part] = Lower(xml::Attr(t, "ContentType"));
        } else if (xml::LocalName(t) == "Default") {
          defaults_[Lower(xml::Attr(t, "Extension"))] = Lower(xml::Attr(t, "ContentType"));
        }
      }
    }
  }
}

std::string AltChunkReader::ContentType(const std::string& part) const {
  if (auto it = overrides_.find(Lower(part)); it != overrides_.end()) return it->second;
  const std::string ext = common::filepath::Ext(part);
  if (ext.size() > 1) {
    if (auto it = defaults_.find(Lower(ext.substr(1))); it != defaults_.end()) return it->second;
  }
  return "";
}

std::string AltChunkReader::Text(const std::string& relationship_id) {
  if (!loaded_) Load();
  auto rel = relationships_.find(relationship_id);
  if (rel == relationships_.end()) {
    warnings_.push_back(fmt::format("嵌入内容 {} 没有对应的关系，未读取", relationship_id));
    return "";
  }
  if (rel->second.external) {
    warnings_.push_back(fmt::format("嵌入内容引用外部文件 {}，未读取", rel->second.target));
    return "";
  }
  const std::string part = PartName(rel->second.target);
  auto data = package_.ReadNamed(part, max_part_size_);
  if (!data) {
    warnings_.push_back(fmt::format("嵌入内容 {} 无法读取: {}", part, data.error().message()));
    return "";
  }
  const std::string type = ContentType(part);
  if (type == "text/html" || type == "application/xhtml+xml") return HtmlText(*data, part, warnings_);
  if (type == "text/plain") return PlainText(*data, part, warnings_);
  if (type.ends_with(".main+xml") && (type.find("wordprocessingml") != std::string::npos ||
                                      type.starts_with("application/vnd.ms-word."))) {
    return WordMlText(std::move(*data));
  }
  if (IsWordPackage(type)) {
    auto inner = ZipPackage::OpenBytes(std::move(*data));
    auto main = inner ? inner->ReadNamed("word/document.xml", max_part_size_)
                      : common::Result<std::string>(std::unexpected(inner.error()));
    if (main) return WordMlText(std::move(*main));
    warnings_.push_back(fmt::format("嵌入的DOCX内容 {} 无法读取: {}", part, main.error().message()));
    return "";
  }
  warnings_.push_back(fmt::format("文档中嵌入的{}内容（{}）未读取，其中的文字不参与比对", KindName(type), part));
  return "";
}

}  // namespace veltrane::parser::docx
