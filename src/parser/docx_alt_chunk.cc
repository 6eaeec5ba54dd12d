/*
 * Builds the text of a DOCX main part with its embedded chunks in place. The scan of a
 * WordprocessingML part calls back into ChunkText for each chunk; that resolves the relationship,
 * turns away repeats, loops and deep nesting, and passes the rest to ReadChunk, which chooses a
 * reader by content type. WordprocessingML chunks and whole packages lead back into WordMlText, so
 * the reading is recursive. A chunk's own failure becomes a warning and empty text, while
 * cancellation and refusals travel up as errors. The part states, the package table and the text
 * budget are shared by all levels.
 */
#include "parser/docx_alt_chunk.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>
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
  // The cast matters: tolower is undefined for a negative char other than EOF, and the bytes of
  // UTF-8 text can be negative.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A part name as the package's directory has it: relative to the folder of the part that
// refers to it unless it starts at the package's root.
std::string PartName(const std::string& source, const std::string& target) {
  if (target.starts_with("/")) return common::filepath::Clean(target).substr(1);
  // The leading slash anchors the path at the package's root and is cut off again:
  // "word/document.xml" with target "chunk.html" gives "/word/chunk.html", then "word/chunk.html".
  std::string joined = common::filepath::Clean("/" + common::filepath::Dir(source) + "/" + target);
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
    // Line ends become bare line feeds: "a\r\nb" turns into "a\nb".
    if (c != '\r') out.push_back(c);
  }
  return out;
}

std::string HtmlText(std::string_view bytes, const std::string& part, std::vector<std::string>& warnings) {
  return HtmlToText(ChunkText(DecodeHtml(bytes), part, warnings));
}

// A whole word-processing package kept as the chunk (document assemblers write these).
bool IsWordPackage(const std::string& content_type) {
  // The spellings are lower case, "macroenabled" included, because ContentType lower-cases what it
  // returns.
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

// Where a part's relationships are kept: "word/_rels/document.xml.rels" for "word/document.xml".
std::string RelationshipsPart(const std::string& part) {
  const std::string dir = common::filepath::Dir(part);
  // A part at the package's root has the folder ".", which must not show up in the name: "a.xml"
  // gives "_rels/a.xml.rels".
  return (dir == "." ? std::string() : dir + "/") + "_rels/" + common::filepath::Base(part) + ".rels";
}

bool IsWordMlPart(const std::string& content_type) {
  // The ending alone would also let in the main parts of spreadsheets and presentations.
  return content_type.ends_with(".main+xml") && (content_type.find("wordprocessingml") != std::string::npos ||
                                                 content_type.starts_with("application/vnd.ms-word."));
}

// A refusal of the document or the read given up: the reading ends, where a chunk that cannot
// be read only loses its own text.
bool EndsTheRead(const common::Error& e) {
  return e.Is(common::ErrorCode::kCancelled) || e.Is(common::ErrorCode::kUnsupportedFormat);
}

// A bid with thousands of broken chunks lists the first ones and counts the rest.
constexpr std::size_t kMaxListedWarnings = 50;

constexpr const char* kMainPart = "word/document.xml";

}  // namespace

common::Result<std::string> AltChunkReader::MainText(std::string xml) {
  const auto key = std::pair{&main_, std::string(kMainPart)};
  // Marked before the scan, so that a chunk pointing back at the main part is recognised as a
  // loop.
  parts_[key] = PartState::kReading;
  auto text = WordMlText(Source{&main_, kMainPart, 0}, std::move(xml));
  parts_[key] = PartState::kRead;
  if (!text) return text;
  // By now WordMlText has released the chunks' own counts, so their bytes are counted once, as
  // part of this text.
  if (auto st = budget_.AddText(static_cast<std::int64_t>(text->size())); !st) return std::unexpected(st.error());
  return text;
}

