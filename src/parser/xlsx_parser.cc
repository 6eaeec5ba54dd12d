/*
 * Reads the text of an XLSX workbook out of its zip package, either as one document or as one
 * chunk per sheet. The shared strings are loaded first because cells refer to them by index; the
 * workbook part and its relationships then give the ordered list of sheet parts, and each is
 * walked with the pull reader. A TextBudget passed into each walk limits the text and tells the
 * caller whether a failure was the limit or just an unreadable sheet. The limit ends the reading,
 * while an unreadable sheet is skipped.
 */
#include "parser/xlsx_parser.h"

#include <fmt/format.h>

#include <charconv>

#include "common/filepath.h"
#include "common/time.h"
#include "common/utf8.h"
#include "parser/compound_file.h"
#include "parser/text_stats.h"
#include "parser/xml_pull.h"
#include "parser/xml_util.h"

namespace veltrane::parser {

namespace {

// The sheet's id attribute is looked up by this namespace, so the prefix a workbook binds to it
// does not matter.
constexpr const char* kRelationshipsNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

common::Status ExpectRootName(std::string_view got, std::string_view want) {
  // Only the local name is compared, so <x:sst> passes for "sst".
  if (xml::LocalOf(got) != want) {
    return common::Fail("expected element type <" + std::string(want) + "> but have <" +
                        std::string(xml::LocalOf(got)) + ">");
  }
  return {};
}

// An optional sign and decimal digits, nothing else; no blanks, no base prefix.
std::optional<std::int64_t> Atoi(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The digits must be used up: "12a" stops before the letter, and a number too large for 64 bits
  // sets `ec`; both give no value.
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return negative ? -v : v;
}

// A relationship target inside the package: an absolute part name stands for itself; a relative
// one is taken from the workbook's folder.
std::string SheetPart(const std::string& target) {
  // Both "/xl/worksheets/sheet1.xml" and "worksheets/sheet1.xml" become
  // "xl/worksheets/sheet1.xml", the form in which the package is searched, without a leading
  // slash.
  if (target.starts_with("/")) return target.substr(1);
  return "xl/" + target;
}

common::Error NotXlsx(const common::Error& cause) {
  return common::Error::Wrap("文件已损坏或不是XLSX文件", cause, common::ErrorCode::kCorrupt);
}

// Only what the package's bytes say; a file that cannot be opened or read keeps its own error.
common::Error NotXlsxIfCorrupt(const common::Error& cause) {
  return cause.Is(common::ErrorCode::kCorrupt) ? NotXlsx(cause) : cause;
}

// How often a long part's walk asks whether the reading was given up.
constexpr std::size_t kTokensBetweenChecks = 4096;

common::Error TextTooLong(std::int64_t limit) {
  return common::Error(fmt::format("工作簿文本超过上限 {} 字节", limit));
}

}  // namespace

std::string getCellValue(const std::string& type, const std::string& value,
                         const std::vector<std::string>& shared, const std::string& inline_text) {
  if (type == "b") return value == "1" ? "TRUE" : "FALSE";
  if (type == "s") {
    auto idx = Atoi(value);
    // An index that is no number or lies outside the list gives an empty text, which parseSheet
    // treats like an empty cell: with two strings, "1" is the last usable index.
    if (!idx || *idx < 0 || *idx >= static_cast<std::int64_t>(shared.size())) return "";
    return shared[static_cast<std::size_t>(*idx)];
  }
  // Inline strings carry their text in the cell itself, not in a value child.
  if (type == "inlineStr" && value.empty()) return inline_text;
  // Other types, numbers among them, come out as the file stores them; no number format is
  // applied, so a date cell held as a number stays a number.
  return value;
}

std::map<std::string, std::string> parseRelations(std::string_view data) {
  std::map<std::string, std::string> rels;
  xml::PullReader reader(data);
  while (true) {
    auto tok = reader.Next();
    if (!tok || (*tok)->kind == xml::PullToken::kEof) break;
    if ((*tok)->kind != xml::PullToken::kStart || xml::LocalOf((*tok)->name) != "Relationship")
      continue;
    std::string id, target;
    for (const auto& a : (*tok)->attrs) {
      if (xml::LocalOf(a.name) == "Id") id = a.value;
      if (xml::LocalOf(a.name) == "Target") target = a.value;
    }
    // When an identifier is repeated, the last target wins.
    rels[id] = target;
  }
  return rels;
}

// Builds the list that cells index into, so each item must take exactly one place. An item with no
// text of its own still adds an empty string; leaving it out would shift the index of all the
// strings after it.
common::Result<std::vector<std::string>> XLSXParser::parseSharedStrings(
    const ZipPackage& pkg, const CancelCheck& cancelled) const {
  auto idx = pkg.Find("xl/sharedStrings.xml");
  if (!idx) return common::Fail("shared strings not found");
  auto data = pkg.Read(*idx, max_part_size_, cancelled);
  if (!data) return std::unexpected(data.error());
  std::vector<std::string> strings;
  xml::PullReader reader(*data);
  // Depths: 1 sst, 2 si, 3 the item's own t.
  bool in_t = false;
  std::string current;
  bool root_seen = false;
  for (std::size_t tokens = 1;; ++tokens) {
    if (tokens % kTokensBetweenChecks == 0 && IsCancelled(cancelled)) return std::unexpected(ErrReadCancelled());
    auto tok = reader.Next();
    if (!tok) return std::unexpected(tok.error());
    // This refers to the reader's single reused token, so whatever must outlast the next call to
    // Next is copied out.
    const xml::PullToken& t = **tok;
    if (t.kind == xml::PullToken::kEof) break;
    // Decoding ends with the root element; what follows it is not read.
    if (t.kind == xml::PullToken::kEnd && reader.Depth() == 0) break;
    // A start tag is counted in its own depth, but an end tag has already left it: <si> opens at
    // depth 2 and closes at depth 1.
    std::size_t depth = reader.Depth();
    if (t.kind == xml::PullToken::kStart) {
      if (depth == 1) {
        if (auto st = ExpectRootName(t.name, "sst"); !st) return std::unexpected(st.error());
        root_seen = true;
      } else if (depth == 2 && xml::LocalOf(t.name) == "si") {
        current.clear();
      } else if (depth == 3 && xml::LocalOf(t.name) == "t") {
        in_t = true;
        current.clear();  // a repeated t replaces the earlier one
      }
    } else if (t.kind == xml::PullToken::kEnd) {
      if (depth == 1 && xml::LocalOf(t.name) == "si")
        strings.push_back(std::move(current)), current.clear();
      if (depth == 2 && in_t) in_t = false;
    } else if (t.kind == xml::PullToken::kText && in_t && depth == 3) {
      // Appended, not assigned, since a comment or CDATA section inside the element splits its
      // text into several tokens.
      current += t.text;
    }
  }
  // Input without any element ends here, as the reader reports a plain end of file for it rather
  // than an error.
  if (!root_seen) return common::Fail("EOF");
  return strings;
}

common::Result<std::vector<XLSXSheetRef>> XLSXParser::parseWorkbook(const ZipPackage& pkg) const {
  std::vector<XLSXSheetRef> sheets;
  // A package without its workbook, or whose workbook is no XML, is no workbook: it would be
  // kept as an empty document and compared with every bid.
  auto wb_idx = pkg.Find("xl/workbook.xml");
  if (!wb_idx) return std::unexpected(NotXlsx(common::Error("xlsx: missing xl/workbook.xml")));
  auto wb = pkg.Read(*wb_idx, max_part_size_);
  // Damage to the part makes the file no workbook, while another failure, such as one of reading,
  // keeps its own meaning.
  if (!wb) return std::unexpected(NotXlsxIfCorrupt(wb.error()));
  pugi::xml_document doc;
  if (auto st = xml::Load(doc, *wb); !st) return std::unexpected(NotXlsx(st.error()));
  pugi::xml_node root = xml::Root(doc);
  if (!root) return std::unexpected(NotXlsx(common::Error("EOF")));
  if (auto st = ExpectRootName(root.name(), "workbook"); !st) return std::unexpected(NotXlsx(st.error()));

  std::map<std::string, std::string> rels;
  // Without this part the map stays empty, so no sheet resolves and the list comes back empty
  // rather than as an error.
  if (auto rel_idx = pkg.Find("xl/_rels/workbook.xml.rels")) {
    auto data = pkg.Read(*rel_idx, max_part_size_);
    if (!data) return std::unexpected(data.error());
    rels = parseRelations(*data);
  }
  pugi::xml_node list = xml::Child(root, "sheets");
  for (pugi::xml_node s = list.first_child(); s; s = s.next_sibling()) {
    if (s.type() != pugi::node_element || xml::LocalName(s) != "sheet") continue;
    auto it = rels.find(xml::AttrNS(s, kRelationshipsNs, "id"));
    // A sheet whose id has no relationship has no part to read; it is left out and so does not
    // count as a page either.
    if (it == rels.end()) continue;
    sheets.push_back({SheetPart(it->second), xml::Attr(s, "name")});
  }
  return sheets;
}

// Walks the sheet as a state machine: flags are set on start tags and cleared on the matching end
// tags, and the depth checks keep same-named elements elsewhere from being taken for cells. A cell
// is resolved when its c element closes, since only then are its type, value and inline text
// complete.
common::Result<std::string> XLSXParser::parseSheet(const ZipPackage& pkg, const std::string& part,
                                                   const std::vector<std::string>& shared,
                                                   TextBudget& budget, const CancelCheck& cancelled) const {
  auto idx = pkg.Find(part);
  if (!idx) return common::Fail("sheet not found: " + part);
  auto data = pkg.Read(*idx, max_part_size_, cancelled);
  if (!data) return std::unexpected(data.error());

  // Depths: 1 worksheet, 2 sheetData, 3 row, 4 c, 5 v or is, 6 is/t or is/r, 7 is/r/t.
  std::string out;
  // A row is gathered apart from the output, so that one without values adds neither text nor a
  // blank line.
  std::string row_text;
  bool row_has_value = false;
  std::string type, value, inline_text;
  enum class In { kNone, kValue, kInline } in = In::kNone;
  bool in_sheet_data = false, in_row = false, in_cell = false, in_is = false, in_run = false;
  bool root_seen = false;
  xml::PullReader reader(*data);
  for (std::size_t tokens = 1;; ++tokens) {
    if (tokens % kTokensBetweenChecks == 0 && IsCancelled(cancelled)) return std::unexpected(ErrReadCancelled());
    auto tok = reader.Next();
    if (!tok) return std::unexpected(tok.error());
    const xml::PullToken& t = **tok;
    if (t.kind == xml::PullToken::kEof) break;
    // Decoding ends with the root element; what follows it is not read.
    if (t.kind == xml::PullToken::kEnd && reader.Depth() == 0) break;
    const std::size_t depth = reader.Depth();
    std::string_view local =
        t.kind == xml::PullToken::kText ? std::string_view() : xml::LocalOf(t.name);
    if (t.kind == xml::PullToken::kStart) {
      if (depth == 1) {
        if (auto st = ExpectRootName(t.name, "worksheet"); !st) return std::unexpected(st.error());
        root_seen = true;
      } else if (depth == 2 && local == "sheetData") {
        in_sheet_data = true;
      } else if (depth == 3 && in_sheet_data && local == "row") {
        in_row = true;
        row_text.clear();
        row_has_value = false;
      } else if (depth == 4 && in_row && local == "c") {
        in_cell = true;
        // Cleared for each cell; a cell without a t attribute would otherwise inherit the type of
        // the one before it.
        type.clear();
        value.clear();
        inline_text.clear();
        for (const auto& a : t.attrs) {
          if (xml::LocalOf(a.name) == "t") type = a.value;
        }
      } else if (depth == 5 && in_cell && local == "v") {
        in = In::kValue;
        value.clear();
      } else if (depth == 5 && in_cell && local == "is") {
        in_is = true;
      } else if (in_is && depth == 6 && local == "r") {
        // Marks that a depth 7 t belongs to a text run. The same depth under another child of is,
        // such as the phonetic rPh, is not collected.
        in_run = true;
      } else if (in_is && local == "t" && (depth == 6 || (depth == 7 && in_run))) {
        in = In::kInline;
      }
    } else if (t.kind == xml::PullToken::kEnd) {
      if (depth == 1 && local == "sheetData") in_sheet_data = false;
      if (depth == 2 && in_row && local == "row") {
        in_row = false;
        if (row_has_value) {
          if (!out.empty()) out.push_back('\n');
          out += row_text;
        }
      }
      if (depth == 3 && in_cell && local == "c") {
        in_cell = false;
        std::string v = getCellValue(type, value, shared, inline_text);
        if (!v.empty()) {
          // Counted before it is added: many cells can name one long shared string, so the
          // text can outgrow the package many thousand times.
          const std::size_t row_after = row_text.size() + (row_has_value ? 1 : 0) + v.size();
          // With 10 bytes in `out`, a row holding "ab" and a new cell "cde", the row comes to 2 +
          // 1 + 3 = 6 and the sheet to 10 + 1 + 6 = 17 bytes, each 1 being a joining line feed.
          const std::size_t sheet_after = out.size() + (out.empty() ? 0 : 1) + row_after;
          // The sign is tested first: a header can use up the budget by itself, and a negative
          // `left` cast to unsigned would look like a huge allowance.
          if (budget.left < 0 || sheet_after > static_cast<std::uint64_t>(budget.left)) {
            // Callers skip a sheet that merely fails to parse; this flag is how they know to stop
            // instead.
            budget.exceeded = true;
            return std::unexpected(TextTooLong(budget.limit));
          }
          // A cell ends like a paragraph, as in a DOCX or PDF table: a tab would vanish from
          // the compared text and run the cells of a row together.
          if (row_has_value) row_text.push_back('\n');
          row_text += v;
          row_has_value = true;
        }
      }
      if (depth == 4 && local == "is") in_is = false;
      if (depth == 5 && local == "r") in_run = false;
      // Collecting ends with the element that began it: v closes at depth 4, an inline t at depth
      // 5 or 6, which is why the latter is matched by name.
      if ((depth == 4 && in == In::kValue) || (in == In::kInline && local == "t")) in = In::kNone;
    } else if (t.kind == xml::PullToken::kText) {
      if (in == In::kValue && depth == 5) value += t.text;
      if (in == In::kInline && (depth == 6 || depth == 7)) inline_text += t.text;
    }
  }
  if (!root_seen) return common::Fail("EOF");
  return out;
}

// Metadata is optional: a part that is absent, unreadable or has another root leaves the fields
// untouched and reports nothing.
void XLSXParser::extractMetadata(const ZipPackage& pkg, document::Metadata& metadata) const {
  auto data = pkg.ReadNamed("docProps/core.xml", max_part_size_);
  if (!data) return;
  pugi::xml_document doc;
  if (!xml::Load(doc, *data)) return;
  pugi::xml_node root = xml::Root(doc);
  if (!root || xml::LocalName(root) != "coreProperties") return;
  metadata.Title = xml::CharData(xml::Child(root, "title"));
  metadata.Author = xml::CharData(xml::Child(root, "creator"));
  std::string created = xml::CharData(xml::Child(root, "created"));
  std::string modified = xml::CharData(xml::Child(root, "modified"));
  if (!created.empty()) {
    // A time that does not parse leaves the field as it was.
    if (auto t = common::ParseRFC3339(created)) metadata.CreateTime = *t;
  }
  if (!modified.empty()) {
    if (auto t = common::ParseRFC3339(modified)) metadata.ModifyTime = *t;
  }
}

common::Result<ZipPackage> XLSXParser::openPackage(const std::string& path) {
  auto pkg = ZipPackage::Open(path);
  if (pkg) return pkg;
  // An encrypted workbook is a compound file, not a zip, so opening it fails as corrupt. Only then
  // is the second look worth taking, and it must come before the error is worded as a damaged
  // file.
  if (pkg.error().Is(common::ErrorCode::kCorrupt) && IsEncryptedOfficePackage(path))
    return std::unexpected(ErrPasswordProtected());
  return common::FailWrap("failed to open xlsx file", NotXlsxIfCorrupt(pkg.error()));
}

common::Result<document::Document> XLSXParser::Parse(const std::string& path) {
  return ParseWithOptions(path, opts_);
}

common::Result<document::Document> XLSXParser::ParseWithOptions(const std::string& path,
                                                                const ParseOptions& options) {
  // Taken before the package is opened, so `ParsedAt` is the moment the parse began.
  common::Time start = clock_->Now();
  auto pkg = openPackage(path);
  if (!pkg) return std::unexpected(pkg.error());
  document::Document doc;
  doc.Path = path;
  doc.Name = common::filepath::Base(path);
  doc.Format = "xlsx";
  auto info = getFileInfo(path);
  if (!info) return std::unexpected(info.error());
  doc.Size = info->Size;
  doc.ParsedAt = start;

  std::vector<std::string> shared;
  auto got = parseSharedStrings(*pkg, options.Cancelled);
  if (got) shared = std::move(*got);
  else if (got.error().Is(common::ErrorCode::kCancelled)) return std::unexpected(ErrReadCancelled());
  auto sheets = parseWorkbook(*pkg);
  if (!sheets) return common::FailWrap("failed to parse workbook", sheets.error());

  for (const auto& sheet : *sheets) {
    if (IsCancelled(options.Cancelled)) return std::unexpected(ErrReadCancelled());
    const std::string header = "【" + sheet.name + "】\n";
    // What is already spent when the sheet's cells begin: with a limit of 100, 40 bytes of content
    // and a 10-byte header, 40 + 1 + 10 = 51 are gone and the sheet may add 49.
    const auto before = static_cast<std::int64_t>(doc.Content.size() + (doc.Content.empty() ? 0 : 1) + header.size());
    TextBudget budget{max_text_size_, max_text_size_ - before};
    auto text = parseSheet(*pkg, sheet.path, shared, budget, options.Cancelled);
    if (!text && (budget.exceeded || text.error().Is(common::ErrorCode::kCancelled))) return std::unexpected(text.error());
    // The header is added only after the sheet was read, so a skipped one leaves no trace in the
    // text. A chart sheet, whose root is not worksheet, goes this way.
    if (!text) continue;
    if (!doc.Content.empty()) doc.Content.push_back('\n');
    doc.Content += header;
    doc.Content += *text;
    // parseSheet checks the budget only when a cell adds text, so sheets without values could pass
    // the limit by their headers alone; this catches them.
    if (static_cast<std::int64_t>(doc.Content.size()) > max_text_size_) {
      return std::unexpected(TextTooLong(max_text_size_));
    }
  }
  if (options.ExtractMetadata) extractMetadata(*pkg, doc.Metadata);
  // Counts the sheets listed, including those skipped above.
  doc.Metadata.PageCount = static_cast<std::int64_t>(sheets->size());
  doc.Metadata.WordCount = static_cast<std::int64_t>(common::FieldCount(doc.Content));
  doc.Status = document::kParseStatusDone;
  return doc;
}

common::Status XLSXParser::ParseStream(const std::string& path, const ChunkHandler& handler) {
  auto pkg = openPackage(path);
  if (!pkg) return std::unexpected(pkg.error());
  std::vector<std::string> shared;
  // As in a full parse, a failure here leaves the list empty; no cancellation check is passed on
  // this path.
  if (auto got = parseSharedStrings(*pkg)) shared = std::move(*got);
  auto sheets = parseWorkbook(*pkg);
  if (!sheets) return common::FailWrap("failed to parse workbook", sheets.error());
  for (std::size_t i = 0; i < sheets->size(); ++i) {
    // One chunk is held at a time, so each sheet may give up to the workbook's limit.
    const std::string header = "【" + (*sheets)[i].name + "】\n";
    TextBudget budget{max_text_size_, max_text_size_ - static_cast<std::int64_t>(header.size())};
    auto text = parseSheet(*pkg, (*sheets)[i].path, shared, budget);
    if (!text && budget.exceeded) return std::unexpected(text.error());
    if (!text) continue;
    TextChunk chunk;
    // The number is the sheet's place in the workbook, so a skipped sheet leaves a gap instead of
    // renumbering those after it.
    chunk.PageNo = static_cast<std::int64_t>(i + 1);
    chunk.Content = header + *text;
    if (auto st = handler(chunk); !st) return st;
  }
  return {};
}

}  // namespace veltrane::parser
