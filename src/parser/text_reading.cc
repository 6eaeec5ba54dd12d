#include "parser/text_reading.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "common/utf8.h"
#include "parser/text_sample.h"

namespace veltrane::parser {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // U+FEFF in UTF-8
// The lines a note names; the count says how many more there are.
constexpr std::size_t kNamedLines = 5;

std::optional<TextEncoding> ByteOrderMark(std::string_view head) {
  if (head.starts_with("\xEF\xBB\xBF")) return TextEncoding::kUtf8;
  if (head.starts_with("\xFF\xFE")) return TextEncoding::kUtf16Le;
  if (head.starts_with("\xFE\xFF")) return TextEncoding::kUtf16Be;
  return std::nullopt;
}

bool IsUtf16(TextEncoding e) { return e == TextEncoding::kUtf16Le || e == TextEncoding::kUtf16Be; }

// Follows the decoded text block by block and notes the lines where U+FFFD stands for bytes
// the decoder could not read.
class UnreadLines {
 public:
  explicit UnreadLines(UnreadBytes& unread) : unread_(unread) {}

  // `text` holds the output from `from` on, after `replaced` new replacements; with `whole`
  // it holds all output so far, else only this block's, which is then forgotten.
  void Note(std::string_view text, std::size_t from, std::size_t replaced, bool whole) {
    unread_.count += replaced;
    for (std::size_t pos = from; replaced > 0 && unread_.lines.size() < kNamedLines;) {
      pos = text.find(kReplacement, pos);
      if (pos == std::string_view::npos) break;
      line_ += static_cast<std::size_t>(std::count(text.begin() + counted_, text.begin() + pos, '\n'));
      counted_ = pos;
      if (unread_.lines.empty() || unread_.lines.back() != line_) unread_.lines.push_back(line_);
      pos += kReplacement.size();
    }
    if (!whole) {
      if (unread_.lines.size() < kNamedLines) {
        line_ += static_cast<std::size_t>(std::count(text.begin() + counted_, text.end(), '\n'));
      }
      counted_ = 0;
    }
  }

 private:
  UnreadBytes& unread_;
  std::size_t line_ = 1;
  std::size_t counted_ = 0;
};

// The whole text read in one encoding.
common::Result<DecodedText> DecodeWith(const TextSource& source, TextEncoding encoding, bool keep_text) {
  auto decoder = NewTextDecoder(encoding);
  if (!decoder) return std::unexpected(decoder.error());
  DecodedText out;
  out.encoding = encoding;
  UnreadLines lines(out.unread);
  // Chinese text takes half as many bytes again in UTF-8 as in a double-byte code page.
  if (keep_text) out.text.reserve(source.size + source.size / 2);
  std::string piece;
  const auto decode = [&](std::string_view block, bool last) {
    std::string& text = keep_text ? out.text : piece;
    if (!keep_text) piece.clear();
    const std::size_t from = text.size();
    const std::size_t before = (*decoder)->replaced();
    (*decoder)->Decode(block, last, text);
    lines.Note(text, from, (*decoder)->replaced() - before, keep_text);
  };
  if (auto st = source.blocks([&](std::string_view block) { decode(block, false); }); !st) {
    return std::unexpected(st.error());
  }
  decode({}, true);
  if (out.text.starts_with(kByteOrderMark)) out.text.erase(0, kByteOrderMark.size());
  return out;
}

// How well the whole text reads in one encoding.
common::Result<ReadingTally> TallyWith(const TextSource& source, TextEncoding encoding) {
  auto decoder = NewTextDecoder(encoding);
  if (!decoder) return std::unexpected(decoder.error());
  ReadingTally tally;
  std::string piece;
  const auto decode = [&](std::string_view block, bool last) {
    piece.clear();
    (*decoder)->Decode(block, last, piece);
    tally.Add(piece);
  };
  if (auto st = source.blocks([&](std::string_view block) { decode(block, false); }); !st) {
    return std::unexpected(st.error());
  }
  decode({}, true);
  return tally;
}

// The encoding that reads the whole text best, `first` winning a tie; refused when even that
// one leaves more than a few stray bytes.
common::Result<TextEncoding> BestForWholeText(const TextSource& source, TextEncoding first) {
  std::vector<TextEncoding> candidates = {first};
  // A text read as UTF-16 has no other reading; the others are ASCII-based.
  if (!IsUtf16(first)) {
    for (TextEncoding e : {TextEncoding::kUtf8, TextEncoding::kGbk, TextEncoding::kGb18030, TextEncoding::kBig5,
                           TextEncoding::kShiftJis}) {
      if (e != first) candidates.push_back(e);
    }
  }
  TextEncoding best = first;
  std::optional<ReadingTally> best_tally;
  for (TextEncoding candidate : candidates) {
    auto tally = TallyWith(source, candidate);
    if (!tally) return std::unexpected(tally.error());
    // Another reading has to give some common Chinese (or kana): Latin-1 letters in ASCII text
    // read as rare characters in all of them, and stay unread bytes.
    if (candidate != first && tally->common() == 0) continue;
    if (!best_tally || tally->score() > best_tally->score()) {
      best = candidate;
      best_tally = *tally;
    }
  }
  if (!best_tally->IsText()) {
    return common::Fail(fmt::format("文件内容不是可识别编码的文本：按最接近的 {} 读取，{} 个字符中有 {} 个无法解码或是控制字符",
                                    EncodingName(best), best_tally->chars(), best_tally->non_text()));
  }
  return best;
}

}  // namespace

common::Result<DecodedText> DecodeText(const TextSource& source, std::optional<TextEncoding> declared,
                                       bool keep_text) {
  const std::optional<TextEncoding> mark = ByteOrderMark(source.head);
  TextEncoding first;
  if (mark) {
    first = *mark;
  } else if (declared) {
    first = *declared;
  } else {
    auto guess = guessTextEncoding(source.head, source.head_is_full);
    if (!guess) return std::unexpected(guess.error());
    first = *guess;
  }
  auto read = DecodeWith(source, first, keep_text);
  // A mark names the encoding whatever follows it; bytes it does not read stay replaced.
  if (!read || read->unread.count == 0 || mark) return read;
  // The rest of the text disagrees with its head (or with its declaration).
  auto best = BestForWholeText(source, first);
  if (!best) return std::unexpected(best.error());
  if (*best == first) return read;
  read->text = std::string();
  return DecodeWith(source, *best, keep_text);
}

common::Result<DecodedText> DecodeText(std::string_view bytes, std::optional<TextEncoding> declared) {
  TextSource source;
  source.head = bytes.substr(0, kTextHeadSize);
  source.head_is_full = bytes.size() > kTextHeadSize;
  source.size = bytes.size();
  source.blocks = [bytes](const BlockSink& sink) -> common::Status {
    sink(bytes);
    return {};
  };
  return DecodeText(source, declared, /*keep_text=*/true);
}

std::string UnreadBytesNote(const DecodedText& text) {
  if (text.unread.count == 0) return "";
  std::string lines;
  for (std::size_t line : text.unread.lines) {
    if (!lines.empty()) lines += "、";
    lines += std::to_string(line);
  }
  const bool more = text.unread.lines.size() == kNamedLines && text.unread.count > kNamedLines;
  return fmt::format("有 {} 处字节无法按 {} 解码，已替换为 U+FFFD（第 {} 行{}）", text.unread.count,
                     EncodingName(text.encoding), lines, more ? "等" : "");
}

}  // namespace veltrane::parser
