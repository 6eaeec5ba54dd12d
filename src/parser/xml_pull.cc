/*
 * Splits XML held in memory into start, end and text tokens, one per call, without building a
 * tree. PullReader keeps a position in the data and a stack of open element names; the stack
 * checks that tags nest and tells callers how deep they are. Names are views into the input, which
 * must outlive the reader, and the returned pointer leads to one token that the next call
 * overwrites. CheckPart drives the same reader to test a whole part.
 */
#include "parser/xml_pull.h"

#include "common/utf8.h"

namespace veltrane::parser::xml {

namespace {

// Defined by what ends a name, so bytes of non-ASCII letters pass, and so does the colon of a
// prefixed name.
bool IsNameChar(char c) {
  return !(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/' || c == '=' ||
           c == '<' || c == '"' || c == '\'');
}

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// "x:row" gives "row", and a name without a prefix is returned whole. The result is a view into
// the argument.
std::string_view LocalOf(std::string_view qname) {
  std::size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

common::Result<const PullToken*> PullReader::Error(const std::string& what) const {
  return common::Fail("XML syntax error at offset " + std::to_string(pos_) + ": " + what);
}

// Copies the stretches between references as they are and replaces each reference. An entity other
// than the five predefined ones is an error, since no declarations are read.
common::Status PullReader::DecodeText(std::string_view raw, std::string& out) const {
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    std::size_t semi = raw.find(';', amp);
    // Bounds the length of a reference, so a stray ampersand is not paired with a semicolon far
    // along in the text. The longest usual form, &#x10FFFF;, has a distance of 9 and fits.
    if (semi == std::string_view::npos || semi - amp > 12) {
      return common::Fail("XML syntax error: invalid character entity");
    }
    std::string_view ent = raw.substr(amp + 1, semi - amp - 1);
    if (ent == "lt") {
      out.push_back('<');
    } else if (ent == "gt") {
      out.push_back('>');
    } else if (ent == "amp") {
      out.push_back('&');
    } else if (ent == "quot") {
      out.push_back('"');
    } else if (ent == "apos") {
      out.push_back('\'');
    } else if (ent.size() >= 2 && ent[0] == '#') {
      bool hex = ent[1] == 'x';
      std::string_view digits = ent.substr(hex ? 2 : 1);
      if (digits.empty())
        return common::Fail("XML syntax error: invalid character entity &" + std::string(ent) +
                            ";");
      std::uint32_t v = 0;
      for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') {
          d = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
          d = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
          d = c - 'A' + 10;
        } else {
          return common::Fail("XML syntax error: invalid character entity &" + std::string(ent) +
                              ";");
        }
        v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        // Tested after each digit, which also keeps `v` from overflowing: before a step it is at
        // most 0x10FFFF, and sixteen times that plus 15 still fits 32 bits.
        if (v > 0x10FFFF)
          return common::Fail("XML syntax error: invalid character entity &" + std::string(ent) +
                              ";");
      }
      common::AppendUtf8(out, static_cast<char32_t>(v));
    } else {
      return common::Fail("XML syntax error: invalid character entity &" + std::string(ent) + ";");
    }
    i = semi + 1;
  }
  return {};
}

