#include "parser/docx_text.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/utf8.h"
#include "parser/html_unescape.h"
#include "parser/text_stats.h"

namespace veltrane::parser::docx {

namespace {

// The scan works on the UTF-8 bytes: a window that matches an ASCII word holds only
// one-byte code points, so byte tests equal code-point tests and no code-point copy is needed.
bool At(std::string_view s, std::size_t i, std::string_view word) {
  return s.size() - i >= word.size() && s.compare(i, word.size(), word) == 0;
}

// The byte after an element name in a tag: the tag's end, its self-closing slash or the space
// before its attributes.
bool EndsElementName(char c) { return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<std::string> parseFldCharType(std::string_view xml, std::size_t start) {
  std::size_t gt = xml.find('>', start);
  if (gt == std::string_view::npos) return std::nullopt;
  std::string_view tag = xml.substr(start, gt - start);
  for (const char* type : {"begin", "separate", "end"}) {
    if (tag.find(std::string("fldCharType=\"") + type + "\"") != std::string_view::npos)
      return type;
  }
  return std::nullopt;
}

namespace {

// The element names the scan looks for, with the prefixes the part binds.
class Names {
 public:
  explicit Names(const ScanNames& names)
      : open_(names.w.empty() ? "<" : "<" + names.w + ":"),
        close_(names.w.empty() ? "</" : "</" + names.w + ":"),
        mc_open_("<" + names.mc + ":"),
        mc_close_("</" + names.mc + ":") {}

  // Where the local name of a WordprocessingML start or end tag at i begins, or 0.
  std::size_t StartName(std::string_view s, std::size_t i) const { return Prefixed(s, i, open_); }
  std::size_t EndName(std::string_view s, std::size_t i) const { return Prefixed(s, i, close_); }
  std::size_t McStartName(std::string_view s, std::size_t i) const { return Prefixed(s, i, mc_open_); }
  std::size_t McEndName(std::string_view s, std::size_t i) const { return Prefixed(s, i, mc_close_); }

 private:
  // The second byte decides most tags before the whole prefix is compared.
  static std::size_t Prefixed(std::string_view s, std::size_t i, const std::string& p) {
    if (s.size() - i <= p.size() || (p.size() > 1 && s[i + 1] != p[1])) return 0;
    return s.compare(i, p.size(), p) == 0 ? i + p.size() : 0;
  }
  std::string open_, close_, mc_open_, mc_close_;
};

// The local name `word` stands whole at `at`.
bool NameAt(std::string_view s, std::size_t at, std::string_view word) {
  return At(s, at, word) && (s.size() - at == word.size() || EndsElementName(s[at + word.size()]));
}

bool SelfClosing(std::string_view s, std::size_t gt) { return gt > 0 && s[gt - 1] == '/'; }

// Past the element whose start tag begins at i: its matching end tag, or the end of the part.
std::size_t SkipElement(std::string_view s, std::size_t i, const Names& names, std::string_view local) {
  std::size_t gt = s.find('>', i);
  if (gt == std::string_view::npos) return s.size();
  if (SelfClosing(s, gt)) return gt + 1;
  int depth = 1;
  std::size_t at = gt + 1;
  while ((at = s.find('<', at)) != std::string_view::npos) {
    if (std::size_t n = names.McStartName(s, at); n && NameAt(s, n, local)) {
      gt = s.find('>', at);
      if (gt == std::string_view::npos) return s.size();
      if (!SelfClosing(s, gt)) ++depth;
      at = gt + 1;
    } else if (std::size_t e = names.McEndName(s, at); e && NameAt(s, e, local)) {
      gt = s.find('>', at);
      if (gt == std::string_view::npos) return s.size();
      if (--depth == 0) return gt + 1;
      at = gt + 1;
    } else {
      ++at;
    }
  }
  return s.size();
}

// The value of the tag's attribute whose name ends in ":id" (r:id, whatever the prefix).
std::string RelationshipId(std::string_view s, std::size_t i) {
  const std::size_t gt = s.find('>', i);
  const std::string_view tag = s.substr(i, gt == std::string_view::npos ? std::string_view::npos : gt - i);
  for (std::size_t at = tag.find(":id="); at != std::string_view::npos; at = tag.find(":id=", at + 1)) {
    const std::size_t q = at + 4;
    if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) continue;
    const std::size_t end = tag.find(tag[q], q + 1);
    if (end != std::string_view::npos) return std::string(tag.substr(q + 1, end - q - 1));
  }
  return {};
}

// What the scan writes for a chunk's plain text: the entity decoding that follows must give
// the text back unchanged.
void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else out.push_back(c);
  }
}

}  // namespace

