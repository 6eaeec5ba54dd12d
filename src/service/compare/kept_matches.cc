/*
 * Packs matches into bytes and rebuilds them. Encode pushes a match's fields through Writer, and
 * Decode pulls them through Reader in the same order, since the bytes carry neither field names
 * nor types. Sources, lists and words go once into Tables and the bytes hold only their places, so
 * a buffer can be read only with the tables it was written with. A change to one Encode needs the
 * same change in its Decode.
 */
#include "service/compare/kept_matches.h"

#include <bit>

namespace veltrane::service::kept {

namespace {

// A double is one tag byte when it is +0 or 1, else the tag and its eight bytes: most of a
// match's ratios are one of the two.
constexpr std::uint8_t kZero = 0;
constexpr std::uint8_t kOne = 1;
constexpr std::uint8_t kRaw = 2;

// The flags of a text match's rarer parts.
constexpr std::uint8_t kFiltered = 1;
// Each flag is its own bit, so they combine in one byte: tender fields with runs give 2 | 8 = 10.
constexpr std::uint8_t kTenderFields = 2;
constexpr std::uint8_t kSharedByMost = 4;
constexpr std::uint8_t kRuns = 8;

// Returns the place of an equal item, appending it only when there is none. The search runs from
// the newest entry back, so a value repeated from the match before is found early.
template <typename T>
std::uint32_t IndexIn(std::vector<T>& table, const T& item) {
  for (std::size_t i = table.size(); i-- > 0;) {
    if (table[i] == item) return static_cast<std::uint32_t>(i);
  }
  table.push_back(item);
  return static_cast<std::uint32_t>(table.size() - 1);
}

}  // namespace

// Seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes 0xAC 0x02.
// Zero still takes one byte.
void Writer::Unsigned(std::uint64_t v) {
  while (v >= 0x80) {
    out_.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<std::uint8_t>(v));
}

// Folds the sign into the lowest bit: 0, -1, 1, -2 become 0, 1, 2, 3. A small negative number thus
// stays one byte instead of ten.
void Writer::Signed(std::int64_t v) {
  Unsigned((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
}

void Writer::Double(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  // Compared by bits, not by value: -0.0 equals 0.0 and would otherwise come back without its
  // sign.
  if (bits == std::bit_cast<std::uint64_t>(0.0)) return Byte(kZero);
  if (bits == std::bit_cast<std::uint64_t>(1.0)) return Byte(kOne);
  Byte(kRaw);
  for (int i = 0; i < 8; ++i) Byte(static_cast<std::uint8_t>(bits >> (8 * i)));
}

void Writer::Bytes(std::string_view s) {
  Unsigned(s.size());
  out_.insert(out_.end(), s.begin(), s.end());
}

// 0 for an empty text, else the source's place in the table plus one, the offset and the size.
void Writer::Text(const check::PassageText& t) {
  if (t.empty()) return Unsigned(0);
  Unsigned(TextIndex(t.source()) + 1ULL);
  Unsigned(t.offset());
  Unsigned(t.size());
}

// Sources are told apart by address, not content. The table holds a shared pointer to each, so an
// address in the map cannot be reused for another text.
std::uint32_t Writer::TextIndex(const std::shared_ptr<const std::string>& source) {
  // A new Writer over tables already filled, as in push_back, starts with an empty map and must
  // first learn the places already given.
  if (textIndex_.size() != tables_.texts.size()) {
    textIndex_.clear();
    for (std::size_t i = 0; i < tables_.texts.size(); ++i) {
      textIndex_.emplace(tables_.texts[i].get(), static_cast<std::uint32_t>(i));
    }
  }
  const auto [at, added] = textIndex_.try_emplace(source.get(), static_cast<std::uint32_t>(tables_.texts.size()));
  if (added) tables_.texts.push_back(source);
  return at->second;
}

void Writer::List(const check::SharedStrings& l) {
  if (l.empty()) return Unsigned(0);
  Unsigned(IndexIn(tables_.lists, l) + 1ULL);
}

void Writer::Word(const std::string& w) {
  if (w.empty()) return Unsigned(0);
  Unsigned(IndexIn(tables_.words, w) + 1ULL);
}

// Undoes Writer::Unsigned: 0xAC 0x02 gives 44 + (2 << 7) = 300. It must start at the first byte of
// a number, as only a byte below 0x80 ends it.
std::uint64_t Reader::Unsigned() {
  std::uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t b = *at_++;
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if (b < 0x80) return v;
  }
}

std::int64_t Reader::Signed() {
  const std::uint64_t u = Unsigned();
  // The low bit becomes a mask of all zeros or all ones: 3 gives 1 ^ -1 = -2.
  return static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
}

double Reader::Double() {
  switch (Byte()) {
    case kZero: return 0.0;
    case kOne: return 1.0;
    default: break;
  }
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(Byte()) << (8 * i);
  return std::bit_cast<double>(bits);
}

std::string Reader::Bytes() {
  const auto n = static_cast<std::size_t>(Unsigned());
  std::string s(reinterpret_cast<const char*>(at_), n);
  at_ += n;
  return s;
}

check::PassageText Reader::Text() {
  const std::uint64_t source = Unsigned();
  if (source == 0) return {};
  // Read in statements of their own, because the order in which call arguments are evaluated is
  // not fixed.
  const auto offset = static_cast<std::size_t>(Unsigned());
  const auto size = static_cast<std::size_t>(Unsigned());
  return check::PassageText(tables_.texts[source - 1], offset, size);
}

check::SharedStrings Reader::List() {
  const std::uint64_t i = Unsigned();
  return i == 0 ? check::SharedStrings() : tables_.lists[i - 1];
}

std::string Reader::Word() {
  const std::uint64_t i = Unsigned();
  return i == 0 ? std::string() : tables_.words[i - 1];
}

void Encode(Writer& w, const check::TextMatchBlock& b) {
  w.Signed(b.MatchWords);
  w.Text(b.LeftText);
  w.Text(b.RightText);
  w.Signed(b.LeftPos);
  w.Signed(b.RightPos);
  w.Signed(b.LeftPage);
  w.Signed(b.RightPage);
  w.Double(b.Similarity);
  w.Signed(b.LeftParagraphIdx);
  w.Signed(b.RightParagraphIdx);
  w.Text(b.LeftParagraphID);
  w.Text(b.RightParagraphID);
  w.Double(b.ParagraphSimilarity);
  // The tender fields are written as a group as soon as one differs from zero or empty; otherwise
  // they cost no bytes.
  const bool tender = std::bit_cast<std::uint64_t>(b.BiddingCoverageRatio) != 0 || b.BiddingMatchedNGrams != 0 ||
                      b.BiddingTotalNGrams != 0 || !b.BiddingMatchedDocIDs.empty() ||
                      !b.BiddingMatchedDocNames.empty() || !b.BiddingMatchedText.empty();
  const bool most = std::bit_cast<std::uint64_t>(b.SharedByMostBidsRatio) != 0;
  std::uint8_t flags = 0;
  if (b.FilteredByBidding) flags |= kFiltered;
  if (tender) flags |= kTenderFields;
  if (most) flags |= kSharedByMost;
  if (!b.LeftRuns.empty()) flags |= kRuns;
  // Goes before the optional parts, since Decode learns from it which of them follow.
  w.Byte(flags);
  if (tender) {
    w.Double(b.BiddingCoverageRatio);
    w.Signed(b.BiddingMatchedNGrams);
    w.Signed(b.BiddingTotalNGrams);
    w.List(b.BiddingMatchedDocIDs);
    w.List(b.BiddingMatchedDocNames);
    w.Text(b.BiddingMatchedText);
  }
  if (most) w.Double(b.SharedByMostBidsRatio);
  if (!b.LeftRuns.empty()) {
    w.Unsigned(b.LeftRuns.size());
    for (const check::CharSpan& s : b.LeftRuns) {
      w.Signed(s.from);
      // The run's length instead of its end: 120 to 125 is kept as 120 and 5. Widened first, so
      // the subtraction cannot overflow an int.
      w.Signed(static_cast<std::int64_t>(s.to) - s.from);
    }
  }
}

// Expects a freshly made block: parts whose flag is clear are not touched and keep the values it
// came with.
void Decode(Reader& r, check::TextMatchBlock& b) {
  b.MatchWords = r.Int();
  b.LeftText = r.Text();
  b.RightText = r.Text();
  b.LeftPos = r.Int();
  b.RightPos = r.Int();
  b.LeftPage = r.Int();
  b.RightPage = r.Int();
  b.Similarity = r.Double();
  b.LeftParagraphIdx = r.Int();
  b.RightParagraphIdx = r.Int();
  b.LeftParagraphID = r.Text();
  b.RightParagraphID = r.Text();
  b.ParagraphSimilarity = r.Double();
  const std::uint8_t flags = r.Byte();
  b.FilteredByBidding = (flags & kFiltered) != 0;
  if ((flags & kTenderFields) != 0) {
    b.BiddingCoverageRatio = r.Double();
    b.BiddingMatchedNGrams = r.Int();
    b.BiddingTotalNGrams = r.Int();
    b.BiddingMatchedDocIDs = r.List();
    b.BiddingMatchedDocNames = r.List();
    b.BiddingMatchedText = r.Text();
  }
  if ((flags & kSharedByMost) != 0) b.SharedByMostBidsRatio = r.Double();
  if ((flags & kRuns) != 0) {
    b.LeftRuns.resize(static_cast<std::size_t>(r.Unsigned()));
    for (check::CharSpan& s : b.LeftRuns) {
      s.from = r.Int();
      // Needs the start read just above, as only the length was kept.
      s.to = static_cast<int>(s.from + r.Signed());
    }
  }
}

void Encode(Writer& w, const check::NumericMatchBlock& b) {
  w.Bytes(b.Signature);
  w.Word(b.Category);
  w.Signed(b.MatchWords);
  w.Bytes(b.LeftText);
  // Mostly the same figure written the same way on both sides: 0 then, else its size plus one.
  if (b.RightText == b.LeftText) {
    w.Unsigned(0);
  } else {
    // The added one keeps an empty right text, written as 1, apart from the 0 that means the same
    // as the left.
    w.Unsigned(b.RightText.size() + 1);
    for (const char c : b.RightText) w.Byte(static_cast<std::uint8_t>(c));
  }
  w.Signed(b.LeftPos);
  w.Signed(b.RightPos);
  w.Signed(b.LeftPage);
  w.Signed(b.RightPage);
  w.Signed(b.LeftParagraphIdx);
  w.Signed(b.RightParagraphIdx);
  w.Text(b.LeftParagraphID);
  w.Text(b.RightParagraphID);
  w.Byte(b.FilteredByBidding ? 1 : 0);
}

void Decode(Reader& r, check::NumericMatchBlock& b) {
  b.Signature = r.Bytes();
  b.Category = r.Word();
  b.MatchWords = r.Int();
  b.LeftText = r.Bytes();
  // The left text must be read by now, since 0 copies it.
  if (const auto right = static_cast<std::size_t>(r.Unsigned()); right == 0) {
    b.RightText = b.LeftText;
  } else {
    b.RightText.resize(right - 1);
    // Reader::Bytes does not fit here: it would take the first characters for a length.
    for (char& c : b.RightText) c = static_cast<char>(r.Byte());
  }
  b.LeftPos = r.Int();
  b.RightPos = r.Int();
  b.LeftPage = r.Int();
  b.RightPage = r.Int();
  b.LeftParagraphIdx = r.Int();
  b.RightParagraphIdx = r.Int();
  b.LeftParagraphID = r.Text();
  b.RightParagraphID = r.Text();
  b.FilteredByBidding = r.Byte() != 0;
}

}  // namespace veltrane::service::kept
