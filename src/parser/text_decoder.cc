#include "parser/text_decoder.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "common/utf8.h"

namespace veltrane::parser {

const char* EncodingName(TextEncoding e) {
  switch (e) {
    case TextEncoding::kUtf8:
      return "UTF-8";
    case TextEncoding::kGbk:
      return "GBK";
    case TextEncoding::kUtf16Le:
      return "UTF-16LE";
    case TextEncoding::kUtf16Be:
      return "UTF-16BE";
    case TextEncoding::kGb18030:
      return "GB18030";
    case TextEncoding::kBig5:
      return "Big5";
    case TextEncoding::kShiftJis:
      return "Shift-JIS";
  }
  return "?";
}

std::optional<TextEncoding> EncodingByLabel(std::string_view label) {
  struct Label {
    std::string_view name;
    TextEncoding encoding;
  };
  static constexpr Label kLabels[] = {
      {"utf-8", TextEncoding::kUtf8},          {"utf8", TextEncoding::kUtf8},
      {"unicode-1-1-utf-8", TextEncoding::kUtf8},
      {"gb18030", TextEncoding::kGb18030},     {"gbk", TextEncoding::kGb18030},
      {"gb2312", TextEncoding::kGb18030},      {"gb_2312", TextEncoding::kGb18030},
      {"gb_2312-80", TextEncoding::kGb18030},  {"csgb2312", TextEncoding::kGb18030},
      {"x-gbk", TextEncoding::kGb18030},       {"cp936", TextEncoding::kGb18030},
      {"ms936", TextEncoding::kGb18030},       {"windows-936", TextEncoding::kGb18030},
      {"euc-cn", TextEncoding::kGb18030},      {"chinese", TextEncoding::kGb18030},
      {"iso-ir-58", TextEncoding::kGb18030},   {"csiso58gb231280", TextEncoding::kGb18030},
      {"big5", TextEncoding::kBig5},           {"big5-hkscs", TextEncoding::kBig5},
      {"cn-big5", TextEncoding::kBig5},        {"csbig5", TextEncoding::kBig5},
      {"x-x-big5", TextEncoding::kBig5},       {"shift_jis", TextEncoding::kShiftJis},
      {"shift-jis", TextEncoding::kShiftJis},  {"sjis", TextEncoding::kShiftJis},
      {"x-sjis", TextEncoding::kShiftJis},     {"ms_kanji", TextEncoding::kShiftJis},
      {"csshiftjis", TextEncoding::kShiftJis}, {"windows-31j", TextEncoding::kShiftJis},
      {"ms932", TextEncoding::kShiftJis},      {"cp932", TextEncoding::kShiftJis},
  };
  std::string lower(label);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Label& l : kLabels) {
    if (l.name == lower) return l.encoding;
  }
  return std::nullopt;
}

namespace {

// Valid UTF-8 is copied as it stands; each byte that starts no valid sequence becomes U+FFFD.
class Utf8Decoder : public TextDecoder {
 public:
  void Decode(std::string_view bytes, bool last, std::string& out) override {
    std::size_t start = 0;
    if (!cut_.empty()) start = FinishCut(bytes, last, out);
    if (start == std::string_view::npos) return;
    const std::size_t n = bytes.size();
    std::size_t i = start, copied = start;
    while (i < n) {
      i = SkipCommon(bytes, i);
      if (i >= n) break;
      const common::DecodedRune d = common::DecodeRune(bytes, i);
      if (d.rune != common::kReplacementChar || d.size != 1) {
        i += d.size;
        continue;
      }
      out.append(bytes.substr(copied, i - copied));
      if (!last && IsCutSequence(bytes.substr(i))) {
        cut_.assign(bytes.substr(i));
        return;
      }
      Replace(out);
      copied = ++i;
    }
    out.append(bytes.substr(copied));
  }

