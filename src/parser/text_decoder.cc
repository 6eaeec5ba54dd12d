#include "parser/text_decoder.h"

#include <unicode/ucnv.h>

#include <algorithm>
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
  }
  return "?";
}

namespace {

class PassThrough : public TextDecoder {
 public:
  void Decode(std::string_view bytes, bool, std::string& out) override { out.append(bytes); }
};

// Appends UTF-16 code units, pairing surrogates across calls; a lone surrogate is U+FFFD.
class Utf16Sink {
 public:
  void Unit(char16_t u, std::string& out) {
    if (high_ != 0) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        common::AppendUtf8(
            out, 0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (u - 0xDC00));
        high_ = 0;
        return;
      }
      common::AppendUtf8(out, common::kReplacementChar);
      high_ = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      high_ = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      common::AppendUtf8(out, common::kReplacementChar);
    } else {
      common::AppendUtf8(out, u);
    }
  }
  void Flush(std::string& out) {
    if (high_ != 0) common::AppendUtf8(out, common::kReplacementChar);
    high_ = 0;
  }

 private:
  char16_t high_ = 0;
};

class Utf16Decoder : public TextDecoder {
 public:
  explicit Utf16Decoder(bool big_endian) : big_endian_(big_endian) {}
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
      if (has_odd_) common::AppendUtf8(out, common::kReplacementChar);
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
  std::size_t Step(unsigned char lead, unsigned char trail, char*& w) const {
    const auto& e = table_->Pair(lead, trail);
    Put(e, w);
    return e.len == 0 ? 1 : 2;
  }
  static void Put(const GbkTable::Entry& e, char*& w) {
    if (e.len == 0) {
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
    return std::unique_ptr<TextDecoder>(new IcuDecoder(cnv));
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
      for (UChar* u = buf; u < w; ++u) sink_.Unit(*u, out);
      if (err != U_BUFFER_OVERFLOW_ERROR) break;
    }
    if (last) sink_.Flush(out);
  }

 private:
  explicit IcuDecoder(UConverter* cnv) : cnv_(cnv) {}
  UConverter* cnv_;
  Utf16Sink sink_;
};

}  // namespace

common::Result<std::unique_ptr<TextDecoder>> NewTextDecoder(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kUtf8:
      return std::make_unique<PassThrough>();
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
  }
  return common::Fail("unknown encoding");
}

}  // namespace veltrane::parser
