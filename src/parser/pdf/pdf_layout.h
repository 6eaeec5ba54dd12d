// From the visual lines of PDF pages to the text a reader sees: lines that run at the top or
// bottom of most pages (headers, footers, page numbers) are left out, and the lines of one
// paragraph, also across a page break, are joined into one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltrane::parser::pdf {

// One visual line, its box in points with y growing downwards.
struct TextLine {
  std::string text;
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  // Width of the line's first piece that a writer cannot break: a word of Latin text, one
  // character of Chinese. Tells whether it would have fitted at the end of the line before.
  double lead_width = 0;
  // One cell of a table, its wrapped lines joined: it neither continues nor is continued by
  // another line.
  bool cell = false;
  // The edges of the page column the line stands in when the page sets its text in several
  // columns side by side; both 0 otherwise.
  double column_left = 0;
  double column_right = 0;
};

struct PageLayout {
  double width = 0;
  double height = 0;
  std::vector<TextLine> lines;  // in reading order
};

// Per page, the paragraphs that start on it, each one line with its white space runs folded
// to single blanks, in reading order. Rows of pieces side by side (a piece being what the
// reader cut at a gap wider than about one character) are a table: its cells are read row by
// row, left to right, each with the lines it wraps joined against its own right edge.
std::vector<std::vector<std::string>> LayoutParagraphs(std::vector<PageLayout> pages);

// The line ends with a sentence's final punctuation (closing quotes and brackets after it
// allowed).
bool EndsSentence(std::string_view line);
// The line starts with a list marker or a heading number: "1.", "（一）", "一、", "•", "第三章".
bool StartsListItem(std::string_view line);

}  // namespace veltrane::parser::pdf