std::string stripXMLTags(std::string_view xml) { return stripXMLTags(xml, ScanOptions{}).value(); }

common::Result<std::string> stripXMLTags(std::string_view xml, const ScanOptions& options) {
  if (xml.find('<') == std::string_view::npos || xml.find('>') == std::string_view::npos) {
    return std::string(xml);
  }
  const Names names(options.names);
  bool in_text = false, in_instr = false, in_field = false, in_tag = false;
  // A paragraph's start or end asks for a line break, written before the next kept text, so
  // that empty paragraphs add nothing and the text does not end with one.
  bool line_break = false;
  // One entry per open mc:AlternateContent: whether one of its branches has been read. Word
  // writes a text box twice, as a drawing (the choice) and as VML (the fallback).
  std::vector<bool> alternatives;
  std::string out;
  out.reserve(xml.size() / 3);
  std::size_t i = 0;
  const std::size_t n = xml.size();
  constexpr std::size_t kCancelEvery = std::size_t{1} << 20;
  std::size_t next_check = kCancelEvery;
  while (i < n) {
    if (i >= next_check) {
      if (IsCancelled(options.cancelled)) return std::unexpected(ErrReadCancelled());
      next_check = i + kCancelEvery;
    }
    char c = xml[i];
    if (c == '>') {
      in_tag = false;
      ++i;
      continue;
    }
    if (c != '<') {
      // A run up to the next '<' or '>' is kept or dropped as a whole; neither byte can sit
      // inside a multi-byte sequence, so cutting there never splits a character.
      std::size_t stop = i;
      while (stop < n && xml[stop] != '<' && xml[stop] != '>') ++stop;
      if (!in_tag && in_text && !in_instr) {
        if (line_break && !out.empty() && out.back() != '\n') out.push_back('\n');
        line_break = false;
        std::string_view run = xml.substr(i, stop - i);
        if (common::IsValidUtf8(run)) {
          out.append(run);
        } else {
          out.append(common::ToValidUtf8(run));
        }
      }
      i = stop;
      continue;
    }
    if (std::size_t mc = names.McStartName(xml, i)) {
      if (NameAt(xml, mc, "AlternateContent")) {
        const std::size_t gt = xml.find('>', i);
        if (gt != std::string_view::npos && !SelfClosing(xml, gt)) alternatives.push_back(false);
      } else if (!alternatives.empty() && (NameAt(xml, mc, "Choice") || NameAt(xml, mc, "Fallback"))) {
        if (alternatives.back()) {
          i = SkipElement(xml, i, names, NameAt(xml, mc, "Choice") ? "Choice" : "Fallback");
          in_tag = false;
          continue;
        }
        alternatives.back() = true;
      }
      in_tag = true;
      ++i;
      continue;
    }
    if (std::size_t mc = names.McEndName(xml, i)) {
      if (NameAt(xml, mc, "AlternateContent") && !alternatives.empty()) alternatives.pop_back();
      in_tag = true;
      ++i;
      continue;
    }
    // Every test below starts with the WordprocessingML prefix; anything else is an ordinary tag.
    const bool closing = n - i > 1 && xml[i + 1] == '/';
    const std::size_t start_name = closing ? 0 : names.StartName(xml, i);
    const std::size_t end_name = closing ? names.EndName(xml, i) : 0;
    if (!start_name && !end_name) {
      in_tag = true;
      ++i;
      continue;
    }
    // The letter after the prefix picks the one or two tests that can match; "p" and "t" must
    // be the whole element name, not the start of pPr, proofErr, tab or tbl.
    const char k = start_name && start_name < n ? xml[start_name] : '\0';
    const char e = end_name && end_name < n ? xml[end_name] : '\0';
    const bool whole_name = start_name && (start_name + 1 >= n || EndsElementName(xml[start_name + 1]));
    if (k == 'p' && whole_name) line_break = true;
    if (e == 'p' && At(xml, end_name, "p>")) line_break = true;
    if (k == 'f' && At(xml, start_name, "fldChar")) {
      auto t = parseFldCharType(xml, i);
      if (t) in_field = (*t == "begin");
    }
    if (k == 'a' && options.alt_chunk && NameAt(xml, start_name, "altChunk")) {
      // The imported text stands where the chunk does, as paragraphs of its own.
      auto chunk = options.alt_chunk(RelationshipId(xml, i));
      if (!chunk) return std::unexpected(chunk.error());
      if (!chunk->empty()) {
        if (!out.empty() && out.back() != '\n') out.push_back('\n');
        AppendEscaped(out, *chunk);
        line_break = true;
      }
    }
    if (k == 'i' && At(xml, start_name, "instrText")) {
      std::size_t gt = xml.find('>', i);
      if (gt != std::string_view::npos) {
        in_instr = true;
        in_tag = false;
        i = gt + 1;
      } else {
        in_tag = true;
        ++i;
      }
      continue;
    }
    if (e == 'i' && At(xml, end_name, "instrText>")) {
      in_instr = false;
      in_tag = false;
      i = end_name + 10;
      continue;
    }
    if (k == 't' && whole_name) {
      std::size_t gt = xml.find('>', i);
      if (gt != std::string_view::npos) {
        // An empty <w:t/> holds no text and has no end tag to clear the flag.
        if (!in_field && xml[gt - 1] != '/') in_text = true;
        in_tag = false;
        i = gt + 1;
      } else {
        in_tag = true;
        ++i;
      }
      continue;
    }
    if (e == 't' && At(xml, end_name, "t>")) {
      in_text = false;
      in_tag = false;
      i = end_name + 2;
      continue;
    }
    in_tag = true;
    ++i;
  }
  return out;
}