 private:
  // Past ASCII and the two- and three-byte characters whose second byte may be any follower
  // (all of Chinese and Japanese text): the rest is left to DecodeRune.
  static std::size_t SkipCommon(std::string_view s, std::size_t i) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    const auto follower = [p](std::size_t k) { return (p[k] & 0xC0) == 0x80; };
    while (i < n) {
      const unsigned char c = p[i];
      if (c < 0x80) {
        std::uint64_t word;
        while (i + 8 <= n && (std::memcpy(&word, p + i, 8), (word & kHighBits) == 0)) i += 8;
        while (i < n && p[i] < 0x80) ++i;
      } else if (c >= 0xE1 && c <= 0xEF && c != 0xED && i + 2 < n && follower(i + 1) && follower(i + 2)) {
        i += 3;
      } else if (c >= 0xC2 && c <= 0xDF && i + 1 < n && follower(i + 1)) {
        i += 2;
      } else {
        break;
      }
    }
    return i;
  }

  static std::size_t Width(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2; }

  // The start of a sequence that the block's end cut off: a lead byte and fewer followers
  // than it needs.
  static bool IsCutSequence(std::string_view tail) {
    const auto lead = static_cast<unsigned char>(tail[0]);
    if (lead < 0xC2 || lead > 0xF4 || tail.size() >= Width(lead)) return false;
    for (std::size_t k = 1; k < tail.size(); ++k) {
      const auto c = static_cast<unsigned char>(tail[k]);
      if (c < 0x80 || c > 0xBF) return false;
    }
    return true;
  }

  // Completes the sequence the last block cut off; the index in `bytes` to go on from, or npos
  // when `bytes` still does not complete it.
  std::size_t FinishCut(std::string_view bytes, bool last, std::string& out) {
    const std::size_t need = Width(static_cast<unsigned char>(cut_[0])) - cut_.size();
    if (bytes.size() < need && !last && IsCutSequence(cut_ + std::string(bytes))) {
      cut_.append(bytes);
      return std::string_view::npos;
    }
    const std::string joined = cut_ + std::string(bytes.substr(0, std::min(need, bytes.size())));
    const std::size_t held = cut_.size();
    cut_.clear();
    const common::DecodedRune d = common::DecodeRune(joined, 0);
    if (d.size == joined.size() && d.size == held + need) {
      out.append(joined);
      return need;
    }
    // A bad lead byte: it and the followers held with it are each a bad byte, and the new
    // block is read from its start.
    for (std::size_t k = 0; k < held; ++k) Replace(out);
    return 0;
  }

  void Replace(std::string& out) {
    out.append("\xEF\xBF\xBD");
    ++replaced_;
  }

  std::string cut_;
};

// Appends UTF-16 code units, pairing surrogates across calls; a lone surrogate is U+FFFD.
class Utf16Sink {
 public:
  explicit Utf16Sink(std::size_t& replaced) : replaced_(&replaced) {}

  void Unit(char16_t u, std::string& out) {
    if (high_ != 0) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        common::AppendUtf8(
            out, 0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (u - 0xDC00));
        high_ = 0;
        return;
      }
      Replace(out);
      high_ = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      high_ = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      Replace(out);
    } else {
      common::AppendUtf8(out, u);
    }
  }
  void Flush(std::string& out) {
    if (high_ != 0) Replace(out);
    high_ = 0;
  }
  void Replace(std::string& out) {
    common::AppendUtf8(out, common::kReplacementChar);
    ++*replaced_;
  }

 private:
  std::size_t* replaced_;
  char16_t high_ = 0;
};

class Utf16Decoder : public TextDecoder {
 public:
  explicit Utf16Decoder(bool big_endian) : big_endian_(big_endian), sink_(replaced_) {}
  void Decode(std::string_view bytes, bool last, std::string& out) override {
    std::size_t i = 0;
    if (has_odd_ && !bytes.empty()) {
      Emit(odd_, static_cast<unsigned char>(bytes[0]), out);
      has_odd_ = false;
      i = 1;
    }
    for (; i + 1 < bytes.size(); i += 2) {
      Emit(static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1]), out);
    }
    if (i < bytes.size()) {
      odd_ = static_cast<unsigned char>(bytes[i]);
      has_odd_ = true;
    }
    if (last) {
      sink_.Flush(out);
      // An odd trailing byte is a cut-off character.
      if (has_odd_) sink_.Replace(out);
      has_odd_ = false;
    }
  }

 private:
  void Emit(unsigned char a, unsigned char b, std::string& out) {
    char16_t u =
        big_endian_ ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
    sink_.Unit(u, out);
  }
  bool big_endian_;
  Utf16Sink sink_;
  unsigned char odd_ = 0;
  bool has_odd_ = false;
};