common::Result<const PullToken*> PullReader::Next() {
  tok_.attrs.clear();
  tok_.text.clear();
  // The second half of a self-closing tag: <v/> was returned as a start, and this call returns its
  // end. The token's name is still the one set by the start.
  if (pending_end_) {
    pending_end_ = false;
    tok_.kind = PullToken::kEnd;
    stack_.pop_back();
    return &tok_;
  }
  while (true) {
    if (pos_ >= data_.size()) {
      // The data may run out only when each opened element has been closed.
      if (!stack_.empty()) return Error("unexpected EOF");
      tok_.kind = PullToken::kEof;
      return &tok_;
    }
    if (data_[pos_] != '<') {
      // Text runs to the next tag, so blanks between elements come back as text tokens too, and
      // callers must tell by their own state which text they want.
      std::size_t lt = data_.find('<', pos_);
      if (lt == std::string_view::npos) lt = data_.size();
      std::string_view raw = data_.substr(pos_, lt - pos_);
      pos_ = lt;
      if (auto st = DecodeText(raw, tok_.text); !st) return std::unexpected(st.error());
      tok_.kind = PullToken::kText;
      return &tok_;
    }
    std::string_view rest = data_.substr(pos_);
    if (rest.starts_with("<!--")) {
      // The search starts behind the opening dashes, so these cannot also serve as part of the
      // closing mark.
      std::size_t e = data_.find("-->", pos_ + 4);
      if (e == std::string_view::npos) return Error("unexpected EOF in comment");
      pos_ = e + 3;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      std::size_t e = data_.find("]]>", pos_ + 9);
      if (e == std::string_view::npos) return Error("unexpected EOF in CDATA section");
      // Taken literally: "a&amp;b" in such a section stays as written, with no reference decoded.
      tok_.text.assign(data_.substr(pos_ + 9, e - pos_ - 9));
      pos_ = e + 3;
      tok_.kind = PullToken::kText;
      return &tok_;
    }
    if (rest.starts_with("<?")) {
      std::size_t e = data_.find("?>", pos_ + 2);
      if (e == std::string_view::npos) return Error("unexpected EOF in processing instruction");
      pos_ = e + 2;
      continue;
    }
    // Must come after the comment and CDATA tests, as both begin with the same two characters.
    if (rest.starts_with("<!")) {
      // A DOCTYPE: skipped, with its internal subset; entities it declares stay undefined.
      int depth = 0;
      std::size_t i = pos_ + 2;
      for (; i < data_.size(); ++i) {
        if (data_[i] == '[') ++depth;
        if (data_[i] == ']') --depth;
        // A > inside the square brackets belongs to a declaration of the subset; only one outside
        // them ends the DOCTYPE.
        if (data_[i] == '>' && depth <= 0) break;
      }
      if (i >= data_.size()) return Error("unexpected EOF in directive");
      pos_ = i + 1;
      continue;
    }
    if (rest.starts_with("</")) {
      std::size_t i = pos_ + 2;
      std::size_t start = i;
      while (i < data_.size() && IsNameChar(data_[i])) ++i;
      std::string_view name = data_.substr(start, i - start);
      while (i < data_.size() && IsBlankChar(data_[i])) ++i;
      if (i >= data_.size() || data_[i] != '>') return Error("invalid end tag");
      // Whole names are compared, prefix included, so <x:c> is not closed by </c>.
      if (stack_.empty() || stack_.back() != name) {
        return Error("unexpected end element </" + std::string(name) + ">");
      }
      stack_.pop_back();
      pos_ = i + 1;
      tok_.kind = PullToken::kEnd;
      tok_.name = name;
      return &tok_;
    }
    // Start tag.
    std::size_t i = pos_ + 1;
    std::size_t start = i;
    while (i < data_.size() && IsNameChar(data_[i])) ++i;
    std::string_view name = data_.substr(start, i - start);
    if (name.empty()) return Error("expected element name after <");
    while (true) {
      while (i < data_.size() && IsBlankChar(data_[i])) ++i;
      if (i >= data_.size()) return Error("unexpected EOF in tag");
      if (data_[i] == '>') {
        ++i;
        break;
      }
      if (data_[i] == '/') {
        if (i + 1 >= data_.size() || data_[i + 1] != '>') return Error("expected /> in element");
        i += 2;
        // The element is still pushed below like any other, so its depth is the same as if it were
        // written with two tags; the next call pops it.
        pending_end_ = true;
        break;
      }
      std::size_t astart = i;
      while (i < data_.size() && IsNameChar(data_[i])) ++i;
      std::string_view aname = data_.substr(astart, i - astart);
      if (aname.empty()) return Error("invalid attribute");
      while (i < data_.size() && IsBlankChar(data_[i])) ++i;
      if (i >= data_.size() || data_[i] != '=') return Error("attribute name without = in element");
      ++i;
      while (i < data_.size() && IsBlankChar(data_[i])) ++i;
      if (i >= data_.size() || (data_[i] != '"' && data_[i] != '\''))
        return Error("unquoted or missing attribute value");
      char q = data_[i++];
      // Only the quote that opened the value closes it, so the other kind may stand inside.
      std::size_t vend = data_.find(q, i);
      if (vend == std::string_view::npos) return Error("unexpected EOF in attribute value");
      PullAttr a;
      a.name = aname;
      if (auto st = DecodeText(data_.substr(i, vend - i), a.value); !st)
        return std::unexpected(st.error());
      tok_.attrs.push_back(std::move(a));
      i = vend + 1;
    }
    pos_ = i;
    stack_.push_back(name);
    tok_.kind = PullToken::kStart;
    tok_.name = name;
    return &tok_;
  }
}

// Pulls tokens up to the end of the root, so a syntax or nesting error anywhere inside it is
// found. The root's name is compared without its prefix, and what follows the root is not looked
// at.
common::Status CheckPart(std::string_view data, std::string_view root) {
  PullReader reader(data);
  bool root_seen = false;
  while (true) {
    auto tok = reader.Next();
    if (!tok) return std::unexpected(tok.error());
    const PullToken& t = **tok;
    if (t.kind == PullToken::kEof) break;
    if (t.kind == PullToken::kStart && reader.Depth() == 1) {
      if (LocalOf(t.name) != root) {
        return common::Fail("根元素是 <" + std::string(t.name) + ">，不是 <" + std::string(root) + ">");
      }
      root_seen = true;
    }
    if (t.kind == PullToken::kEnd && reader.Depth() == 0) break;
  }
  // Reached by data that holds no element, such as empty input, which the reader itself accepts.
  if (!root_seen) return common::Fail("没有根元素");
  return {};
}

}  // namespace veltrane::parser::xml
