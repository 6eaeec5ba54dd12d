#include "parser/pdf/pdf_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "common/utf8.h"

namespace veltrane::parser::pdf {
namespace {

// A header or footer is looked for among this many lines at each end of a page, inside this
// share of the page's height.
constexpr std::size_t kZoneLines = 3;
constexpr double kZoneShare = 0.12;

std::u32string Runes(std::string_view s) { return common::DecodeUtf8(common::TrimSpace(s)); }

bool IsDigit(char32_t r) { return (r >= U'0' && r <= U'9') || (r >= U'０' && r <= U'９'); }

bool IsChineseNumeral(char32_t r) {
  return std::u32string_view(U"一二三四五六七八九十百零〇壹贰叁肆伍陆柒捌玖拾").find(r) != std::u32string_view::npos;
}

// Chinese, Japanese and full-width text, which is written without blanks between words.
bool IsWideScript(char32_t r) { return r >= 0x2E80; }

bool IsClosing(char32_t r) {
  return std::u32string_view(U"”’\"')）」』】》〉]").find(r) != std::u32string_view::npos;
}

double Height(const TextLine& l) { return l.bottom - l.top; }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[(v.size() - 1) / 2];
}

// The line's text as it repeats from page to page: no blanks, every number the same.
std::string RunningForm(std::string_view text) {
  std::string out;
  bool in_number = false;
  for (char32_t r : common::DecodeUtf8(text)) {
    if (common::IsSpace(r)) continue;
    if (IsDigit(r)) {
      if (!in_number) out.push_back('#');
      in_number = true;
      continue;
    }
    in_number = false;
    common::AppendUtf8(out, r);
  }
  return out;
}

// The indexes of the lines at the top and at the bottom of a page.
void Zones(const PageLayout& page, std::vector<std::size_t>& top, std::vector<std::size_t>& bottom) {
  std::vector<std::size_t> order(page.lines.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return page.lines[a].top < page.lines[b].top; });
  const bool sized = page.height > 0;
  for (std::size_t k = 0; k < order.size() && top.size() < kZoneLines; ++k) {
    if (sized && page.lines[order[k]].top > page.height * kZoneShare) break;
    top.push_back(order[k]);
  }
  for (std::size_t k = order.size(); k-- > 0 && bottom.size() < kZoneLines;) {
    if (sized && page.lines[order[k]].bottom < page.height * (1 - kZoneShare)) break;
    bottom.push_back(order[k]);
  }
}

// Where on its page each zone line stands, by its repeating form.
using Sightings = std::map<std::string, std::vector<std::pair<std::size_t, double>>>;  // (page, top)

// A form runs when most pages with text show it at the same height: a header or footer stays
// in place, while body text that happens to repeat moves with the text above it.
bool Runs(const Sightings& seen, const std::string& form, double top, std::size_t pages_with_text) {
  auto it = seen.find(form);
  if (form.empty() || it == seen.end()) return false;
  std::set<std::size_t> pages;
  for (const auto& [page, at] : it->second) {
    if (std::abs(at - top) <= 3) pages.insert(page);
  }
  return pages.size() >= 2 && pages.size() * 2 > pages_with_text;
}

void DropRunningLines(std::vector<PageLayout>& pages) {
  std::size_t with_text = 0;
  Sightings top_seen, bottom_seen;
  std::vector<std::vector<std::size_t>> tops(pages.size()), bottoms(pages.size());
  for (std::size_t p = 0; p < pages.size(); ++p) {
    if (pages[p].lines.empty()) continue;
    ++with_text;
    Zones(pages[p], tops[p], bottoms[p]);
    for (std::size_t i : tops[p]) top_seen[RunningForm(pages[p].lines[i].text)].emplace_back(p, pages[p].lines[i].top);
    for (std::size_t i : bottoms[p]) {
      bottom_seen[RunningForm(pages[p].lines[i].text)].emplace_back(p, pages[p].lines[i].top);
    }
  }
  for (std::size_t p = 0; p < pages.size(); ++p) {
    std::vector<bool> drop(pages[p].lines.size(), false);
    for (std::size_t i : tops[p]) {
      const TextLine& l = pages[p].lines[i];
      drop[i] = drop[i] || Runs(top_seen, RunningForm(l.text), l.top, with_text);
    }
    for (std::size_t i : bottoms[p]) {
      const TextLine& l = pages[p].lines[i];
      drop[i] = drop[i] || Runs(bottom_seen, RunningForm(l.text), l.top, with_text);
    }
    std::vector<TextLine> kept;
    for (std::size_t i = 0; i < drop.size(); ++i) {
      if (!drop[i]) kept.push_back(std::move(pages[p].lines[i]));
    }
    pages[p].lines = std::move(kept);
  }
}

