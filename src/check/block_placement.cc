// Merging of touching passages, their way back from normalised to document text, and the page
// and paragraph that every passage and figure lies in.
#include <algorithm>
#include <cstdint>

#include "check/block_placement.h"
#include "check/passage_words.h"
#include "common/utf8.h"

namespace veltrane::check {
namespace {

// Counts characters, not bytes. Block positions and the position maps are in characters as well,
// so byte sizes must not be mixed in.
int Chars(std::string_view s) { return static_cast<int>(common::RuneCount(s)); }

// The text from its k-th character on.
std::string_view FromChar(std::string_view s, int k) {
  // UTF-8 characters differ in length, so the byte offset is found by stepping over them one by
  // one. A `k` past the end gives an empty view.
  std::size_t at = 0;
  for (int c = 0; c < k && at < s.size(); ++c) at += common::DecodeRune(s, at).size;
  return s.substr(at);
}

// Rewrites one side of a block from normalised to document text; false when the mapped range
// falls outside the document text, and the side then stays as it was.
bool RemapSide(PassageText& text, int& pos, std::u32string_view doc, std::span<const int> map, int& chars_out) {
  // `map` holds, for each normalised character, its position in the document text. Without a map
  // there is nothing to translate.
  if (map.empty()) return false;
  const auto last = static_cast<std::int64_t>(map.size()) - 1;
  const std::int64_t s = std::clamp<std::int64_t>(pos, 0, last);
  const std::int64_t e = std::clamp<std::int64_t>(s + Chars(text) - 1, 0, last);
  // The first and last characters are mapped and everything between them is taken from the
  // document, including what normalising dropped. With pos 2, three characters and the map {0, 1,
  // 4, 5, 9}, s is 2 and e is 4, so the range runs from 4 up to but not including 10 and the new
  // text has 6 characters.
  const std::int64_t start = map[static_cast<std::size_t>(s)];
  const std::int64_t end = static_cast<std::int64_t>(map[static_cast<std::size_t>(e)]) + 1;
  // Checked before anything is written, so text and position change together or not at all.
  if (start < 0 || end > static_cast<std::int64_t>(doc.size()) || start >= end) return false;
  text = common::EncodeUtf8(doc.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  pos = static_cast<int>(start);
  chars_out = static_cast<int>(end - start);
  return true;
}

}  // namespace

int PageAt(const document::PageLocator& pages, int char_count, std::int64_t pos) {
  // The per-character page map of a text: past its end the last entry, without text the first.
  if (char_count <= 0) return static_cast<int>(pages.PageOf(0));
  // In a text of 100 characters, position 250 gives the page of character 99 and a negative
  // position that of character 0.
  return static_cast<int>(pages.PageOf(std::clamp<std::int64_t>(pos, 0, char_count - 1)));
}

// The ID is returned as a pointer into `paras`, or to a static empty string with index -1 when
// there are none, so the vector must outlive its use. With paragraphs 0 to 10 and 12 to 20, ends
// excluded, position 11 lies in the gap and gives the second, and position 25 also gives the
// second, being the last.
std::pair<int, const std::string*> ParagraphAt(const std::vector<document::Paragraph>& paras, std::int64_t pos) {
  static const std::string kNone;
  if (paras.empty()) return {-1, &kNone};
  // Paragraphs are sorted and disjoint: the holder is the last one starting at or before the
  // position; failing that the next one to start; failing that the last.
  const auto next = std::upper_bound(paras.begin(), paras.end(), pos,
                                     [](std::int64_t p, const document::Paragraph& q) { return p < q.StartPos; });
  if (next != paras.begin()) {
    const document::Paragraph& holder = *(next - 1);
    if (pos < holder.EndPos) return {static_cast<int>(holder.Index), &holder.ID};
  }
  const document::Paragraph& pick = next != paras.end() ? *next : paras.back();
  return {static_cast<int>(pick.Index), &pick.ID};
}

// Page locators and character counts belong to the document text, so blocks still in normalised
// positions have to go through RemapBlocks first.
void SetPages(std::vector<TextMatchBlock>& blocks, const document::PageLocator& left, int left_chars,
              const document::PageLocator& right, int right_chars) {
  // A passage stands where its words do, not where a neighbour's closing mark it carries along.
  for (TextMatchBlock& blk : blocks) {
    blk.LeftPage = PageAt(left, left_chars, WordStart(blk.LeftPos, blk.LeftText));
    blk.RightPage = PageAt(right, right_chars, WordStart(blk.RightPos, blk.RightText));
  }
}

void SetParagraphs(std::vector<TextMatchBlock>& blocks, const std::vector<document::Paragraph>& left,
                   const std::vector<document::Paragraph>& right) {
  for (TextMatchBlock& blk : blocks) {
    const auto [li, lid] = ParagraphAt(left, WordStart(blk.LeftPos, blk.LeftText));
    const auto [ri, rid] = ParagraphAt(right, WordStart(blk.RightPos, blk.RightText));
    blk.LeftParagraphIdx = li;
    blk.LeftParagraphID = *lid;
    blk.RightParagraphIdx = ri;
    blk.RightParagraphID = *rid;
  }
}

void RemapBlocks(std::vector<TextMatchBlock>& blocks, std::u32string_view left, std::u32string_view right,
                 std::span<const int> left_map, std::span<const int> right_map) {
  for (TextMatchBlock& blk : blocks) {
    int chars = 0;
    // The sides are remapped independently, so one may change while the other stays as it was.
    // MatchWords follows the left side and keeps its old value when that side cannot be mapped;
    // the right side's count is not used.
    if (RemapSide(blk.LeftText, blk.LeftPos, left, left_map, chars)) blk.MatchWords = chars;
    RemapSide(blk.RightText, blk.RightPos, right, right_map, chars);
  }
}

// Joins the two sides on their signatures: each signature found on both gives one block, and one
// found on a single side gives none. Length and category come from the left expression.
std::vector<NumericMatchBlock> NumericBlocks(std::span<const algorithm::numeric::NumericExpr> left,
                                             std::span<const algorithm::numeric::NumericExpr> right) {
  const auto ls = algorithm::numeric::Signatures(left);
  const auto rs = algorithm::numeric::Signatures(right);
  std::vector<NumericMatchBlock> out;
  for (const auto& [sig, l] : ls) {
    const auto it = rs.find(sig);
    if (it == rs.end()) continue;
    const algorithm::numeric::NumericExpr& r = it->second;
    NumericMatchBlock blk;
    blk.Signature = sig;
    blk.Category = l.Category;
    blk.MatchWords = Chars(l.Raw);
    blk.LeftText = l.Raw;
    blk.RightText = r.Raw;
    blk.LeftPos = l.Start;
    blk.RightPos = r.Start;
    out.push_back(std::move(blk));
  }
  // The blocks come out in the order of the signature map, so they are sorted into the order of
  // the left text.
  std::stable_sort(out.begin(), out.end(),
                   [](const NumericMatchBlock& x, const NumericMatchBlock& y) { return x.LeftPos < y.LeftPos; });
  return out;
}

// Expression positions are used as they stand, without the WordStart step that passages go
// through.
void PlaceNumericBlocks(std::vector<NumericMatchBlock>& blocks, const document::PageLocator& left_pages,
                        int left_chars, const std::vector<document::Paragraph>& left_paras,
                        const document::PageLocator& right_pages, int right_chars,
                        const std::vector<document::Paragraph>& right_paras) {
  for (NumericMatchBlock& blk : blocks) {
    blk.LeftPage = PageAt(left_pages, left_chars, blk.LeftPos);
    blk.RightPage = PageAt(right_pages, right_chars, blk.RightPos);
    const auto [li, lid] = ParagraphAt(left_paras, blk.LeftPos);
    const auto [ri, rid] = ParagraphAt(right_paras, blk.RightPos);
    blk.LeftParagraphIdx = li;
    blk.LeftParagraphID = *lid;
    blk.RightParagraphIdx = ri;
    blk.RightParagraphID = *rid;
  }
}

// Sweeps the blocks in order of left position, growing `cur` while the next block continues it and
// putting it out when one does not. The character counts of both sides are carried along, so the
// growing texts are not counted again for each block.
std::vector<TextMatchBlock> TextCheckEngine::mergeOverlappingBlocks(std::vector<TextMatchBlock> blocks) {
  if (blocks.size() < 2) return blocks;
  // The sweep relies on this order: the left position never moves back, which is why only the
  // right side is tested for that below.
  std::stable_sort(blocks.begin(), blocks.end(), [](const TextMatchBlock& x, const TextMatchBlock& y) {
    return x.LeftPos != y.LeftPos ? x.LeftPos < y.LeftPos : x.RightPos < y.RightPos;
  });
  std::vector<TextMatchBlock> out;
  TextMatchBlock cur = std::move(blocks[0]);
  std::int64_t cur_left = Chars(cur.LeftText);
  std::int64_t cur_right = Chars(cur.RightText);
  for (std::size_t b = 1; b < blocks.size(); ++b) {
    TextMatchBlock& x = blocks[b];
    // `e` and `f` are the positions just past the current passage on the left and on the right. A
    // block that starts exactly there touches it and may still be merged.
    const std::int64_t e = cur.LeftPos + cur_left;
    const std::int64_t f = cur.RightPos + cur_right;
    const int x_left = Chars(x.LeftText);
    const int x_right = Chars(x.RightText);
    // Only a block on (nearly) the same diagonal continues the current one: both its positions
    // move forward together, and its two passages overlap or touch the current ones, so that the
    // merged texts stay one text on both sides.
    const std::int64_t moved_left = static_cast<std::int64_t>(x.LeftPos) - cur.LeftPos;
    const std::int64_t moved_right = static_cast<std::int64_t>(x.RightPos) - cur.RightPos;
    // The shift is measured from the start of the merged passage, not from the block added last,
    // so small shifts cannot add up along a chain. Moves of 10 on the left and 15 on the right
    // still merge; 10 and 16 start a new passage.
    if (x.LeftPos > e || x.RightPos > f || moved_right < 0 || moved_right - moved_left > 5 ||
        moved_left - moved_right > 5) {
      out.push_back(std::move(cur));
      cur = std::move(x);
      cur_left = x_left;
      cur_right = x_right;
      continue;
    }
    // Only the part beyond the current end is appended. If the current passage starts at 10 with 5
    // characters, e is 15; a block at 13 with 6 characters gives k = 2, so its last 4 are added
    // and the passage covers 10 to 19. A block that ends within the current one adds nothing.
    if (e < x.LeftPos + x_left) {
      const std::int64_t k = e - x.LeftPos;
      if (k >= 0 && k < x_left) {
        cur.LeftText.append(FromChar(x.LeftText, static_cast<int>(k)));
        cur_left += x_left - k;
      }
    }
    // The right side grows by its own overlap, which may differ from the left one when the block
    // is slightly off the diagonal.
    if (f < x.RightPos + x_right) {
      const std::int64_t k = f - x.RightPos;
      if (k >= 0 && k < x_right) {
        cur.RightText.append(FromChar(x.RightText, static_cast<int>(k)));
        cur_right += x_right - k;
      }
    }
    // The merged length is the left side's character count; the blocks' own values are not summed,
    // as that would count overlaps twice.
    cur.MatchWords = static_cast<int>(cur_left);
  }
  // The sweep puts a passage out when the next one begins, so the last is still in hand here.
  out.push_back(std::move(cur));
  return out;
}

void TextCheckEngine::remapToOriginalText(std::vector<TextMatchBlock>& blocks, std::string_view left_text,
                                          std::string_view right_text, std::span<const int> left_map,
                                          std::span<const int> right_map) {
  // Both texts are decoded once for all blocks, because the maps index characters and UTF-8 bytes
  // cannot be indexed that way.
  RemapBlocks(blocks, common::DecodeUtf8(left_text), common::DecodeUtf8(right_text), left_map, right_map);
}

void TextCheckEngine::calculatePageNumbers(std::vector<TextMatchBlock>& blocks, const document::Document& left,
                                           const document::Document& right) {
  SetPages(blocks, document::PageLocator(left), Chars(left.GetTextContent()), document::PageLocator(right),
           Chars(right.GetTextContent()));
}

void TextCheckEngine::calculateParagraphInfo(std::vector<TextMatchBlock>& blocks,
                                             const document::DocumentParagraphs& left,
                                             const document::DocumentParagraphs& right) {
  SetParagraphs(blocks, left.Paragraphs, right.Paragraphs);
}

std::vector<NumericMatchBlock> TextCheckEngine::buildNumericBlocks(
    std::span<const algorithm::numeric::NumericExpr> left, std::span<const algorithm::numeric::NumericExpr> right,
    const document::Document& left_doc, const document::Document& right_doc) const {
  std::vector<NumericMatchBlock> blocks = NumericBlocks(left, right);
  // The paragraph lists are temporaries that last until this call returns. That is enough, because
  // the blocks take copies of the IDs.
  PlaceNumericBlocks(blocks, document::PageLocator(left_doc), Chars(left_doc.GetTextContent()),
                     paraParser.ParseParagraphs(left_doc).Paragraphs, document::PageLocator(right_doc),
                     Chars(right_doc.GetTextContent()), paraParser.ParseParagraphs(right_doc).Paragraphs);
  return blocks;
}

// Spells the page lookup out as one entry per character of the text; an empty text gives an empty
// map, so callers cannot count on a first entry.
std::vector<int> buildPageMap(const document::Document& doc) {
  const int chars = Chars(doc.GetTextContent());
  const document::PageLocator pages(doc);
  std::vector<int> map(static_cast<std::size_t>(chars));
  for (int p = 0; p < chars; ++p) map[static_cast<std::size_t>(p)] = static_cast<int>(pages.PageOf(p));
  return map;
}

}  // namespace veltrane::check