namespace {

std::unique_ptr<RE2> Compile(const char* pattern) {
  RE2::Options opts;
  // Byte semantics: the patterns are ASCII and the text is valid UTF-8, so matches never cut
  // a character, and Latin-1 mode is much faster.
  opts.set_encoding(RE2::Options::EncodingLatin1);
  opts.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, opts);
  if (!re->ok()) return nullptr;
  return re;
}

const std::vector<std::unique_ptr<RE2>>& FieldPatterns() {
  static const auto* patterns = [] {
    auto* v = new std::vector<std::unique_ptr<RE2>>();
    for (
        const char* p : {
            R"(TOC(?:\s+\\\w+|\s+"[^"]*"|\s+\w+)*)",
            R"(HYPERLINK\s+\\\w+\s+[^\s]+)",
            R"(HYPERLINK\s+\\\w+\s+"[^"]*")",
            R"(HYPERLINK\s+\\\w+\s+\S+)",
            R"(PAGEREF\s+\w+\s+\\\w+)",
            R"(REF\s+_Ref\w*\s+\\\w+)",
            R"(REF\s+\w+\s+\\\w+)",
            R"(SEQ\s+\w+\s+\\\\\*\s+ARABIC)",
            R"(STYLEREF\s+\w+\s+\\\w+)",
            R"(BARCODE\s+\\\\\w+)",
            R"(MERGEFIELD\s+\w+)",
            R"((?:AUTHOR|COMMENTS|CREATEDATE|DATE|FILENAME|FOOTER|HEADER|INFO|KEYWORDS|LASTSAVEDBY|NOTEREF|PRINTDATE|REVISIONNUM|SUBJECT|TEMPLATE|TITLE|USERINITIALS)\s*)",
            R"(_Toc\d+)",
            R"(_Ref\d+)",
        }) {
      if (auto re = Compile(p)) v->push_back(std::move(re));
    }
    return v;
  }();
  return *patterns;
}

// Every pattern starts with one of these words; a text without any of them is left alone.
const RE2& FieldWordPrefilter() {
  static const RE2* re =
      Compile(
          "TOC|HYPERLINK|PAGEREF|REF|SEQ|STYLEREF|BARCODE|MERGEFIELD|AUTHOR|COMMENTS|CREATEDATE|"
          "DATE|"
          "FILENAME|FOOTER|HEADER|INFO|KEYWORDS|LASTSAVEDBY|NOTEREF|PRINTDATE|REVISIONNUM|SUBJECT|"
          "TEMPLATE|TITLE|USERINITIALS|_Toc|_Ref")
          .release();
  return *re;
}

}  // namespace

