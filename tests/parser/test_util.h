// Fixture helpers for the reader tests: a temporary folder and a tiny ZIP writer, so every
// package a test reads is built by the test itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrane::parser::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

using Entries = std::vector<std::pair<std::string, std::string>>;

void WriteBytes(const std::string& path, const std::string& data);
// Entries in the given order; a name ending in "/" is a folder.
void WriteZip(const std::string& path, const Entries& entries);

// A main part with the given body XML (no white space between tags, as writers store it).
std::string DocumentXml(const std::string& body);
// The parts a DOCX needs: content types, package and main-part relationships, the main part.
Entries MinimalDocx(const std::string& body);
// A paragraph with a property block and one run, as writers store it.
std::string Para(const std::string& text);

// MinimalDocx with an A4 page, a running header of `header` and a footer "第 N 页" whose N is
// the PAGE field, as Word stores them.
Entries DocxWithRunningText(const std::string& body, const std::string& header);

// The text without its white space, to compare texts whose line breaks and blanks differ by
// writer.
std::string WithoutSpace(std::string_view s);

}  // namespace veltrane::parser::testing