// GBK through a table filled once from ICU's converter: every (lead, trail) pair either maps
// to one character (both bytes consumed) or is a bad pair (U+FFFD for the lead, and the trail
// byte read again on its own), which is exactly how ICU's stream conversion treats them.
class GbkTable {
 public:
  struct Entry {
    char utf8[4];
    std::uint8_t len;  // 0: a bad pair
  };

  static common::Result<const GbkTable*> Get() {
    static const common::Result<GbkTable*> table = Build();
    if (!table) return std::unexpected(table.error());
    return *table;
  }

  const Entry& Pair(unsigned char lead, unsigned char trail) const {
    return pairs_[(lead - 0x80) * 256 + trail];
  }
  const Entry& Single(unsigned char b) const { return singles_[b - 0x80]; }
  static bool IsLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

 private:
  static common::Result<GbkTable*> Build() {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* gbk = ucnv_open("GBK", &err);
    if (U_FAILURE(err)) return common::Fail(std::string("GBK decoder: ") + u_errorName(err));
    // Every case in one call: "lead trail \n" for each pair, then "byte \n" for 0x80 and 0xFF.
    std::string in;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0; trail < 256; ++trail) {
        if (trail == '\n') trail = '\n' + 1;  // never a valid trail; its own entry stays a bad pair
        in += static_cast<char>(lead);
        in += static_cast<char>(trail);
        in += '\n';
      }
    }
    in += "\x80\n\xFF\n";
    std::vector<UChar> u16(in.size() * 2 + 16);
    int32_t n = ucnv_toUChars(gbk, u16.data(), static_cast<int32_t>(u16.size()), in.data(),
                              static_cast<int32_t>(in.size()), &err);
    ucnv_close(gbk);
    if (U_FAILURE(err)) return common::Fail(std::string("GBK decoder: ") + u_errorName(err));
    auto* t = new GbkTable();
    std::vector<std::u32string> segments(1);
    for (int32_t i = 0; i < n; ++i) {
      char32_t c = u16[static_cast<std::size_t>(i)];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
        c = 0x10000 + ((c - 0xD800) << 10) + (u16[static_cast<std::size_t>(++i)] - 0xDC00);
      }
      if (c == '\n') {
        segments.emplace_back();
      } else {
        segments.back() += c;
      }
    }
    std::size_t k = 0;
    auto fill = [&](Entry& e) {
      const std::u32string& seg = k < segments.size() ? segments[k] : std::u32string();
      ++k;
      if (seg.size() != 1) return;  // a bad pair
      std::string u8;
      common::AppendUtf8(u8, seg[0]);
      std::memcpy(e.utf8, u8.data(), u8.size());
      e.len = static_cast<std::uint8_t>(u8.size());
    };
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0; trail < 256; ++trail) {
        if (trail == '\n') continue;
        fill(t->pairs_[(lead - 0x80) * 256 + trail]);
      }
    }
    fill(t->singles_[0]);
    fill(t->singles_[0x7F]);
    return t;
  }

  Entry pairs_[128 * 256] = {};
  Entry singles_[128] = {};
};

class GbkDecoder : public TextDecoder {
 public:
  explicit GbkDecoder(const GbkTable* table) : table_(table) {}

