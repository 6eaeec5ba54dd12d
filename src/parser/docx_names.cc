#include "parser/docx_names.h"

#include <algorithm>
#include <cstring>
#include <pugixml.hpp>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/utf8.h"
#include "parser/xml_util.h"

namespace veltrane::parser::docx {

namespace {

bool IsWordMl(std::string_view uri) { return uri == kWordMlNamespace || uri == kWordMlStrictNamespace; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct Binding {
  std::string prefix;  // "" for the default namespace
  std::string uri;
};

// The namespace declarations of the root's start tag, and where that tag ends.
std::pair<std::vector<Binding>, std::size_t> RootDeclarations(std::string_view s) {
  std::vector<Binding> out;
  std::size_t i = 0;
  while (true) {
    i = s.find('<', i);
    if (i == std::string_view::npos) return {out, s.size()};
    if (s.compare(i, 4, "<!--") == 0) {
      std::size_t end = s.find("-->", i + 4);
      if (end == std::string_view::npos) return {out, s.size()};
      i = end + 3;
    } else if (s.compare(i, 2, "<?") == 0 || s.compare(i, 2, "<!") == 0) {
      std::size_t end = s.find('>', i);
      if (end == std::string_view::npos) return {out, s.size()};
      i = end + 1;
    } else {
      break;
    }
  }
  ++i;
  while (i < s.size() && !IsSpace(s[i]) && s[i] != '>' && s[i] != '/') ++i;  // the root's name
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    if (i >= s.size() || s[i] == '>' || s[i] == '/') break;
    const std::size_t name_start = i;
    while (i < s.size() && !IsSpace(s[i]) && s[i] != '=' && s[i] != '>') ++i;
    const std::string_view name = s.substr(name_start, i - name_start);
    while (i < s.size() && IsSpace(s[i])) ++i;
    if (i >= s.size() || s[i] != '=') break;
    ++i;
    while (i < s.size() && IsSpace(s[i])) ++i;
    if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) break;
    const std::size_t close = s.find(s[i], i + 1);
    if (close == std::string_view::npos) break;
    const std::string_view value = s.substr(i + 1, close - i - 1);
    if (name == "xmlns") out.push_back({"", std::string(value)});
    if (name.starts_with("xmlns:")) out.push_back({std::string(name.substr(6)), std::string(value)});
    i = close + 1;
  }
  const std::size_t gt = s.find('>', i);
  return {out, gt == std::string_view::npos ? s.size() : gt + 1};
}

// Whether any namespace declaration in the part after `from`, wherever it stands, satisfies
// `test`: a writer that splices XML declares the namespaces of what it inserts on the inserted
// element itself.
template <typename Test>
bool AnyInnerDeclaration(std::string_view s, std::size_t from, Test test) {
  constexpr std::string_view kXmlns = "xmlns";
  while (from < s.size()) {
    const void* hit = ::memmem(s.data() + from, s.size() - from, kXmlns.data(), kXmlns.size());
    if (hit == nullptr) return false;
    std::size_t at = static_cast<const char*>(hit) - s.data();
    from = at + kXmlns.size();
    // An attribute name follows white space; "wp14:anchorId" or a word in the text is none.
    if (at == 0 || !IsSpace(s[at - 1])) continue;
    at += kXmlns.size();
    std::string_view prefix;
    if (at < s.size() && s[at] == ':') {
      const std::size_t name_start = ++at;
      while (at < s.size() && !IsSpace(s[at]) && s[at] != '=' && s[at] != '>') ++at;
      prefix = s.substr(name_start, at - name_start);
    }
    while (at < s.size() && IsSpace(s[at])) ++at;
    if (at >= s.size() || s[at] != '=') continue;
    ++at;
    while (at < s.size() && IsSpace(s[at])) ++at;
    if (at >= s.size() || (s[at] != '"' && s[at] != '\'')) continue;
    const std::size_t close = s.find(s[at], at + 1);
    if (close == std::string_view::npos) return false;
    if (test(Binding{std::string(prefix), std::string(s.substr(at + 1, close - at - 1))})) return true;
    from = close;
  }
  return false;
}

// A declaration below the root that the root's prefixes do not read alike: WordprocessingML or
// markup compatibility under another prefix, or their prefixes bound to something else.
bool ScopedDifferently(const Binding& b, const ScanNames& names, std::string_view word_uri) {
  if (IsWordMl(b.uri) ? b.prefix != names.w || b.uri != word_uri : b.prefix == names.w) return true;
  return b.uri == kMarkupCompatibilityNamespace ? b.prefix != names.mc : b.prefix == names.mc;
}

bool Mentions(std::string_view s, std::size_t from, std::string_view uri) {
  return s.size() > from && ::memmem(s.data() + from, s.size() - from, uri.data(), uri.size()) != nullptr;
}

}  // namespace

