#include "parser/text_decoder.h"

#include <unicode/ucnv.h>

#include <vector>

#include "common/utf8.h"

namespace veltrane::parser {

const char* EncodingName(TextEncoding e) {
  switch (e) {
    case TextEncoding::kUtf8: return "UTF-8";
    case TextEncoding::kGbk: return "GBK";
    case TextEncoding::kUtf16Le: return "UTF-16LE";
    case TextEncoding::kUtf16Be: return "UTF-16BE";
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
        common::AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (u - 0xDC00));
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
    char16_t u = big_endian_ ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
    sink_.Unit(u, out);
  }
  bool big_endian_;
  Utf16Sink sink_;
  unsigned char odd_ = 0;
  bool has_odd_ = false;
};

class IcuDecoder : public TextDecoder {
 public:
  explicit IcuDecoder(UConverter* conv) : conv_(conv) {}
  ~IcuDecoder() override { ucnv_close(conv_); }
  IcuDecoder(const IcuDecoder&) = delete;
  IcuDecoder& operator=(const IcuDecoder&) = delete;

  void Decode(std::string_view bytes, bool last, std::string& out) override {
    const char* src = bytes.data();
    const char* src_end = bytes.data() + bytes.size();
    UChar buf[4096];
    while (true) {
      UChar* dst = buf;
      UErrorCode err = U_ZERO_ERROR;
      ucnv_toUnicode(conv_, &dst, buf + 4096, &src, src_end, nullptr, last, &err);
      for (UChar* p = buf; p < dst; ++p) sink_.Unit(*p, out);
      if (err == U_BUFFER_OVERFLOW_ERROR) continue;
      break;  // the default callback substitutes U+FFFD, so nothing else can fail here
    }
    if (last) sink_.Flush(out);
  }

 private:
  UConverter* conv_;
  Utf16Sink sink_;
};

}  // namespace

common::Result<std::unique_ptr<TextDecoder>> NewTextDecoder(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kUtf8: return std::make_unique<PassThrough>();
    case TextEncoding::kUtf16Le: return std::make_unique<Utf16Decoder>(false);
    case TextEncoding::kUtf16Be: return std::make_unique<Utf16Decoder>(true);
    case TextEncoding::kGbk: {
      UErrorCode err = U_ZERO_ERROR;
      UConverter* conv = ucnv_open("GBK", &err);
      if (U_FAILURE(err) || conv == nullptr) return common::Fail(std::string("GBK decoder: ") + u_errorName(err));
      return std::make_unique<IcuDecoder>(conv);
    }
  }
  return common::Fail("unknown encoding");
}

}  // namespace veltrane::parser
