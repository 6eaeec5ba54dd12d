#include "common/json_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/control_escape.h"
#include "common/utf8.h"

namespace veltrane::common {
namespace {

// Quotes, backslashes, control characters (DEL and C1 too), the two line separators and the
// bidirectional overrides are escaped, bytes that are not UTF-8 become U+FFFD, other text stays
// as it is, and <, > and & only when asked.
TEST(JsonWriterTest, EscapesControlsAndSeparatorsReplacesBadBytesAndHtmlOnlyOnRequest) {
  struct Case {
    std::string input;
    bool html;
    const char* expected;
  };
  const Case cases[] = {
      {"a\"b\\c", false, R"("a\"b\\c")"},
      {"\n\r\t\x01", false, R"("\n\r\t\u0001")"},
      {"<a&b>", false, R"("<a&b>")"},
      {"<a&b>", true, R"("\u003ca\u0026b\u003e")"},
      {"\u2028\u2029", false, R"("\u2028\u2029")"},
      {"x\x7f\u0085\u009b", false, R"("x\u007f\u0085\u009b")"},
      {"\u202egpj.exe", false, R"("\u202egpj.exe")"},
      {"\u202a\u202b\u202c\u202d \u2066\u2067\u2068\u2069", false,
       R"("\u202a\u202b\u202c\u202d \u2066\u2067\u2068\u2069")"},
      {"\u200f\u2065\u206a", false, "\"\u200f\u2065\u206a\""},
      {"x\xffy", false, R"("x\ufffdy")"},
      {"中文", false, "\"中文\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonString(out, c.input, c.html);
    EXPECT_EQ(out, c.expected);
  }
}

// The escaping rule written one byte at a time, as the writer did before it copied runs.
std::string ByteAtATime(std::string_view s, bool html) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      if (c >= 0x20 && c != 0x7f && c != '"' && c != '\\' && !(html && (c == '<' || c == '>' || c == '&'))) {
        out.push_back(static_cast<char>(c));
        continue;
      }
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      continue;
    }
    const DecodedRune d = DecodeRune(s, i);
    if (d.rune == kReplacementChar && d.size == 1) {
      out += "\\ufffd";
    } else if (d.rune == 0x2028 || d.rune == 0x2029 || IsEscapedRune(d.rune)) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(d.rune));
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  return out + "\"";
}

TEST(JsonWriterTest, RunCopyingEscapeMatchesTheByteRule) {
  std::string every_byte;
  for (int c = 0; c < 256; ++c) every_byte.push_back(static_cast<char>(c));
  std::string long_mixed;
  for (int i = 0; i < 5000; ++i) long_mixed += i % 7 == 0 ? "报价\x1f<&>\"" : "abcdefgh中文";
  const std::string cases[] = {
      "",
      "plain ascii only",
      std::string("\x00\x01\x1f\x7f", 4),
      "\"\\/\b\f\n\r\t",
      "<a&b>",
      "\u2028mid\u2029",
      "x\u2028",
      "a\u202eb\u2069c\u0085",
      "\xe2\x80\xae\xe2\x81",   // an override, then an isolate cut short
      "\xe2\x80",                  // U+2028 cut short
      "\xe2\x80\xa8\xe2\x80\xa9",  // the two separators back to back
      "\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xf0\x9f\x98",  // overlong, surrogate, past U+10FFFF, cut
      "\xff\xfe",
      "中文\xe4\xb8",               // valid text ending in half a character
      "\xf0\x9f\x98\x80 emoji",
      every_byte,
      long_mixed,
      std::string(100000, 'a') + "\n",
  };
  for (const auto& input : cases) {
    for (const bool html : {false, true}) {
      std::string out = "prefix";
      AppendJsonString(out, input, html);
      EXPECT_EQ(out, "prefix" + ByteAtATime(input, html)) << "html=" << html << " input size " << input.size();
    }
  }
}

TEST(JsonWriterTest, CompactKeepsFieldOrderAndNullVersusEmpty) {
  JsonWriter w;
  w.BeginObject()
      .Field("z", 1)
      .Field("a", 0.5)
      .Key("none").StringList(std::nullopt)
      .Key("empty").StringList(std::vector<std::string>{})
      .Key("map").StringMap(std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}})
      .Field("ok", true)
      .Key("bytes").Bytes(std::vector<std::uint8_t>{'h', 'i'})
      .EndObject();
  EXPECT_EQ(w.str(),
            R"({"z":1,"a":0.5,"none":null,"empty":[],"map":{"a":"1","b":"2"},"ok":true,"bytes":"aGk="})");
}

TEST(JsonWriterTest, StringListOrNullWritesAnEmptyListAsNull) {
  struct Case {
    std::vector<std::string> in;
    const char* out;
  };
  const Case cases[] = {{{}, "null"}, {{""}, R"([""])"}, {{"a", "b"}, R"(["a","b"])"}};
  for (const auto& c : cases) {
    JsonWriter w;
    w.StringListOrNull(c.in);
    EXPECT_EQ(w.str(), c.out);
  }
}

// One item a line, nested by the indent, a space after each key's colon; empty containers stay
// on their own line as [] and {}.
TEST(JsonWriterTest, IndentedFormPutsOneItemALineAndKeepsEmptyContainersShut) {
  JsonWriter w({.escape_html = false, .indent = 2});
  w.BeginObject()
      .Field("id", "p1")
      .Key("list").BeginArray().Int(1).BeginObject().EndObject().EndArray()
      .Key("empty").BeginArray().EndArray()
      .EndObject();
  EXPECT_EQ(w.str(), "{\n  \"id\": \"p1\",\n  \"list\": [\n    1,\n    {}\n  ],\n  \"empty\": []\n}");
}

// A writer with a sink hands over the same text as one without, in parts of about the chunk
// size, and keeps no more than a chunk and the value being written.
TEST(JsonWriterTest, ASinkGetsTheSameTextInChunks) {
  auto write = [](JsonWriter& w) {
    w.BeginObject().Key("rows").BeginArray();
    for (int i = 0; i < 200; ++i) {
      w.BeginObject().Field("i", i).Field("text", "第" + std::to_string(i) + "行\n").Key("none").Null().EndObject();
    }
    w.EndArray().Field("end", true).EndObject();
  };
  for (const int indent : {0, 2}) {
    JsonWriter whole({.escape_html = false, .indent = indent});
    write(whole);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{256}, std::size_t{1} << 20}) {
      std::string got;
      int parts = 0;
      JsonWriter w({.escape_html = false, .indent = indent}, [&](std::string_view part) {
        got += part;
        ++parts;
        EXPECT_LE(part.size(), chunk + 32);
      }, chunk);
      write(w);
      EXPECT_LE(w.str().size(), chunk + 32);
      w.Flush();
      w.Flush();
      EXPECT_EQ(got, whole.str()) << "indent " << indent << ", chunk " << chunk;
      if (chunk == 256) {
        EXPECT_GT(parts, 10);
      }
    }
  }
}

TEST(JsonWriterTest, Base64Padding) {
  struct Case {
    std::string in;
    const char* out;
  };
  for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                        Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"\xff\xfe\xfd", "//79"}}) {
    EXPECT_EQ(Base64Encode({reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size()}), c.out);
  }
}

}  // namespace
}  // namespace veltrane::common