std::vector<std::string> AltChunkReader::warnings() const {
  std::vector<std::string> out = warnings_;
  std::size_t unlisted = unlistedWarnings_;
  for (const auto& [name, more] : repeats_) {
    // Repeats share the cap with the stored warnings: with 49 stored and 3 repeated parts, one
    // repeat is listed and two join the unlisted count.
    if (out.size() >= kMaxListedWarnings) {
      ++unlisted;
      continue;
    }
    // The same text named again is no more evidence: it is read and counted once.
    out.push_back(fmt::format("嵌入内容 {} 被引用 {} 次，其文字只读取一次，重复的引用不再计入", name, more + 1));
  }
  if (unlisted > 0) out.push_back(fmt::format("另有 {} 处嵌入内容的问题未逐一列出", unlisted));
  return out;
}

void AltChunkReader::Warn(std::string warning) {
  // Looked up before the cap is tested, so a repeat of a listed warning does not raise the
  // unlisted count.
  if (std::find(warnings_.begin(), warnings_.end(), warning) != warnings_.end()) return;
  if (warnings_.size() >= kMaxListedWarnings) {
    ++unlistedWarnings_;
    return;
  }
  warnings_.push_back(std::move(warning));
}

common::Result<std::string> AltChunkReader::WordMlText(const Source& source, std::string xml) {
  PartNames names = ReadRootBindings(xml);
  if (names.needs_renaming) {
    auto renamed = RenameByNamespace(xml);
    if (!renamed) return common::FailWrap(Name(source.package, source.part), renamed.error());
    xml = std::move(*renamed);
    // The renamed text carries the fixed prefixes, so the bindings read from the earlier text no
    // longer apply.
    names.names = ScanNames{};
  }
  ScanOptions scan;
  scan.names = names.names;
  scan.cancelled = cancelled_;
  scan.alt_chunk = [this, &source](const std::string& id) { return ChunkText(source, id); };
  // The chunks' text becomes part of this part's text, which is counted in its place.
  heldText_.push_back(0);
  // The scan may re-enter this method through ChunkText; each level then has its own entry on top
  // of `heldText_`, which the chunks directly below it add to.
  auto text = extractText(std::move(xml), scan);
  // Released on failure too, which keeps the stack balanced. If a part's text of 1000 bytes holds
  // a chunk of 300, the 300 are taken back here before the caller counts the 1000.
  budget_.ReleaseText(heldText_.back());
  heldText_.pop_back();
  return text;
}

// An empty string is success: the chunk contributes nothing and the scan goes on. An error ends
// the reading of the whole document.
common::Result<std::string> AltChunkReader::ChunkText(const Source& source, const std::string& id) {
  auto rels = Relationships(source.package, source.part);
  if (!rels) return std::unexpected(rels.error());
  auto rel = (*rels)->find(id);
  if (rel == (*rels)->end()) {
    Warn(fmt::format("嵌入内容 {} 没有对应的关系，未读取", id));
    return "";
  }
  if (rel->second.external) {
    Warn(fmt::format("嵌入内容引用外部文件 {}，未读取", rel->second.target));
    return "";
  }
  const std::string part = PartName(source.part, rel->second.target);
  const auto key = std::pair{source.package, part};
  // A part still being read is an ancestor of this reference, and following it would never end.
  // One that was tried and left unread gets no second attempt and no further warning.
  if (auto seen = parts_.find(key); seen != parts_.end()) {
    if (seen->second == PartState::kReading) {
      Warn(fmt::format("嵌入内容 {} 指回正在读取的部件，未再次读取", Name(source.package, part)));
    } else if (seen->second == PartState::kRead) {
      ++repeats_[Name(source.package, part)];
    }
    return "";
  }
  // Tested before the part is entered in `parts_`, so a part refused here can still be read
  // through a shallower reference. With a limit of 8, parts at depth 8 are read but their own
  // chunks are not.
  if (source.depth >= budget_.limits().maxChunkDepth) {
    Warn(fmt::format("嵌入内容 {} 嵌套超过 {} 层，未读取", Name(source.package, part), budget_.limits().maxChunkDepth));
    return "";
  }
  parts_[key] = PartState::kReading;
  auto text = ReadChunk(Source{source.package, part, source.depth + 1});
  if (!text) return std::unexpected(text.error());
  // The outer result tells whether the reading may go on, the inner optional whether this chunk
  // gave text. An empty text still counts as read.
  parts_[key] = *text ? PartState::kRead : PartState::kUnread;
  if (!*text) return "";
  const auto size = static_cast<std::int64_t>((*text)->size());
  if (auto st = budget_.AddText(size); !st) return std::unexpected(st.error());
  // Remembered for the enclosing part, which releases it once its own text is complete.
  if (!heldText_.empty()) heldText_.back() += size;
  return std::move(**text);
}