// The body's column as most pages have it; a page of another size keeps its own. Margins are
// taken as even when no line reaches the right one, so that a page of short lines does not
// pass for a narrow column.
struct Column {
  double left = 0;
  double right = 0;
};

std::vector<Column> Columns(const std::vector<PageLayout>& pages) {
  std::vector<Column> own(pages.size());
  std::vector<double> lefts, rights, widths;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    if (pages[p].lines.empty()) continue;
    double left = pages[p].lines[0].left, right = pages[p].lines[0].right;
    for (const TextLine& l : pages[p].lines) {
      left = std::min(left, l.left);
      right = std::max(right, l.right);
    }
    if (pages[p].width > 0) right = std::max(right, pages[p].width - left);
    own[p] = {left, right};
    // A page of a few lines may hold only short ones; it says little about the margins.
    if (pages[p].lines.size() >= 3) {
      lefts.push_back(left);
      rights.push_back(right);
      widths.push_back(pages[p].width);
    }
  }
  if (rights.empty()) return own;
  const double width = Median(widths);
  const Column usual{Median(lefts), Median(rights)};
  std::vector<Column> out(pages.size(), usual);
  for (std::size_t p = 0; p < pages.size(); ++p) {
    if (std::abs(pages[p].width - width) > 0.05 * width) out[p] = own[p];
  }
  return out;
}

// The usual distance from one line's top to the next one's on a page.
double LinePitch(const std::vector<PageLayout>& pages) {
  std::vector<double> pitches;
  for (const PageLayout& page : pages) {
    for (std::size_t i = 1; i < page.lines.size(); ++i) {
      const TextLine& a = page.lines[i - 1];
      const TextLine& b = page.lines[i];
      const double h = std::max(Height(a), Height(b));
      if (h <= 0 || std::abs(Height(a) - Height(b)) > 0.25 * h) continue;
      const double pitch = b.top - a.top;
      if (pitch > 0.5 * h && pitch < 4 * h) pitches.push_back(pitch);
    }
  }
  return Median(std::move(pitches));
}

// Whether `next` goes on the paragraph whose first line is `first` and last line `prev`.
bool Continues(const TextLine& first, const TextLine& prev, const TextLine& next, bool same_page,
               const Column& column, double pitch) {
  if (prev.cell || next.cell) return false;
  if (EndsSentence(prev.text) || StartsListItem(next.text)) return false;
  const double h = std::max(Height(prev), Height(next));
  if (h <= 0) return false;
  // Another font size: a heading or a note.
  if (std::abs(Height(prev) - Height(next)) > 0.25 * h) return false;
  // Had the next line's first word fitted at the end of this one, the writer would have put
  // it there: this line ended its paragraph.
  const std::u32string a = Runes(prev.text), b = Runes(next.text);
  if (a.empty() || b.empty()) return false;
  const double blank = IsWideScript(a.back()) || IsWideScript(b.front()) ? 0 : 0.25 * h;
  // A line in one of the page's columns is measured in its own column.
  auto own_left = [&](const TextLine& l) { return l.column_right > l.column_left ? l.column_left : column.left; };
  const double right = prev.column_right > prev.column_left ? prev.column_right : column.right;
  if (prev.right + blank + next.lead_width <= right + 0.1 * h) return false;
  // From the foot of one column to the head of the next, as over a page break.
  if (same_page && own_left(prev) == own_left(next)) {
    if (next.top < prev.top + 0.5 * h) return false;  // not below: another column or cell
    if (pitch > 0 && next.top - prev.top > 1.4 * pitch + 0.1 * h) return false;
  }
  const double next_in = next.left - own_left(next), prev_in = prev.left - own_left(prev);
  const double first_in = first.left - own_left(first);
  // A first-line indent starts a paragraph; a list item's later lines may hang under its text.
  if (StartsListItem(first.text)) {
    if (next_in < first_in - 0.5 * h || next_in > first_in + 6 * h) return false;
  } else if (next_in > prev_in + 0.8 * h) {
    return false;
  }
  return true;
}

