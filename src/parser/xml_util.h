// Decoding package parts with pugixml the way the stored records expect: elements matched by
// local name (and namespace where one is required), text as the element's own character data.
#pragma once

#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "common/error.h"

namespace veltrane::parser::xml {

// Keeps white-space-only text (" " stays " ") and fails on malformed XML.
common::Status Load(pugi::xml_document& doc, std::string_view data);

std::string_view LocalName(const pugi::xml_node& node);
// The namespace URI bound to the node's prefix, "" when none.
std::string NamespaceOf(const pugi::xml_node& node);
std::string_view AttrLocalName(const pugi::xml_attribute& attr);
std::string AttrNamespace(const pugi::xml_node& owner, const pugi::xml_attribute& attr);

// The document element, or an empty node.
pugi::xml_node Root(const pugi::xml_document& doc);
// The last child with this local name (a repeated element overrides the earlier one).
pugi::xml_node Child(const pugi::xml_node& node, std::string_view local);
pugi::xml_node ChildNS(const pugi::xml_node& node, std::string_view ns, std::string_view local);
// The value of the last attribute with this local name, "" when absent.
std::string Attr(const pugi::xml_node& node, std::string_view local);
std::string AttrNS(const pugi::xml_node& node, std::string_view ns, std::string_view local);

// The concatenation of the node's direct text and CDATA children.
std::string CharData(const pugi::xml_node& node);

// An integer child: empty reads 0; other text is trimmed and must be a decimal integer.
common::Result<std::int64_t> ParseInt(std::string_view text);

// The raw bytes between the element's start tag and its end tag, as written in `source`.
std::string InnerXml(std::string_view source, const pugi::xml_node& node);

}  // namespace veltrane::parser::xml