PartNames ReadRootBindings(std::string_view xml) {
  PartNames out;
  const auto [bindings, body] = RootDeclarations(xml);
  std::vector<Binding> word;
  for (const Binding& b : bindings) {
    if (IsWordMl(b.uri)) word.push_back(b);
    if (b.uri == kMarkupCompatibilityNamespace) out.names.mc = b.prefix;
  }
  if (word.size() == 1) {
    out.names.w = word.front().prefix;
    const ScanNames root{out.names.w, out.names.mc.empty() ? "mc" : out.names.mc};
    out.needs_renaming = AnyInnerDeclaration(
        xml, body, [&](const Binding& b) { return ScopedDifferently(b, root, word.front().uri); });
  } else if (word.empty()) {
    // "w:" is kept for a part that binds it to nothing; bound to another vocabulary it is none.
    const bool w_taken = std::any_of(bindings.begin(), bindings.end(), [](const Binding& b) { return b.prefix == "w"; });
    out.needs_renaming =
        w_taken || Mentions(xml, body, kWordMlNamespace) || Mentions(xml, body, kWordMlStrictNamespace);
  } else {
    out.needs_renaming = true;
  }
  // An empty prefix for markup compatibility would make every tag look like one of its own.
  if (out.names.mc.empty()) out.names.mc = "mc";
  return out;
}

namespace {

// Namespace scopes along the walk: each prefix's bindings, innermost last.
class Scopes {
 public:
  void Enter(const pugi::xml_node& el) {
    std::vector<std::string> declared;
    for (pugi::xml_attribute a = el.first_attribute(); a; a = a.next_attribute()) {
      std::string_view name = a.name();
      if (name != "xmlns" && !name.starts_with("xmlns:")) continue;
      std::string prefix(name == "xmlns" ? std::string_view() : name.substr(6));
      bound_[prefix].push_back(a.value());
      declared.push_back(std::move(prefix));
    }
    frames_.push_back(std::move(declared));
  }
  void Leave() {
    for (const std::string& prefix : frames_.back()) bound_[prefix].pop_back();
    frames_.pop_back();
  }
  std::string_view Uri(std::string_view prefix) const {
    auto it = bound_.find(std::string(prefix));
    return it == bound_.end() || it->second.empty() ? std::string_view() : std::string_view(it->second.back());
  }

 private:
  std::unordered_map<std::string, std::vector<std::string>> bound_;
  std::vector<std::vector<std::string>> frames_;
};

// Visits every element in document order with its scopes, without recursion: a deeply nested
// part cannot exhaust the stack.
template <typename Visit>
void WalkElements(pugi::xml_document& doc, Visit visit) {
  Scopes scopes;
  pugi::xml_node node = doc.first_child();
  while (node) {
    if (node.type() == pugi::node_element) {
      scopes.Enter(node);
      visit(node, scopes);
      if (node.first_child()) {
        node = node.first_child();
        continue;
      }
      scopes.Leave();
    }
    while (node && !node.next_sibling()) {
      node = node.parent();
      if (!node || node.type() == pugi::node_document) {
        node = pugi::xml_node();
        break;
      }
      scopes.Leave();
    }
    if (node) node = node.next_sibling();
  }
}

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, std::size_t size) override { out.append(static_cast<const char*>(data), size); }
};

}  // namespace

common::Result<std::string> RenameByNamespace(std::string_view xml) {
  pugi::xml_document doc;
  if (auto st = xml::Load(doc, xml); !st) return std::unexpected(st.error());
  WalkElements(doc, [](pugi::xml_node& el, const Scopes& scopes) {
    const std::string_view qname = el.name();
    const std::size_t colon = qname.find(':');
    const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
    const std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    const std::string_view uri = scopes.Uri(prefix);
    const char* to = IsWordMl(uri) ? "w:" : uri == kMarkupCompatibilityNamespace ? "mc:" : "o:";
    el.set_name((to + std::string(local)).c_str());
  });
  StringWriter w;
  doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return std::move(w.out);
}

bool HoldsText(std::string_view xml) {
  pugi::xml_document doc;
  if (!xml::Load(doc, xml)) return false;
  bool found = false;
  WalkElements(doc, [&](pugi::xml_node& el, const Scopes&) {
    if (found || xml::LocalName(el) != "t") return;
    found = !common::TrimSpace(xml::CharData(el)).empty();
  });
  return found;
}

}  // namespace veltrane::parser::docx