void AppendLine(std::string& para, std::string_view line) {
  const std::u32string a = Runes(para), b = Runes(line);
  if (!a.empty() && !b.empty() && !IsWideScript(a.back()) && !IsWideScript(b.front()) && a.back() != U'-') {
    para.push_back(' ');
  }
  para.append(line);
}

// Tables.

bool IsAsciiDigit(char32_t r) { return r >= U'0' && r <= U'9'; }

// A cell's wrapped line: a number that a narrow cell broke goes on without a blank.
void AppendCellLine(std::string& cell, std::string_view line) {
  const std::u32string a = Runes(cell), b = Runes(line);
  if (!a.empty() && !b.empty() && IsAsciiDigit(a.back()) && IsAsciiDigit(b.front())) {
    cell.append(common::TrimSpace(line));
    return;
  }
  AppendLine(cell, line);
}

// The pieces of one visual row, by their left edges.
struct Band {
  double top = 0;
  double bottom = 0;
  std::vector<std::size_t> lines;
};

std::vector<Band> Bands(const std::vector<TextLine>& lines) {
  std::vector<std::size_t> order(lines.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return lines[a].top < lines[b].top; });
  std::vector<Band> bands;
  for (std::size_t i : order) {
    const TextLine& l = lines[i];
    if (!bands.empty()) {
      Band& b = bands.back();
      const double overlap = std::min(b.bottom, l.bottom) - std::max(b.top, l.top);
      if (overlap >= 0.5 * std::min(b.bottom - b.top, Height(l))) {
        b.lines.push_back(i);
        b.top = std::min(b.top, l.top);
        b.bottom = std::max(b.bottom, l.bottom);
        continue;
      }
    }
    bands.push_back(Band{l.top, l.bottom, {i}});
  }
  for (Band& b : bands) {
    std::stable_sort(b.lines.begin(), b.lines.end(),
                     [&](std::size_t x, std::size_t y) { return lines[x].left < lines[y].left; });
  }
  return bands;
}

// A table's columns: pieces that overlap horizontally stand in one column. Narrow pieces are
// placed first, so that a piece over several columns (a cell spanning them) joins none.
std::vector<Column> TableColumns(const std::vector<TextLine>& lines, std::vector<std::size_t> members) {
  std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
    return lines[a].right - lines[a].left < lines[b].right - lines[b].left;
  });
  std::vector<Column> cols;
  for (std::size_t i : members) {
    const TextLine& l = lines[i];
    std::vector<std::size_t> hit;
    for (std::size_t k = 0; k < cols.size(); ++k) {
      if (l.left < cols[k].right && l.right > cols[k].left) hit.push_back(k);
    }
    if (hit.empty()) {
      cols.push_back({l.left, l.right});
    } else if (hit.size() == 1) {
      cols[hit[0]].left = std::min(cols[hit[0]].left, l.left);
      cols[hit[0]].right = std::max(cols[hit[0]].right, l.right);
    }
  }
  return cols;
}

// Where the nearest column right of column k begins.
std::optional<double> NextLeft(const std::vector<Column>& cols, std::size_t k) {
  std::optional<double> out;
  for (const Column& c : cols) {
    if (c.left >= cols[k].right && (!out || c.left < *out)) out = c.left;
  }
  return out;
}

// The one column the piece stands in; -1 for none or several.
int ColumnOf(const TextLine& l, const std::vector<Column>& cols) {
  int found = -1;
  for (std::size_t k = 0; k < cols.size(); ++k) {
    if (l.left < cols[k].right && l.right > cols[k].left) {
      if (found >= 0) return -1;
      found = static_cast<int>(k);
    }
  }
  return found;
}

