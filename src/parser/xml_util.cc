/*
 * Loads XML into a pugixml tree and looks things up in it by local name and namespace. Lookups
 * split a qualified name at its colon and, where a namespace counts, climb from the node through
 * its ancestors to the nearest declaration that binds the prefix. Child and attribute searches run
 * to the end of the list and overwrite earlier hits. InnerXml takes only an offset from the tree
 * and scans the source text by hand, so it needs the very bytes that were given to Load.
 */
#include "parser/xml_util.h"

#include <charconv>
#include <cstring>

#include "common/utf8.h"

namespace veltrane::parser::xml {

common::Status Load(pugi::xml_document& doc, std::string_view data) {
  pugi::xml_parse_result r = doc.load_buffer(
      data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!r) {
    return common::Fail(std::string("XML syntax error: ") + r.description() + " at offset " +
                        std::to_string(r.offset));
  }
  return {};
}

namespace {

std::string_view Prefix(std::string_view qname) {
  std::size_t colon = qname.find(':');
  return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

std::string_view Local(std::string_view qname) {
  std::size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

std::string ResolvePrefix(pugi::xml_node node, std::string_view prefix, bool is_attr) {
  if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
  // Unprefixed attributes are in no namespace.
  if (prefix.empty() && is_attr) return "";
  std::string want = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
  for (; node; node = node.parent()) {
    if (node.type() != pugi::node_element) continue;
    pugi::xml_attribute a = node.attribute(want.c_str());
    // Tests that the attribute exists, not that it has a value: xmlns="" ends the climb and gives
    // no namespace.
    if (a) return a.value();
  }
  // An unknown prefix stands for the namespace itself; it then matches nothing we look for.
  return std::string(prefix);
}

}  // namespace

std::string_view LocalName(const pugi::xml_node& node) { return Local(node.name()); }

std::string NamespaceOf(const pugi::xml_node& node) {
  return ResolvePrefix(node, Prefix(node.name()), false);
}

std::string_view AttrLocalName(const pugi::xml_attribute& attr) { return Local(attr.name()); }

std::string AttrNamespace(const pugi::xml_node& owner, const pugi::xml_attribute& attr) {
  return ResolvePrefix(owner, Prefix(attr.name()), true);
}

pugi::xml_node Root(const pugi::xml_document& doc) { return doc.document_element(); }

// With no match the node returned is empty, and pugixml lets an empty node be searched again, so
// lookups can be chained.
pugi::xml_node Child(const pugi::xml_node& node, std::string_view local) {
  pugi::xml_node found;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c) == local) found = c;
  }
  return found;
}

pugi::xml_node ChildNS(const pugi::xml_node& node, std::string_view ns, std::string_view local) {
  pugi::xml_node found;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c) == local && NamespaceOf(c) == ns) found = c;
  }
  return found;
}

std::string Attr(const pugi::xml_node& node, std::string_view local) {
  std::string value;
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    std::string_view name = a.name();
    // A declaration such as xmlns:id has the local name "id" and would otherwise answer a search
    // for that attribute.
    if (name == "xmlns" || name.starts_with("xmlns:")) continue;
    if (AttrLocalName(a) == local) value = a.value();
  }
  return value;
}

std::string AttrNS(const pugi::xml_node& node, std::string_view ns, std::string_view local) {
  std::string value;
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    if (AttrLocalName(a) == local && AttrNamespace(node, a) == ns) value = a.value();
  }
  return value;
}

std::string CharData(const pugi::xml_node& node) {
  std::string out;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

common::Result<std::int64_t> ParseInt(std::string_view text) {
  // Tested before trimming, so only truly empty text is 0; a lone space trims to nothing and fails
  // as invalid syntax.
  if (text.empty()) return 0;
  std::string_view t = common::TrimSpace(text);
  auto invalid = [&](const char* why) {
    return common::Fail("strconv.ParseInt: parsing \"" + std::string(t) + "\": " + why);
  };
  std::string_view body = t;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return invalid("invalid syntax");
  // With nothing but digits left, a failure of from_chars below can only mean overflow.
  for (char c : body) {
    if (c < '0' || c > '9') return invalid("invalid syntax");
  }
  // from_chars takes no plus sign, so only a minus is put back. It is parsed with the digits
  // because -9223372036854775808 has no positive counterpart in 64 bits.
  std::string buf = (negative ? "-" : "") + std::string(body);
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(buf.data(), buf.data() + buf.size(), v);
  if (ec != std::errc() || ptr != buf.data() + buf.size()) return invalid("value out of range");
  return v;
}

namespace {

// Position just past the '>' that ends the tag starting at or before `i`, honouring quotes.
std::size_t SkipTag(std::string_view s, std::size_t i) {
  char quote = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return s.size();
}

std::size_t SkipPast(std::string_view s, std::size_t i, std::string_view end) {
  std::size_t p = s.find(end, i);
  return p == std::string_view::npos ? s.size() : p + end.size();
}

}  // namespace

std::string InnerXml(std::string_view source, const pugi::xml_node& node) {
  std::ptrdiff_t off = node.offset_debug();
  if (off < 0 || static_cast<std::size_t>(off) >= source.size()) return "";
  // For an element the offset points at its name, just after '<'. In "<a/>" it is 1, the tag ends
  // at 4, and the slash is found at 4 - 2 = 2.
  std::size_t start_end = SkipTag(source, static_cast<std::size_t>(off));
  if (start_end >= 2 && source[start_end - 2] == '/') return "";  // self-closing
  std::size_t inner_begin = start_end;
  // Counts open elements, the node itself included. In "<a><b/><c>x</c></a>" it stays 1 at b, goes
  // to 2 and back to 1 around c, and reaches 0 at the last tag, giving "<b/><c>x</c>".
  int depth = 1;
  std::size_t i = inner_begin;
  while (i < source.size()) {
    std::size_t lt = source.find('<', i);
    if (lt == std::string_view::npos) break;
    std::string_view rest = source.substr(lt);
    // Comments, CDATA and processing instructions may hold text that looks like tags, so they are
    // skipped whole, before the cases below that would stop at a '>' inside them.
    if (rest.starts_with("<!--")) {
      i = SkipPast(source, lt + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = SkipPast(source, lt + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      i = SkipPast(source, lt + 2, "?>");
    } else if (rest.starts_with("<!")) {
      i = SkipTag(source, lt + 2);
    } else if (rest.starts_with("</")) {
      // Names are not compared: Load has already refused markup whose tags do not match.
      if (--depth == 0) return std::string(source.substr(inner_begin, lt - inner_begin));
      i = SkipTag(source, lt + 2);
    } else {
      std::size_t e = SkipTag(source, lt + 1);
      if (!(e >= 2 && source[e - 2] == '/')) ++depth;
      i = e;
    }
  }
  return std::string(source.substr(inner_begin));
}

}  // namespace veltrane::parser::xml