  void Decode(std::string_view bytes, bool last, std::string& out) override {
    // Worst case three output bytes per input byte (U+FFFD for each bad byte).
    constexpr std::size_t kChunk = 4096;
    char buf[kChunk * 3 + 8];
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    char* w = buf;
    if (pending_ && n > 0) {
      i = Step(lead_, static_cast<unsigned char>(bytes[0]), w) - 1;
      pending_ = false;
    }
    while (i < n) {
      const std::size_t stop = std::min(n, i + kChunk);
      while (i < stop) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
          *w++ = static_cast<char>(b);
          ++i;
        } else if (GbkTable::IsLead(b)) {
          if (i + 1 >= n) {
            lead_ = b;
            pending_ = true;
            ++i;
          } else {
            i += Step(b, static_cast<unsigned char>(bytes[i + 1]), w);
          }
        } else {
          Put(table_->Single(b), w);
          ++i;
        }
      }
      out.append(buf, static_cast<std::size_t>(w - buf));
      w = buf;
    }
    if (last && pending_) {
      Put(GbkTable::Entry{}, w);  // a lead byte cut off by the end
      pending_ = false;
    }
    out.append(buf, static_cast<std::size_t>(w - buf));
  }

 private:
  // Bytes consumed from the pair: 2, or 1 for a bad pair whose trail is read again.
  std::size_t Step(unsigned char lead, unsigned char trail, char*& w) {
    const auto& e = table_->Pair(lead, trail);
    Put(e, w);
    return e.len == 0 ? 1 : 2;
  }
  void Put(const GbkTable::Entry& e, char*& w) {
    if (e.len == 0) {
      ++replaced_;
      *w++ = '\xEF';
      *w++ = '\xBF';
      *w++ = '\xBD';
      return;
    }
    std::memcpy(w, e.utf8, 4);
    w += e.len;
  }

  const GbkTable* table_;
  unsigned char lead_ = 0;
  bool pending_ = false;
};

// Any ICU converter, which keeps a character cut by a block edge itself; a byte sequence it
// cannot map comes out as U+FFFD.
class IcuDecoder : public TextDecoder {
 public:
  static common::Result<std::unique_ptr<TextDecoder>> Open(const char* name) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(name, &err);
    if (U_FAILURE(err)) return common::Fail(std::string(name) + " decoder: " + u_errorName(err));
    std::unique_ptr<IcuDecoder> decoder(new IcuDecoder(cnv));
    ucnv_setToUCallBack(cnv, Substitute, &decoder->replaced_, nullptr, nullptr, &err);
    if (U_FAILURE(err)) return common::Fail(std::string(name) + " decoder: " + u_errorName(err));
    return std::unique_ptr<TextDecoder>(std::move(decoder));
  }
  ~IcuDecoder() override { ucnv_close(cnv_); }

  void Decode(std::string_view bytes, bool last, std::string& out) override {
    const char* in = bytes.data();
    const char* end = in + bytes.size();
    UChar buf[4096];
    while (true) {
      UChar* w = buf;
      UErrorCode err = U_ZERO_ERROR;
      ucnv_toUnicode(cnv_, &w, buf + std::size(buf), &in, end, nullptr, last, &err);
      // The sink counts lone surrogates; the converter's own U+FFFD are counted already.
      for (UChar* u = buf; u < w; ++u) sink_.Unit(*u, out);
      if (err != U_BUFFER_OVERFLOW_ERROR) break;
    }
    if (last) sink_.Flush(out);
  }

 private:
  explicit IcuDecoder(UConverter* cnv) : cnv_(cnv), sink_(replaced_) {}

  // U+FFFD for a sequence the converter cannot map (ICU's own substitute is U+001A for some),
  // counted.
  static void Substitute(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                         UConverterCallbackReason reason, UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) return;
    *err = U_ZERO_ERROR;
    static constexpr UChar kReplacement = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
    ++*static_cast<std::size_t*>(const_cast<void*>(context));
  }

  UConverter* cnv_;
  Utf16Sink sink_;
};

}  // namespace

common::Result<std::unique_ptr<TextDecoder>> NewTextDecoder(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kUtf8:
      return std::make_unique<Utf8Decoder>();
    case TextEncoding::kUtf16Le:
      return std::make_unique<Utf16Decoder>(false);
    case TextEncoding::kUtf16Be:
      return std::make_unique<Utf16Decoder>(true);
    case TextEncoding::kGbk: {
      auto table = GbkTable::Get();
      if (!table) return std::unexpected(table.error());
      return std::make_unique<GbkDecoder>(*table);
    }
    case TextEncoding::kGb18030:
      return IcuDecoder::Open("gb18030");
    // The Hong Kong set holds the Taiwanese one and the characters Hong Kong adds to it.
    case TextEncoding::kBig5:
      return IcuDecoder::Open("Big5-HKSCS");
    // Windows' form, as Japanese editors on it save text.
    case TextEncoding::kShiftJis:
      return IcuDecoder::Open("windows-31j");
  }
  return common::Fail("unknown encoding");
}

}  // namespace veltrane::parser