// Whether `next` is the line a cell wrapped to from `above`: right below it, with `above` so
// full that the first piece of `next` would not have fitted beside it. The cell is at least as
// wide as the widest piece of its column, whatever its alignment, and ends before the next
// column (`next_left`, none for the last) with some padding.
bool Wraps(const TextLine& above, const TextLine& next, const Column& col, std::optional<double> next_left) {
  const double h = std::max(Height(above), Height(next));
  if (h <= 0) return false;
  if (next.top < above.top + 0.5 * h || next.top - above.bottom > 0.3 * h) return false;
  const std::u32string a = Runes(above.text), b = Runes(next.text);
  if (a.empty() || b.empty()) return false;
  const double blank = IsWideScript(a.back()) || IsWideScript(b.front()) ? 0 : 0.25 * h;
  const double needed = blank + next.lead_width;
  if ((above.right - above.left) + needed <= (col.right - col.left) + 0.1 * h) return false;
  return !next_left || above.right + needed > *next_left - 0.5 * h;
}

struct Cell {
  int column = -1;
  std::vector<std::size_t> lines;
};

TextLine CellLine(const std::vector<TextLine>& lines, const Cell& cell) {
  TextLine out = lines[cell.lines.front()];
  for (std::size_t k = 1; k < cell.lines.size(); ++k) {
    const TextLine& l = lines[cell.lines[k]];
    AppendCellLine(out.text, l.text);
    out.left = std::min(out.left, l.left);
    out.top = std::min(out.top, l.top);
    out.right = std::max(out.right, l.right);
    out.bottom = std::max(out.bottom, l.bottom);
  }
  out.cell = true;
  return out;
}

std::string FoldSpace(std::string_view text) {
  std::string out;
  for (std::string_view f : common::Fields(text)) {
    if (!out.empty()) out.push_back(' ');
    out.append(f);
  }
  return out;
}

// The gaps between the pieces of a band, left to right.
std::vector<std::pair<double, double>> Gaps(const std::vector<TextLine>& lines, const Band& band) {
  std::vector<std::pair<double, double>> out;
  for (std::size_t k = 1; k < band.lines.size(); ++k) {
    out.emplace_back(lines[band.lines[k - 1]].right, lines[band.lines[k]].left);
  }
  return out;
}

// The pieces of a justified line stand evenly apart: the writer spreads the line's free space
// over its word gaps alike. A table's cells stand as their columns fall.
bool EvenlySpread(const std::vector<std::pair<double, double>>& gaps, double h) {
  if (gaps.empty()) return false;
  double lo = gaps[0].second - gaps[0].first, hi = lo;
  for (const auto& g : gaps) {
    lo = std::min(lo, g.second - g.first);
    hi = std::max(hi, g.second - g.first);
  }
  return hi - lo <= 0.2 * h;
}