std::string cleanFieldCodes(std::string text) {
  if (RE2::PartialMatch(text, FieldWordPrefilter())) {
    for (const auto& re : FieldPatterns()) {
      if (RE2::PartialMatch(text, *re)) RE2::GlobalReplace(&text, *re, "");
    }
  }
  // Fold white space line by line in place: the output never outgrows what it has read.
  std::size_t write = 0;
  std::size_t read = 0;
  while (true) {
    std::size_t nl = text.find('\n', read);
    std::size_t end = nl == std::string::npos ? text.size() : nl;
    bool first_field = true;
    // Each field moves back before the scan reads past it; writing stays behind reading.
    common::ForEachField(std::string_view(text).substr(read, end - read), [&](std::string_view f) {
      if (!first_field) text[write++] = ' ';
      if (text.data() + write != f.data()) std::memmove(text.data() + write, f.data(), f.size());
      write += f.size();
      first_field = false;
    });
    if (nl == std::string::npos) break;
    text[write++] = '\n';
    read = nl + 1;
  }
  text.resize(write);
  return text;
}

std::string cleanDocxContent(std::string_view text) {
  std::string out = cleanFieldCodes(std::string(text));
  cleanTextInPlace(out);
  return out;
}

std::string extractText(std::string document_xml) { return extractText(std::move(document_xml), ScanOptions{}).value(); }

common::Result<std::string> extractText(std::string document_xml, const ScanOptions& options) {
  // Each stage's input is released before the next, so that peak memory stays near two texts.
  auto scanned = stripXMLTags(document_xml, options);
  if (!scanned) return std::unexpected(scanned.error());
  std::string stripped = std::move(*scanned);
  std::string().swap(document_xml);
  std::string text = UnescapeHtml(stripped);
  std::string().swap(stripped);
  text = cleanFieldCodes(std::move(text));
  cleanTextInPlace(text);
  return text;
}

std::vector<document::Page> buildPagesByChars(const std::string& text, std::int64_t page_count,
                                              const std::vector<document::Image>& /*images*/) {
  std::vector<document::Page> pages;
  std::u32string runes = common::DecodeUtf8(text);
  const auto total = static_cast<std::int64_t>(runes.size());
  for (std::int64_t i = 1; i <= page_count; ++i) {
    document::Page p;
    p.PageNo = i;
    if (total > 0) {
      std::int64_t step = total / page_count;
      if (step == 0) step = 1;
      std::int64_t start = step * (i - 1);
      if (start < total) {
        std::int64_t end = (i == page_count) ? total : std::min(start + step, total);
        p.Content = common::EncodeUtf8(std::u32string_view(runes).substr(
            static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
      }
    }
    pages.push_back(std::move(p));
  }
  return pages;
}

std::vector<document::Page> buildPages(const std::string& text, std::int64_t page_count,
                                       const std::vector<document::Image>& images) {
  std::vector<document::Page> pages;
  page_count = std::min(page_count, kMaxBuiltPages);
  if (page_count <= 1) {
    pages.push_back(document::Page{1, text, images});
    return pages;
  }
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (true) {
    std::size_t nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  const auto count = static_cast<std::int64_t>(lines.size());
  if (count < page_count) {
    pages = buildPagesByChars(text, page_count, images);
  } else {
    std::int64_t per = count / page_count;
    for (std::int64_t i = 1; i <= page_count; ++i) {
      std::int64_t from = (i - 1) * per;
      std::int64_t to = i == page_count ? count : i * per;
      document::Page p;
      p.PageNo = i;
      for (std::int64_t k = from; k < to; ++k) {
        if (k > from) p.Content.push_back('\n');
        p.Content.append(lines[static_cast<std::size_t>(k)]);
      }
      pages.push_back(std::move(p));
    }
  }
  if (!images.empty() && !pages.empty()) pages.front().Images = images;
  return pages;
}

}  // namespace veltrane::parser::docx
