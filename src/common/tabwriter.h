// Aligns tab-separated text in columns, as the command line's tables are printed: a cell ends at
// a tab, each column block (a run of lines that have that column) is as wide as its widest cell
// in code points plus the padding, and the last cell of a line is never padded.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace veltrane::common {

class TabWriter {
 public:
  explicit TabWriter(int padding = 2) : padding_(padding) {}

  // Text as it stands: its tabs end cells and its newlines end lines.
  void Write(std::string_view text) { buffer_.append(text); }
  // One line of cells. A cell's control characters are written as escapes (EscapeControls), so
  // that a name holding a tab, a newline or a terminal sequence neither breaks the table nor
  // reaches the terminal.
  void Row(std::initializer_list<std::string_view> cells);
  // The aligned text of everything written so far; the buffer is emptied.
  std::string Flush();

 private:
  int padding_;
  std::string buffer_;
};

// The aligned form of `text` with a padding of 2.
std::string AlignColumns(std::string_view text);

}  // namespace veltrane::common