// The pieces of a row that are one justified line of text are one line again: from edge to
// edge of the text, evenly spread, and with no gap that runs on through two neighbouring rows
// as the columns of a table or of a page do.
void JoinPiecesApart(std::vector<TextLine>& lines, double page_width) {
  if (lines.size() < 2) return;
  const std::vector<Band> bands = Bands(lines);
  std::vector<std::vector<std::pair<double, double>>> gaps;
  for (const Band& b : bands) gaps.push_back(Gaps(lines, b));
  // Whether band b lies right below band a.
  auto next_to = [&](std::size_t a, std::size_t b) {
    const double h = bands[a].bottom - bands[a].top;
    return b < bands.size() && bands[b].top - bands[a].bottom <= 2 * h;
  };
  // Whether some gap of band n leaves free a part of `strip`; that part is kept in `strip`.
  auto narrows = [&](std::size_t n, std::pair<double, double>& strip) {
    for (const auto& o : gaps[n]) {
      const std::pair<double, double> both{std::max(strip.first, o.first), std::min(strip.second, o.second)};
      if (both.second > both.first) {
        strip = both;
        return true;
      }
    }
    return false;
  };
  // A gap of band k recurs when the gaps of two more rows, in three consecutive ones with k
  // among them, leave one strip of it free.
  auto recurs = [&](std::size_t k, const std::pair<double, double>& g) {
    for (std::size_t top = k >= 2 ? k - 2 : 0; top <= k && top + 2 < bands.size(); ++top) {
      if (!next_to(top, top + 1) || !next_to(top + 1, top + 2)) continue;
      std::pair<double, double> strip = g;
      bool free = true;
      for (std::size_t n = top; n < top + 3 && free; ++n) free = n == k || narrows(n, strip);
      if (free) return true;
    }
    return false;
  };
  double left = lines[0].left, right = lines[0].right;
  for (const TextLine& l : lines) {
    left = std::min(left, l.left);
    right = std::max(right, l.right);
  }
  if (page_width > 0) right = std::max(right, page_width - left);  // margins taken as even
  std::vector<bool> joins(bands.size(), false);
  for (std::size_t k = 0; k < bands.size(); ++k) {
    const double h = bands[k].bottom - bands[k].top;
    // A justified line runs from the text's left edge (or its first-line indent) to its right
    // edge; a form line's pieces end where their text does.
    const Band& band = bands[k];
    if (band.lines.size() < 2 || lines[band.lines.front()].left > left + 2.5 * h ||
        lines[band.lines.back()].right < right - 0.5 * h || !EvenlySpread(gaps[k], h)) {
      continue;
    }
    joins[k] = std::none_of(gaps[k].begin(), gaps[k].end(), [&](const auto& g) { return recurs(k, g); });
  }
  std::vector<bool> gone(lines.size(), false);
  bool joined = false;
  for (std::size_t k = 0; k < bands.size(); ++k) {
    if (!joins[k]) continue;
    const Band& band = bands[k];
    TextLine& to = lines[band.lines[0]];
    for (std::size_t j = 1; j < band.lines.size(); ++j) {
      const std::size_t i = band.lines[j];
      AppendLine(to.text, lines[i].text);
      to.right = std::max(to.right, lines[i].right);
      to.top = std::min(to.top, lines[i].top);
      to.bottom = std::max(to.bottom, lines[i].bottom);
      gone[i] = true;
      joined = true;
    }
  }
  if (!joined) return;
  std::vector<TextLine> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!gone[i]) kept.push_back(std::move(lines[i]));
  }
  lines = std::move(kept);
}

// Rows of pieces that are a page's columns of text rather than a table: two or more wide
// columns, over several rows, whose lines mostly fill their column's width.
bool ProseColumns(const std::vector<TextLine>& lines, const std::vector<Band>& bands, std::size_t b, std::size_t e,
                  const std::vector<Column>& cols) {
  if (cols.size() < 2) return false;
  double left = cols[0].left, right = cols[0].right;
  for (const Column& c : cols) {
    left = std::min(left, c.left);
    right = std::max(right, c.right);
  }
  const double span = right - left;
  int rows = 0;
  for (std::size_t k = b; k < e; ++k) rows += bands[k].lines.size() >= 2 ? 1 : 0;
  if (rows < 3 || span <= 0) return false;
  for (std::size_t c = 0; c < cols.size(); ++c) {
    const double width = cols[c].right - cols[c].left;
    if (width < 0.6 * span / static_cast<double>(cols.size())) return false;
    int all = 0, full = 0;
    for (std::size_t k = b; k < e; ++k) {
      for (std::size_t i : bands[k].lines) {
        if (ColumnOf(lines[i], cols) != static_cast<int>(c)) continue;
        ++all;
        if (lines[i].right - lines[i].left >= 0.9 * width) ++full;
      }
    }
    if (all == 0 || full * 3 < all * 2) return false;
  }
  return true;
}

