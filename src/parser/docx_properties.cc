// Properties, editing identifiers and pictures of a DOCX package.
#include <re2/re2.h>

#include <algorithm>

#include "common/ascii.h"
#include "common/filepath.h"
#include "common/time.h"
#include "common/utf8.h"
#include "parser/docx_parser.h"
#include "parser/text_stats.h"
#include "parser/xml_util.h"

namespace veltrane::parser {

namespace {

// ExpectRoot compares these exactly, so a root in another namespace is refused even when its local
// name fits.
constexpr const char* kExtendedPropertiesNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
constexpr const char* kCustomPropertiesNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties";

// Opens the package anew and reads one part whole; a missing part gives `missing`.
common::Result<std::string> ReadPart(const std::string& path, const std::string& name,
                                     const char* missing, std::int64_t max_size) {
  auto pkg = ZipPackage::Open(path);
  if (!pkg) return std::unexpected(pkg.error());
  auto idx = pkg->Find(name);
  if (!idx) return common::Fail(missing);
  return pkg->Read(*idx, max_size);
}

// Guards the readers against a part that parses but holds something else. With check_ns false, ns
// is ignored and only the local name counts, as for the core properties and the settings.
common::Status ExpectRoot(const pugi::xml_node& root, std::string_view local, std::string_view ns,
                          bool check_ns) {
  if (!root || xml::LocalName(root) != local || (check_ns && xml::NamespaceOf(root) != ns)) {
    std::string want = check_ns ? std::string(ns) + " " + std::string(local) : std::string(local);
    // A document without a root element reports an empty name, "<>", instead of reading from a
    // null node.
    std::string got =
        root ? (check_ns ? xml::NamespaceOf(root) + " " : "") + std::string(xml::LocalName(root))
             : "";
    return common::Fail("expected element type <" + want + "> but have <" + got + ">");
  }
  return {};
}

// Empty and malformed times both give nullopt, so the caller leaves its field as it was.
std::optional<common::Time> ParseTime(const std::string& text) {
  if (text.empty()) return std::nullopt;
  auto t = common::ParseRFC3339(text);
  if (!t) return std::nullopt;
  return *t;
}

// Compiled on first use and never freed, so the reference stays valid until the process ends.
// Latin-1 makes RE2 match byte by byte, so the pattern also works on values that are not valid
// UTF-8. In UTF-8 the bytes of '<' and '>' never occur inside a longer character, so no character
// is cut.
const RE2& TagPattern() {
  static const RE2* re = [] {
    RE2::Options opts;
    opts.set_encoding(RE2::Options::EncodingLatin1);
    return new RE2(R"(<\s*\/?\s*[^>]+>)", opts);
  }();
  return *re;
}

}  // namespace

// " 00ab12cd " gives "00AB12CD"; "AB12" and "00AB12CG" give nullopt. The single case lets
// readRsids find duplicates by plain comparison.
std::optional<std::string> normalizeRsidVal(std::string_view text) {
  std::string v(common::TrimSpace(text));
  for (char& c : v) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Eight code points; non-ASCII ones fail the digit test anyway.
  if (v.size() != 8) return std::nullopt;
  for (char c : v) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
  }
  return v;
}

common::Result<CoreProperties> DocxParser::readCoreProperties(const std::string& path) const {
  auto data = ReadPart(path, "docProps/core.xml", "未找到核心属性文件", max_part_size_);
  if (!data) return std::unexpected(data.error());
  pugi::xml_document doc;
  if (auto st = xml::Load(doc, *data); !st) return std::unexpected(st.error());
  pugi::xml_node root = xml::Root(doc);
  // Only the root's local name is checked, whatever namespace it is in.
  if (auto st = ExpectRoot(root, "coreProperties", "", false); !st)
    return std::unexpected(st.error());
  auto text = [&](const char* name) { return xml::CharData(xml::Child(root, name)); };
  return CoreProperties{text("title"),    text("subject"),     text("creator"),
                        text("keywords"), text("description"), text("lastModifiedBy"),
                        text("revision"), text("created"),     text("modified")};
}

