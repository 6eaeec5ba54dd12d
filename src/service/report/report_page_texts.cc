/*
 * Collects the texts of an interactive page so that each is written once and pairs refer to it by
 * number. Short texts and figures get indexes in order of first use. Passages of documents become
 * a source number and a UTF-16 start, and only the stretches not yet written are added. New
 * entries gather in pending strings until TakePending hands them out as script elements, while the
 * maps of numbers live on, so one object must serve the whole page.
 */
#include "service/report/report_page_texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "common/ascii.h"
#include "common/utf8.h"
#include "service/report/report_html_writer.h"

namespace veltrane::service {
namespace {

// Close enough that finding a position reads little: a report looks up two per paragraph.
constexpr std::size_t kMarkEvery = 256;

bool StartsScriptTag(std::string_view s, std::size_t at) {
  constexpr std::string_view kName = "script";
  return s.size() - at >= kName.size() && common::EqualFoldAscii(s.substr(at, kName.size()), kName);
}

std::size_t UnitsOf(char32_t rune) { return rune >= 0x10000 ? 2 : 1; }

}  // namespace

void AppendScriptJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '<':
        if (i + 1 < s.size() && s[i + 1] == '/') {
          out += "<\\/";
          ++i;
        } else if (i + 1 < s.size() && (s[i + 1] == '!' || StartsScriptTag(s, i + 1))) {
          out += "\\u003c";
        } else {
          out += '<';
        }
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::size_t Utf16Length(std::string_view s) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size();) {
    const common::DecodedRune d = common::DecodeRune(s, i);
    units += UnitsOf(d.rune);
    i += d.size;
  }
  return units;
}

int ReportPageTexts::Markup(std::string markup) {
  // The new index is the table's size before the insertion, so indexes run 0, 1, 2 in the order in
  // which entries are appended to the pending list. Both must grow together, since the entries
  // carry no number of their own.
  auto [it, fresh] = markup_ids_.try_emplace(std::move(markup), static_cast<int>(markup_ids_.size()));
  if (fresh) {
    if (!pending_markup_.empty()) pending_markup_ += ',';
    AppendScriptJsonString(pending_markup_, it->first);
  }
  return it->second;
}

int ReportPageTexts::Text(std::string_view text) {
  HtmlOut h;
  h.Text(text);
  return Markup(h.take());
}

int ReportPageTexts::Figure(std::string_view text, std::string_view page, std::string_view signature,
                            std::string_view cls, std::string_view label) {
  // Keyed by the plain fields: most figures are met again, and escaping them again would cost
  // a report of many pairs more than all the rest.
  std::string key;
  // Each field's length goes before it so that different splits cannot give the same key: "ab",
  // "c" starts 2:ab1:c, while "a", "bc" starts 1:a2:bc.
  for (std::string_view field : {text, page, signature, cls, label}) {
    key += std::to_string(field.size());
    key += ':';
    key += field;
  }
  auto [it, fresh] = figure_ids_.try_emplace(std::move(key), static_cast<int>(figure_ids_.size()));
  if (fresh) {
    if (!pending_figures_.empty()) pending_figures_ += ',';
    pending_figures_ += fmt::format("[{},{},{},{},{}]", Text(text), Text(page), Text(signature), Text(cls), Text(label));
  }
  return it->second;
}

// The first call for a source walks its whole text and sets a mark at the first character start at
// or after each 256-byte step. In a text of 3-byte characters the second mark is (258, 86), and
// byte 261 is found from it in one step as unit 87. Later calls decode only from the nearest mark.
// The end of the text is a valid position too.
std::optional<std::size_t> ReportPageTexts::UnitsAt(Source& source, std::size_t at) {
  const std::string_view text = *source.text;
  if (source.marks.empty()) {
    std::size_t units = 0, next = 0;
    for (std::size_t i = 0; i < text.size();) {
      if (i >= next) {
        source.marks.emplace_back(i, units);
        next = i + kMarkEvery;
      }
      const common::DecodedRune d = common::DecodeRune(text, i);
      units += UnitsOf(d.rune);
      i += d.size;
    }
    // An empty text still gets a mark, because the search below steps back from its result.
    if (source.marks.empty()) source.marks.emplace_back(0, 0);
  }
  auto mark = std::upper_bound(source.marks.begin(), source.marks.end(), std::make_pair(at, ~std::size_t{0}));
  --mark;  // the first mark is at byte 0
  std::size_t i = mark->first, units = mark->second;
  while (i < at && i < text.size()) {
    const common::DecodedRune d = common::DecodeRune(text, i);
    units += UnitsOf(d.rune);
    i += d.size;
  }
  if (i != at) return std::nullopt;
  return units;
}