// A table's cells take the place of its pieces, in reading order.
void ReadTables(PageLayout& page) {
  std::vector<TextLine>& lines = page.lines;
  JoinPiecesApart(lines, page.width);
  if (lines.size() < 2) return;
  const std::vector<Band> bands = Bands(lines);
  std::vector<int> table_of(lines.size(), -1);
  std::vector<std::vector<TextLine>> tables;  // each table's cells in reading order
  for (std::size_t b = 0; b < bands.size();) {
    if (bands[b].lines.size() < 2) {
      ++b;
      continue;
    }
    // Rows of several pieces close below each other, and single pieces right below the row
    // before them (where a cell may have wrapped).
    std::size_t e = b + 1;
    for (; e < bands.size(); ++e) {
      const Band& prev = bands[e - 1];
      const Band& cur = bands[e];
      const double h = Height(lines[cur.lines.front()]);
      if (cur.top - prev.bottom > (cur.lines.size() >= 2 ? 1.0 : 0.3) * h) break;
    }
    std::vector<std::size_t> members;
    std::size_t last_row = b;  // the last band of several pieces
    for (std::size_t k = b; k < e; ++k) {
      if (bands[k].lines.size() < 2) continue;
      members.insert(members.end(), bands[k].lines.begin(), bands[k].lines.end());
      last_row = k;
    }
    const std::vector<Column> cols = TableColumns(lines, std::move(members));
    if (ProseColumns(lines, bands, b, last_row + 1, cols)) {
      // A column may run a line or two longer than the others.
      // Columns of text: each read top to bottom, one after the other, as lines that join. A
      // column's right edge is where most of its lines end: punctuation may hang beyond it.
      std::vector<TextLine> column_lines;
      std::vector<std::size_t> left_to_right(cols.size());
      for (std::size_t c = 0; c < cols.size(); ++c) left_to_right[c] = c;
      std::sort(left_to_right.begin(), left_to_right.end(),
                [&](std::size_t x, std::size_t y) { return cols[x].left < cols[y].left; });
      for (std::size_t c : left_to_right) {
        std::vector<std::size_t> members_of;
        std::vector<double> rights;
        for (std::size_t k = b; k < e; ++k) {
          for (std::size_t i : bands[k].lines) {
            if (ColumnOf(lines[i], cols) != static_cast<int>(c)) continue;
            members_of.push_back(i);
            rights.push_back(lines[i].right);
          }
        }
        const double right = Median(rights);
        for (std::size_t i : members_of) {
          TextLine l = lines[i];
          l.column_left = cols[c].left;
          l.column_right = right;
          column_lines.push_back(std::move(l));
          table_of[i] = static_cast<int>(tables.size());
        }
      }
      tables.push_back(std::move(column_lines));
      b = e;
      continue;
    }

    std::vector<std::vector<Cell>> rows;
    std::size_t end = e;
    for (std::size_t k = b; k < e; ++k) {
      const Band& band = bands[k];
      // Every piece of the band goes on a cell of the row above, or the band starts a row.
      std::vector<Cell*> onto;
      for (std::size_t i : band.lines) {
        const int c = ColumnOf(lines[i], cols);
        Cell* cell = nullptr;
        if (c >= 0 && !rows.empty()) {
          for (Cell& x : rows.back()) {
            if (x.column == c) cell = &x;
          }
        }
        if (cell == nullptr || !Wraps(lines[cell->lines.back()], lines[i], cols[static_cast<std::size_t>(c)],
                                      NextLeft(cols, static_cast<std::size_t>(c)))) {
          onto.clear();
          break;
        }
        onto.push_back(cell);
      }
      if (!onto.empty()) {
        for (std::size_t j = 0; j < onto.size(); ++j) onto[j]->lines.push_back(band.lines[j]);
        continue;
      }
      // Below the last row of several pieces, a line that no cell wrapped to is the text after
      // the table.
      if (k > last_row) {
        end = k;
        break;
      }
      rows.emplace_back();
      for (std::size_t i : band.lines) rows.back().push_back(Cell{ColumnOf(lines[i], cols), {i}});
    }
    std::vector<TextLine> cells;
    for (const auto& row : rows) {
      for (const Cell& cell : row) {
        cells.push_back(CellLine(lines, cell));
        for (std::size_t i : cell.lines) table_of[i] = static_cast<int>(tables.size());
      }
    }
    tables.push_back(std::move(cells));
    b = end;
  }
  if (tables.empty()) return;
  // The other lines keep their reading order; a table goes before the first of them that
  // stands below its top (the text library may give a centred title above it after it).
  std::vector<TextLine> out;
  std::size_t next = 0;  // tables are found top to bottom
  auto place = [&](double below) {
    while (next < tables.size() && (tables[next].empty() || tables[next].front().top <= below)) {
      for (TextLine& cell : tables[next]) out.push_back(std::move(cell));
      ++next;
    }
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (table_of[i] >= 0) continue;
    place(lines[i].top);
    out.push_back(std::move(lines[i]));
  }
  place(std::numeric_limits<double>::infinity());
  lines = std::move(out);
}

}  // namespace