common::Result<std::optional<std::string>> AltChunkReader::ReadChunk(const Source& chunk) {
  const std::string name = Name(chunk.package, chunk.part);
  auto index = chunk.package->Find(chunk.part);
  if (!index) {
    Warn(fmt::format("嵌入内容 {} 无法读取: zip: file not found: {}", name, chunk.part));
    return std::nullopt;
  }
  auto data = budget_.ReadPart(*chunk.package, *index, cancelled_);
  // Tested ahead of the ordinary failures, or a cancelled read would pass as one damaged chunk and
  // the work would continue.
  if (!data && EndsTheRead(data.error())) return std::unexpected(data.error());
  if (!data) {
    Warn(fmt::format("嵌入内容 {} 无法读取: {}", name, data.error().message()));
    return std::nullopt;
  }
  auto type = ContentType(chunk.package, chunk.part);
  // ContentType fails only with errors that end the read, so nothing needs to be sorted out here.
  if (!type) return std::unexpected(type.error());
  const bool html = *type == "text/html" || *type == "application/xhtml+xml";
  if (html || *type == "text/plain") {
    std::vector<std::string> notes;
    std::string text = html ? HtmlText(*data, name, notes) : PlainText(*data, name, notes);
    // The notes go through Warn so that duplicates and the cap are handled as for other warnings.
    for (std::string& note : notes) Warn(std::move(note));
    return text;
  }
  if (IsWordMlPart(*type)) {
    auto text = WordMlText(chunk, std::move(*data));
    if (!text && EndsTheRead(text.error())) return std::unexpected(text.error());
    if (!text) {
      Warn(fmt::format("嵌入内容 {} 无法读取: {}", name, text.error().message()));
      return std::nullopt;
    }
    return std::move(*text);
  }
  if (IsWordPackage(*type)) return PackageText(chunk, std::move(*data));
  // Also reached when the type is unknown, which arrives as an empty string.
  Warn(fmt::format("文档中嵌入的{}内容（{}）未读取，其中的文字不参与比对", KindName(*type), name));
  return std::nullopt;
}

common::Result<std::optional<std::string>> AltChunkReader::PackageText(const Source& chunk, std::string bytes) {
  const std::string name = Name(chunk.package, chunk.part);
  auto opened = ZipPackage::OpenBytes(std::move(bytes));
  if (!opened) {
    Warn(fmt::format("嵌入的DOCX内容 {} 无法读取: {}", name, opened.error().message()));
    return std::nullopt;
  }
  // The package is held by pointer because its address is the key in `packages_` and `parts_`; it
  // must not move when `kept_` grows, nor be freed while the reader lives.
  kept_.push_back(std::make_unique<ZipPackage>(std::move(*opened)));
  const ZipPackage* package = kept_.back().get();
  // The name already carries the label of the package around it, so for nested packages a warning
  // spells out the full path inwards.
  packages_[package].label = name + " 中的 ";
  auto index = package->Find(kMainPart);
  if (!index) {
    Warn(fmt::format("嵌入的DOCX内容 {} 无法读取: zip: file not found: {}", name, kMainPart));
    return std::nullopt;
  }
  auto main = budget_.ReadPart(*package, *index, cancelled_);
  if (!main && EndsTheRead(main.error())) return std::unexpected(main.error());
  if (!main) {
    Warn(fmt::format("嵌入的DOCX内容 {} 无法读取: {}", name, main.error().message()));
    return std::nullopt;
  }
  // Its main part stands at the chunk's depth: the package is only its wrapping.
  const auto key = std::pair{package, std::string(kMainPart)};
  // The key includes the package, so this main part is not mistaken for the file's own, which has
  // the same name.
  parts_[key] = PartState::kReading;
  auto text = WordMlText(Source{package, kMainPart, chunk.depth}, std::move(*main));
  parts_[key] = PartState::kRead;
  if (!text && EndsTheRead(text.error())) return std::unexpected(text.error());
  if (!text) {
    Warn(fmt::format("嵌入的DOCX内容 {} 无法读取: {}", name, text.error().message()));
    return std::nullopt;
  }
  return std::move(*text);
}