// All or nothing: one number that ParseInt refuses fails the whole read, and parseUnguarded then
// takes nothing from this part, the company and application names included.
common::Result<AppProperties> DocxParser::extractAppProperties(const std::string& path) const {
  auto data = ReadPart(path, "docProps/app.xml", "未找到应用属性文件", max_part_size_);
  if (!data) return std::unexpected(data.error());
  pugi::xml_document doc;
  if (auto st = xml::Load(doc, *data); !st) return std::unexpected(st.error());
  pugi::xml_node root = xml::Root(doc);
  if (auto st = ExpectRoot(root, "Properties", kExtendedPropertiesNs, true); !st)
    return std::unexpected(st.error());
  auto text = [&](const char* name) {
    return xml::CharData(xml::ChildNS(root, kExtendedPropertiesNs, name));
  };
  AppProperties app;
  // Each pair ties an element name to the field it fills, so another numeric property needs only
  // another pair.
  for (auto [name, field] :
       {std::pair{"Pages", &app.Pages}, std::pair{"Words", &app.Words},
        std::pair{"Characters", &app.Characters}, std::pair{"TotalTime", &app.TotalTime}}) {
    auto v = xml::ParseInt(text(name));
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
  app.Company = text("Company");
  app.Application = text("Application");
  app.AppVersion = text("AppVersion");
  app.Template = text("Template");
  app.Manager = text("Manager");
  return app;
}

common::Result<std::map<std::string, std::string>> DocxParser::readCustomProperties(
    const std::string& path) const {
  auto data = ReadPart(path, "docProps/custom.xml", "未找到自定义属性文件", max_part_size_);
  if (!data) return std::unexpected(data.error());
  pugi::xml_document doc;
  if (auto st = xml::Load(doc, *data); !st) return std::unexpected(st.error());
  pugi::xml_node root = xml::Root(doc);
  if (auto st = ExpectRoot(root, "Properties", kCustomPropertiesNs, true); !st)
    return std::unexpected(st.error());
  std::map<std::string, std::string> props;
  // Walks the children directly because the same element name repeats, once for each property.
  // Text and comment nodes between them are passed over.
  for (pugi::xml_node p = root.first_child(); p; p = p.next_sibling()) {
    if (p.type() != pugi::node_element || xml::LocalName(p) != "property") continue;
    std::string name = xml::Attr(p, "name");
    // The value element's markup goes; references stay as written ("&amp;" is kept).
    std::string value = xml::InnerXml(*data, p);
    // A tag becomes a space, not nothing, so that the texts of neighbouring elements stay apart:
    // "<a>1</a><b>2</b>" turns into " 1  2 " and, trimmed, "1  2". A plain
    // "<vt:lpwstr>12.1</vt:lpwstr>" ends as "12.1".
    RE2::GlobalReplace(&value, TagPattern(), " ");
    value = std::string(common::TrimSpace(value));
    // A property without a name or value is dropped, so a key found in the map has a non-empty
    // value. When a name repeats, the later one wins.
    if (!name.empty() && !value.empty()) props[name] = value;
  }
  return props;
}

common::Result<RsidList> DocxParser::readRsids(const std::string& path) const {
  auto data = ReadPart(path, "word/settings.xml", "未找到settings.xml", max_part_size_);
  if (!data) return std::unexpected(data.error());
  pugi::xml_document doc;
  if (auto st = xml::Load(doc, *data); !st) return std::unexpected(st.error());
  pugi::xml_node root = xml::Root(doc);
  if (auto st = ExpectRoot(root, "settings", "", false); !st) return std::unexpected(st.error());
  RsidList out;
  pugi::xml_node rsids = xml::Child(root, "rsids");
  // Settings without this element are a success with an empty list, not an error.
  if (!rsids) return out;
  if (pugi::xml_node r = xml::Child(rsids, "rsidRoot")) {
    // A malformed root identifier becomes empty and does not stop the list from being read.
    out.root = normalizeRsidVal(xml::Attr(r, "val")).value_or("");
  }
  for (pugi::xml_node c = rsids.first_child(); c; c = c.next_sibling()) {
    // The rsidRoot element has another local name and is skipped here, so its value enters the
    // list only if an rsid element repeats it.
    if (c.type() != pugi::node_element || xml::LocalName(c) != "rsid") continue;
    auto v = normalizeRsidVal(xml::Attr(c, "val"));
    if (!v) continue;
    // Keeps the first occurrence of each identifier, so the list stays in file order without
    // duplicates.
    bool seen = false;
    for (const auto& s : out.list) seen = seen || s == *v;
    if (!seen) out.list.push_back(*v);
  }
  return out;
}

common::Result<std::vector<document::Image>> DocxParser::extractImages(
    const std::string& path, const CancelCheck& cancelled) const {
  auto pkg = ZipPackage::Open(path);
  if (!pkg) return common::FailWrap("无法打开DOCX文件", pkg.error());
  std::vector<document::Image> images;
  // What is left for the pictures still to come. With 10 MB and pictures of 6, 5 and 3 MB, the
  // first leaves 4 MB, the second is skipped and the third still fits, as long as the part cap
  // allows each.
  std::int64_t budget = max_image_bytes_;
  const std::int64_t n = pkg->EntryCount();
  for (std::int64_t i = 0; i < n; ++i) {
    std::string name = pkg->Name(i);
    // Only entries under the media folder count, and names ending in "/" are directories.
    if (!name.starts_with("word/media/") || name.ends_with("/")) continue;
    if (IsCancelled(cancelled)) return std::unexpected(ErrReadCancelled());
    // An entry that cannot be read (or is above the cap) is skipped and takes no number.
    auto data = pkg->Read(i, std::min(max_part_size_, budget), cancelled);
    // Told apart from an unreadable entry, which is merely skipped; otherwise a cancelled read
    // would look like a shorter list.
    if (!data && data.error().Is(common::ErrorCode::kCancelled)) return std::unexpected(ErrReadCancelled());
    if (!data) continue;
    budget -= static_cast<std::int64_t>(data->size());
    // "word/media/image1.JPEG" ends up as "jpg": lower-cased, the dot removed, and the two JPEG
    // spellings made one. A name without an extension leaves the format empty.
    std::string format = common::LowerAscii(extensionOf(name));
    if (!format.empty()) format.erase(0, 1);
    if (format == "jpeg") format = "jpg";
    document::Image img;
    // Numbered by pictures kept, so the identifiers run from "img_0" without gaps even when
    // entries were skipped.
    img.ID = "img_" + std::to_string(images.size());
    img.PageNo = 0;  // Word lays out the pages: where a picture stands is not known here
    img.Data = std::move(*data);
    img.Format = std::move(format);
    images.push_back(std::move(img));
  }
  return images;
}

// Counts come from the text already extracted, not from the figures stored in the package. Failing
// core properties are no error: their fields stay as they were.
void DocxParser::extractMetadata(const std::string& path, const std::string& text,
                                 document::Metadata& metadata) const {
  TextStats s = countWordsWithStats(text);
  metadata.WordCount = s.WordCount;
  metadata.CharCountNoSpace = s.CharCountNoSpace;
  metadata.CharCountWithSpace = s.CharCountWithSpace;
  metadata.ParagraphCount = s.ParagraphCount;
  metadata.NonChineseWords = s.NonChineseWords;
  metadata.ChineseChars = s.ChineseChars;
  if (auto core = readCoreProperties(path)) {
    metadata.Title = core->Title;
    // The part's single creator fills both Author and Creator.
    metadata.Author = core->Creator;
    metadata.Creator = core->Creator;
    metadata.LastModifiedBy = core->LastModifiedBy;
    metadata.Revision = core->Revision;
    metadata.Subject = core->Subject;
    metadata.Keywords = core->Keywords;
    metadata.Description = core->Description;
    if (auto t = ParseTime(core->Created)) metadata.CreateTime = *t;
    if (auto t = ParseTime(core->Modified)) metadata.ModifyTime = *t;
  }
  // Stands outside the block above so that it also covers a missing core part: "/bids/Offer.docx"
  // then gets the title "Offer".
  if (metadata.Title.empty()) metadata.Title = stripExtension(common::filepath::Base(path));
}

}  // namespace veltrane::parser
