#include "common/json_writer.h"

#include <gtest/gtest.h>

namespace veltrane::common {
namespace {

TEST(JsonWriterTest, EscapesStringsAsGoDoes) {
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
      {"x\xffy", false, R"("x\ufffdy")"},
      {"中文", false, "\"中文\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonString(out, c.input, c.html);
    EXPECT_EQ(out, c.expected);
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

TEST(JsonWriterTest, IndentedFormMatchesGo) {
  JsonWriter w({.escape_html = false, .indent = 2});
  w.BeginObject()
      .Field("id", "p1")
      .Key("list").BeginArray().Int(1).BeginObject().EndObject().EndArray()
      .Key("empty").BeginArray().EndArray()
      .EndObject();
  EXPECT_EQ(w.str(), "{\n  \"id\": \"p1\",\n  \"list\": [\n    1,\n    {}\n  ],\n  \"empty\": []\n}");
}

TEST(JsonWriterTest, Base64Padding) {
  struct Case {
    std::string in;
    const char* out;
  };
  for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                        Case{"foob", "Zm9vYg=="}}) {
    EXPECT_EQ(Base64Encode({reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size()}), c.out);
  }
}

}  // namespace
}  // namespace veltrane::common