common::Result<const std::map<std::string, AltChunkReader::Relationship>*> AltChunkReader::Relationships(
    const ZipPackage* package, const std::string& part) {
  // The empty entry is made before reading, so a missing or damaged relationships part is not read
  // again for the next chunk. The returned pointer survives nested reads because a std::map does
  // not move its elements.
  auto [found, added] = packages_[package].relationships.try_emplace(part);
  if (!added) return &found->second;
  // A part without relationships has none: nothing is missing.
  if (auto index = package->Find(RelationshipsPart(part))) {
    auto rels = budget_.ReadPart(*package, *index, cancelled_);
    if (!rels && EndsTheRead(rels.error())) return std::unexpected(rels.error());
    pugi::xml_document doc;
    // If the part cannot be read or parsed the map stays empty, and ChunkText then warns about
    // each id it looks up.
    if (rels && xml::Load(doc, *rels)) {
      for (pugi::xml_node r = xml::Root(doc).first_child(); r; r = r.next_sibling()) {
        if (r.type() != pugi::node_element || xml::LocalName(r) != "Relationship") continue;
        found->second[xml::Attr(r, "Id")] = {xml::Attr(r, "Target"), Lower(xml::Attr(r, "TargetMode")) == "external"};
      }
    }
  }
  return &found->second;
}

common::Result<std::string> AltChunkReader::ContentType(const ZipPackage* package, const std::string& part) {
  PackageInfo& info = packages_[package];
  if (!info.typesLoaded) {
    // Set before the read, so a list that is missing or broken is not tried again for every chunk.
    info.typesLoaded = true;
    if (auto index = package->Find("[Content_Types].xml")) {
      auto types = budget_.ReadPart(*package, *index, cancelled_);
      if (!types && EndsTheRead(types.error())) return std::unexpected(types.error());
      pugi::xml_document doc;
      if (types && xml::Load(doc, *types)) {
        for (pugi::xml_node t = xml::Root(doc).first_child(); t; t = t.next_sibling()) {
          if (t.type() != pugi::node_element) continue;
          if (xml::LocalName(t) == "Override") {
            std::string name = Lower(xml::Attr(t, "PartName"));
            // Overrides name parts from the root with a slash, while part names here have none;
            // without this no lookup would match.
            if (name.starts_with("/")) name.erase(0, 1);
            info.overrides[name] = Lower(xml::Attr(t, "ContentType"));
          } else if (xml::LocalName(t) == "Default") {
            info.defaults[Lower(xml::Attr(t, "Extension"))] = Lower(xml::Attr(t, "ContentType"));
          }
        }
      }
    }
  }
  // An override for the exact part wins over its extension's default. Without one,
  // "word/chunk.html" is looked up as "html".
  if (auto it = info.overrides.find(Lower(part)); it != info.overrides.end()) return it->second;
  const std::string ext = common::filepath::Ext(part);
  // The extension includes its dot, so a lone "." has nothing to look up.
  if (ext.size() > 1) {
    if (auto it = info.defaults.find(Lower(ext.substr(1))); it != info.defaults.end()) return it->second;
  }
  return std::string();
}

}  // namespace veltrane::parser::docx
