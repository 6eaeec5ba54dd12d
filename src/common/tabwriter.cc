/*
 * Buffers text whose tabs end cells, then lays it out in aligned columns on Flush. Flush splits
 * the buffer into lines of cells that are views into it, and the formatter walks them recursively,
 * one column deeper for each block of adjacent lines sharing that column. The buffer must
 * therefore stay unchanged until the formatter has finished.
 */
#include "common/tabwriter.h"

#include <vector>

#include "common/control_escape.h"
#include "common/utf8.h"

namespace veltrane::common {
namespace {

struct Cell {
  std::string_view text;
  std::size_t width;  // code points
};
using Line = std::vector<Cell>;  // all cells but the last end at a tab

class Formatter {
 public:
  Formatter(const std::vector<Line>& lines, int padding, std::string& out)
      : lines_(lines), padding_(static_cast<std::size_t>(padding)), out_(out) {}

  void Run() { Format(0, lines_.size()); }

 private:
  // Lays out lines [line0, line1) at the current column depth, opening a block for every run of
  // lines that has a terminated cell in the next column.
  void Format(std::size_t line0, std::size_t line1) {
    // The depth of the recursion is the column: widths_ holds one width for each column already
    // settled to the left.
    const std::size_t column = widths_.size();
    for (std::size_t i = line0; i < line1; ++i) {
      // The last cell of a line has no tab after it, so it neither opens a block nor counts
      // towards a width.
      if (column + 1 >= lines_[i].size()) continue;
      // Lines before the block lack this column, so they are written before its width is pushed.
      WriteLines(line0, i);
      line0 = i;
      std::size_t width = 0;
      for (; i < line1 && column + 1 < lines_[i].size(); ++i) {
        // With a padding of 2, cells "a" and "ccc" give width 5: "a" is followed by 4 spaces and
        // "ccc" by 2.
        width = std::max(width, lines_[i][column].width + padding_);
      }
      widths_.push_back(width);
      // The nested call writes the block's lines, so the width must be in place before it and
      // removed after it.
      Format(line0, i);
      widths_.pop_back();
      // The line at i ended the block because it lacks this column. The loop may step past it,
      // since it stays in the range still to be written.
      line0 = i;
      if (i == line1) break;
    }
    WriteLines(line0, line1);
  }

  void WriteLines(std::size_t line0, std::size_t line1) {
    for (std::size_t i = line0; i < line1; ++i) {
      const Line& line = lines_[i];
      for (std::size_t j = 0; j < line.size(); ++j) {
        out_.append(line[j].text);
        if (j < widths_.size() && j + 1 < line.size()) {
          out_.append(widths_[j] - line[j].width, ' ');
        }
      }
      // No newline follows the last line. Text that ended in one has a final empty line, so its
      // newline is still reproduced.
      if (i + 1 < lines_.size()) out_.push_back('\n');
    }
  }

  const std::vector<Line>& lines_;
  std::size_t padding_;
  std::string& out_;
  std::vector<std::size_t> widths_;
};

}  // namespace

void TabWriter::Row(std::initializer_list<std::string_view> cells) {
  bool first = true;
  for (const std::string_view cell : cells) {
    // Tabs go between cells only, which leaves the last cell unpadded.
    if (!first) buffer_.push_back('\t');
    first = false;
    buffer_.append(EscapeControls(cell));
  }
  buffer_.push_back('\n');
}

std::string TabWriter::Flush() {
  std::vector<Line> lines(1);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= buffer_.size(); ++i) {
    // The end of the buffer closes the last cell as a newline would, but opens no further line.
    const bool end = i == buffer_.size();
    const char c = end ? '\n' : buffer_[i];
    // A vertical tab ends a cell like a tab, and a form feed ends a line like a newline.
    if (c != '\t' && c != '\v' && c != '\n' && c != '\f') continue;
    const std::string_view text(buffer_.data() + start, i - start);
    lines.back().push_back({text, RuneCount(text)});
    start = i + 1;
    if ((c == '\n' || c == '\f') && !end) lines.emplace_back();
  }
  std::string out;
  Formatter(lines, padding_, out).Run();
  buffer_.clear();
  return out;
}

std::string AlignColumns(std::string_view text) {
  TabWriter w;
  w.Write(text);
  return w.Flush();
}

}  // namespace veltrane::common