bool EndsSentence(std::string_view line) {
  std::u32string r = Runes(line);
  while (!r.empty() && IsClosing(r.back())) r.pop_back();
  return !r.empty() && std::u32string_view(U"。！？；：.!?;:…．").find(r.back()) != std::u32string_view::npos;
}

bool StartsListItem(std::string_view line) {
  const std::u32string r = Runes(line);
  if (r.empty()) return false;
  const std::size_t n = r.size();
  auto at = [&](std::size_t i) { return i < n ? r[i] : U'\0'; };
  const char32_t c = r[0];
  if (std::u32string_view(U"•●○■□◆◇▪▫►▶★☆✓✔√※➢❖·").find(c) != std::u32string_view::npos) return true;
  if ((c == U'-' || c == U'*' || c == U'–') && common::IsSpace(at(1))) return true;
  if (c >= 0x2460 && c <= 0x249B) return true;  // ① ⑴ ⒈
  std::size_t i = 0;
  if (IsDigit(c)) {
    while (i < n && IsDigit(r[i])) ++i;
    if (i > 3) return false;
    const char32_t m = at(i);
    if (m == U'、' || m == U')' || m == U'）') return true;
    if (m == U'.' || m == U'．') {
      // "1." before a digit is a decimal or a heading number such as "1.2".
      if (!IsDigit(at(i + 1))) return true;
      std::size_t dots = 0;
      while (at(i) == U'.' || at(i) == U'．') {
        ++dots;
        ++i;
        if (!IsDigit(at(i))) return false;
        while (i < n && IsDigit(r[i])) ++i;
      }
      return dots >= 2 || common::IsSpace(at(i));
    }
    return false;
  }
  if (c == U'(' || c == U'（') {
    i = 1;
    while (common::IsSpace(at(i))) ++i;
    const std::size_t start = i;
    if (IsDigit(at(i))) {
      while (IsDigit(at(i))) ++i;
    } else if (IsChineseNumeral(at(i))) {
      while (IsChineseNumeral(at(i))) ++i;
    } else if ((at(i) >= U'a' && at(i) <= U'z') || (at(i) >= U'A' && at(i) <= U'Z')) {
      ++i;
    }
    if (i == start || i - start > 4) return false;
    while (common::IsSpace(at(i))) ++i;
    return at(i) == U')' || at(i) == U'）';
  }
  if (IsChineseNumeral(c)) {
    while (IsChineseNumeral(at(i))) ++i;
    return i <= 4 && (at(i) == U'、' || at(i) == U'．');
  }
  if (c == U'第') {
    i = 1;
    while (IsChineseNumeral(at(i)) || IsDigit(at(i)) || common::IsSpace(at(i))) ++i;
    return i > 1 && i <= 6 && std::u32string_view(U"章节条款部分篇").find(at(i)) != std::u32string_view::npos;
  }
  if (((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) && (at(1) == U'.' || at(1) == U')') &&
      common::IsSpace(at(2))) {
    return true;
  }
  return false;
}

std::vector<std::vector<std::string>> LayoutParagraphs(std::vector<PageLayout> pages) {
  for (PageLayout& page : pages) {
    std::erase_if(page.lines, [](const TextLine& l) { return common::IsBlank(l.text); });
  }
  DropRunningLines(pages);
  for (PageLayout& page : pages) ReadTables(page);
  const std::vector<Column> columns = Columns(pages);
  const double pitch = LinePitch(pages);

  std::vector<std::vector<std::string>> out(pages.size());
  std::vector<std::string>* para_page = nullptr;  // the page where the open paragraph starts
  const TextLine* first = nullptr;
  const TextLine* prev = nullptr;
  std::size_t prev_page = 0;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    for (const TextLine& line : pages[p].lines) {
      const std::string text = FoldSpace(line.text);
      if (para_page && Continues(*first, *prev, line, prev_page == p, columns[prev_page], pitch)) {
        AppendLine(para_page->back(), text);
      } else {
        out[p].push_back(text);
        para_page = &out[p];
        first = &line;
      }
      prev = &line;
      prev_page = p;
    }
  }
  return out;
}

}  // namespace veltrane::parser::pdf
