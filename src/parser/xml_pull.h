// A small pull reader for large, simple XML parts (worksheets, shared strings, relationships):
// it walks start tags, end tags and character data without building a tree, so memory stays
// near the size of what the caller keeps. Malformed markup and undefined entities are errors.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace veltrane::parser::xml {

struct PullAttr {
  std::string_view name;  // qualified name as written
  std::string value;      // references decoded
};

struct PullToken {
  enum Kind { kStart, kEnd, kText, kEof };
  Kind kind = kEof;
  std::string_view name;  // qualified name of a start or end tag
  std::vector<PullAttr> attrs;
  std::string text;  // decoded character data, CDATA included
};

std::string_view LocalOf(std::string_view qname);

class PullReader {
 public:
  explicit PullReader(std::string_view data) : data_(data) {}

  // The next token; a self-closing tag gives a start and then an end token.
  common::Result<const PullToken*> Next();
  // Depth of open elements after the last token.
  std::size_t Depth() const { return stack_.size(); }

 private:
  common::Result<const PullToken*> Error(const std::string& what) const;
  common::Status DecodeText(std::string_view raw, std::string& out) const;

  std::string_view data_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> stack_;
  bool pending_end_ = false;
  PullToken tok_;
};

// Walks the whole part: it must be XML whose root element has the local name `root`. What
// follows the root element is not read, as the readers do not read it either.
common::Status CheckPart(std::string_view data, std::string_view root);

}  // namespace veltrane::parser::xml