void ReportPageTexts::Cover(int id, std::size_t from, std::size_t to) {
  Source& source = sources_[static_cast<std::size_t>(id)];
  std::vector<std::pair<std::size_t, std::size_t>> gaps;
  std::size_t pos = from;
  // The range that starts at or before `from` may reach into the stretch, so its end moves the
  // start forward. With [10, 20) and [30, 40) written, covering [15, 35) begins at 20 and adds
  // just [20, 30).
  auto it = source.written.upper_bound(from);
  if (it != source.written.begin()) pos = std::max(pos, std::prev(it)->second);
  for (; it != source.written.end() && it->first < to; ++it) {
    if (it->first > pos) gaps.emplace_back(pos, it->first);
    pos = std::max(pos, it->second);
  }
  if (pos < to) gaps.emplace_back(pos, to);
  for (const auto& [start, end] : gaps) {
    // Every end of a gap is an end of a passage, where a character starts.
    const std::size_t units = UnitsAt(source, start).value_or(0);
    if (!pending_texts_.empty()) pending_texts_ += ',';
    pending_texts_ += fmt::format("[{},{},", id, units);
    AppendScriptJsonString(pending_texts_, common::ToValidUtf8(std::string_view(*source.text).substr(start, end - start)));
    pending_texts_ += ']';
    source.written.emplace(start, end);
  }
}

int ReportPageTexts::OwnText(std::string_view text, std::shared_ptr<const std::string> holder) {
  if (auto found = own_ids_.find(text); found != own_ids_.end()) return found->second;
  const int id = static_cast<int>(sources_.size());
  sources_.push_back({std::move(holder), {}, {}});
  // The key is a view into the string held by the source's shared pointer, so it stays valid when
  // the vector of sources grows.
  own_ids_.emplace(std::string_view(*sources_.back().text), id);
  Cover(id, 0, sources_.back().text->size());
  return id;
}

ReportPageTexts::Place ReportPageTexts::Passage(const check::PassageText& passage) {
  if (passage.empty()) return {};
  const std::shared_ptr<const std::string>& text = passage.source();
  const std::size_t from = passage.offset(), to = from + passage.size();
  // A text of its own (a paragraph copied out, a test's literal) is keyed by what it says.
  if (from == 0 && to == text->size()) return {OwnText(passage.view(), text), 0};
  // Keying by address works because the source keeps the string alive, so its address cannot be
  // reused by another text.
  auto [it, fresh] = shared_ids_.try_emplace(text.get(), static_cast<int>(sources_.size()));
  if (fresh) sources_.push_back({text, {}, {}});
  const int id = it->second;
  Source& source = sources_[static_cast<std::size_t>(id)];
  const std::optional<std::size_t> start = UnitsAt(source, from);
  if (!start || !UnitsAt(source, to)) {
    // Cut inside a character: read alone it decodes otherwise than inside its document.
    return {OwnText(passage.view(), std::make_shared<const std::string>(passage.view())), 0};
  }
  Cover(id, from, to);
  return {id, *start};
}

// Elements must reach the page in the order of the calls, because indexes go on counting from
// earlier ones. The texts a pending figure names are in this result or in an earlier one.
std::string ReportPageTexts::TakePending() {
  std::string out;
  if (!pending_markup_.empty()) {
    out += "<script type=\"application/json\" class=\"vt-s\">[";
    out += pending_markup_;
    out += "]</script>\n";
    pending_markup_.clear();
  }
  if (!pending_figures_.empty()) {
    out += "<script type=\"application/json\" class=\"vt-f\">[";
    out += pending_figures_;
    out += "]</script>\n";
    pending_figures_.clear();
  }
  if (!pending_texts_.empty()) {
    out += "<script type=\"application/json\" class=\"vt-t\">[";
    out += pending_texts_;
    out += "]</script>\n";
    pending_texts_.clear();
  }
  return out;
}

}  // namespace veltrane::service
