// The bridge's decoding and encoding rules, driven with JSON in and JSON out.
#include "app/method_registry.h"

#include <fstream>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/app_methods.h"
#include "app/app_records.h"
#include "app/system_config.h"

namespace veltrane::app {
namespace {

// One record method and one of positional scalars, as the bound methods use them.
MethodRegistry EchoRegistry() {
  MethodRegistry r;
  // The number given to Add is the arity, which Call checks against the argument array before the
  // handler matters.
  r.Add("EchoConfig", 1, [](const Args& a, common::JsonWriter& w) -> common::Status {
    SystemConfigDTO c;
    // A decoding error is returned as it is, and Call turns it into the rejection the caller
    // reads.
    if (auto s = DecodeJson(a.at(0), c); !s) return s;
    WriteJson(w, c);
    return {};
  });
  // Arguments are decoded in order and the first failure ends the handler, so a call with several
  // bad arguments reports the earliest. Nothing is written until all three are decoded.
  r.Add("EchoScalars", 3, [](const Args& a, common::JsonWriter& w) -> common::Status {
    auto s = a.String(0);
    if (!s) return std::unexpected(s.error());
    auto n = a.Int(1);
    if (!n) return std::unexpected(n.error());
    auto list = a.StringList(2);
    if (!list) return std::unexpected(list.error());
    // Two arrays are open after this line, the outer result and the inner list, so two EndArray
    // calls must follow the items.
    w.BeginArray().String(*s).Int(*n).BeginArray();
    for (const auto& item : *list) w.String(item);
    w.EndArray().EndArray();
    return {};
  });
  // These two cover both kinds of exception: one derived from std::exception, whose what() text
  // becomes the rejection, and a plain int, which has no text and is reported as "unknown
  // exception".
  r.Add("Throws", 0, [](const Args&, common::JsonWriter&) -> common::Status { throw std::runtime_error("坏了"); });
  r.Add("ThrowsInt", 0, [](const Args&, common::JsonWriter&) -> common::Status { throw 7; });
  r.Add("Nothing", 0, [](const Args&, common::JsonWriter&) -> common::Status { return {}; });
  // The byte 0xFF cannot occur in UTF-8, so the rejection must carry U+FFFD (EF BF BD) in its
  // place.
  r.Add("Fails", 0, [](const Args&, common::JsonWriter&) -> common::Status {
    return common::Fail("未打开项目: \xff");
  });
  return r;
}

// A case fills either result or rejection. An empty rejection means that the call must succeed,
// even when the result is "null".
struct CallCase {
  const char* name;
  const char* method;
  std::string args;
  // Exactly the result's JSON, or a text the rejection contains.
  std::string result;
  std::string rejection;
};

TEST(MethodRegistryTest, DecodesArgumentsTheGoWay) {
  // Builds the complete expected record, with the six other fields at zero. The two values are
  // passed as text so that the exact spelling of a number is compared: an integer 1 given for the
  // threshold must come back as 1, not 1.0.
  const auto config = [](const char* threshold, const char* ngram) {
    return std::string(R"({"storagePath":"","maxStorage":0,"defaultSimilarityThreshold":)") + threshold +
           R"(,"defaultMinMatchWords":0,"ngramSize":)" + ngram +
           R"(,"maxConcurrentTasks":0,"workerPoolSize":0,"parseTimeoutSeconds":0})";
  };
  const std::string zero_config = config("0", "0");
  const std::string ngram5 = config("0", "5");
  // An integer field takes integer literals only: 600.0 and 6e2 are refused although both equal
  // 600, and 18446744073709551615 (2^64 - 1) does not fit a signed 64-bit integer. Messages count
  // from 1, so index 1 inside argument index 2 reads as item 2 of argument 3. The huge text alone
  // is kMaxArgumentBytes long, so its quotes and brackets push the arguments past the limit.
  // Literals such as "\xff" "b" are split because b is a hex digit and would otherwise join the
  // escape.
  const CallCase cases[] = {
      {"exact key", "EchoConfig", R"([{"ngramSize":5}])", ngram5, ""},
      {"key in other case", "EchoConfig", R"([{"NGRAMSIZE":5}])", ngram5, ""},
      {"of two spellings the later wins", "EchoConfig", R"([{"NGRAMSIZE":4,"ngramSize":5}])",
       ngram5, ""},
      {"null record leaves zeros", "EchoConfig", "[null]", zero_config, ""},
      {"null field leaves zero", "EchoConfig", R"([{"maxStorage":null}])", zero_config, ""},
      {"unknown keys ignored", "EchoConfig", R"([{"other":[1,{"x":2}]}])", zero_config, ""},
      {"int from a float literal", "EchoConfig", R"([{"ngramSize":600.0}])", "", "cannot unmarshal number into field SystemConfigDTO.ngramSize"},
      {"int from an exponent", "EchoConfig", R"([{"ngramSize":6e2}])", "", "cannot unmarshal number"},
      {"int beyond 64 bits", "EchoConfig", R"([{"maxStorage":18446744073709551615}])", "", "cannot unmarshal number"},
      {"text for a number", "EchoConfig", R"([{"maxStorage":"1"}])", "", "cannot unmarshal string into field SystemConfigDTO.maxStorage"},
      {"array for a record", "EchoConfig", "[[1]]", "", "cannot unmarshal array into value of type SystemConfigDTO"},
      {"float takes an integer", "EchoConfig", R"([{"defaultSimilarityThreshold":1}])",
       config("1", "0"), ""},
      {"scalars", "EchoScalars", R"(["a",-3,["x","y"]])", R"(["a",-3,["x","y"]])", ""},
      {"null scalars are zero values", "EchoScalars", "[null,null,null]", R"(["",0,[]])", ""},
      {"number for text", "EchoScalars", R"([1,2,[]])", "", "EchoScalars: 第 1 个参数应为文本，收到数字"},
      {"text in a list of text", "EchoScalars", R"(["",2,["a",3]])", "", "EchoScalars: 第 3 个参数应为文本列表，第 2 项是数字"},
      {"too few arguments", "EchoScalars", R"(["a",1])", "", "EchoScalars: 需要 3 个参数，收到 2 个"},
      {"too many arguments", "Nothing", "[1]", "", "Nothing: 需要 0 个参数，收到 1 个"},
      {"arguments not an array", "Nothing", "{}", "", "参数必须是数组"},
      {"broken JSON", "Nothing", "[", "", "参数无效"},
      {"deep nesting refused before parsing", "EchoConfig", "[" + std::string(100000, '[') + std::string(100000, ']') + "]",
       "", "嵌套过深"},
      {"huge arguments refused", "EchoScalars", "[\"" + std::string(kMaxArgumentBytes, 'a') + "\",1,[]]", "", "JSON 过大"},
      {"invalid UTF-8 in a text argument", "EchoScalars", "[\"a\xff" "b\",1,[]]", "[\"a\xef\xbf\xbd" "b\",1,[]]", ""},
      {"empty argument text", "Nothing", "", "null", ""},
      {"no result is null", "Nothing", "[]", "null", ""},
      {"exception becomes rejection", "Throws", "[]", "", "坏了"},
      {"any thrown value becomes rejection", "ThrowsInt", "[]", "", "unknown exception"},
      {"error text repaired", "Fails", "[]", "", "未打开项目: \xef\xbf\xbd"},
      {"unknown method", "Nope\xff", "[]", "", "未知方法: Nope\xef\xbf\xbd"},
  };
  // One registry serves all cases, so a call that follows a rejection or an exception must still
  // work.
  MethodRegistry r = EchoRegistry();
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = r.Call(c.method, c.args);
    if (!c.rejection.empty()) {
      // ASSERT stops here on an unexpected success; reading error() from a result that holds a
      // value would be undefined.
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_NE(got.error().find(c.rejection), std::string::npos) << got.error();
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.result);
    }
  }
}

TEST(MethodRegistryTest, EncodesRecordsTheGoWay) {
  common::JsonWriter entry_w;
  log::Fields fields;
  // Inserted in a different order from the expected one, so the output shows that the keys are
  // sorted.
  fields.emplace("zeta", "<b>&");
  fields.emplace("alpha", 1.0);
  fields.emplace("path", std::string("a\xc3(b"));
  WriteJson(entry_w, LogEntryDTO{"2024-01-02 03:04:05", "INFO", "CONFIG", "m", fields});
  // Map keys sorted, whole floats without a fraction, invalid bytes as U+FFFD, no HTML escapes.
  EXPECT_EQ(entry_w.str(),
            R"({"timestamp":"2024-01-02 03:04:05","level":"INFO","category":"CONFIG","message":"m",)"
            R"("fields":{"alpha":1,"path":"a\ufffd(b","zeta":"<b>&"}})");

  common::JsonWriter bare_w;
  WriteJson(bare_w, LogEntryDTO{"t", "WARN", "c", "m", {}});
  EXPECT_EQ(bare_w.str(), R"({"timestamp":"t","level":"WARN","category":"c","message":"m"})") << "empty fields left out";

  common::JsonWriter stats_w;
  WriteJson(stats_w, LogStatsDTO{});
  EXPECT_EQ(stats_w.str(), R"({"totalCount":0,"levelCounts":{},"categoryList":[]})") << "empty is {} and [], never null";

  common::JsonWriter list_w;
  WriteJson(list_w, std::vector<LogEntryDTO>{});
  EXPECT_EQ(list_w.str(), "[]");
}

// The page's bindings are generated from the manifest: every name there must be callable
// here with the same number of arguments, and nothing else.
TEST(MethodRegistryTest, MatchesTheManifest) {
  std::ifstream in(std::string(VELTRANE_SOURCE_DIR) + "/src/app/methods.json");
  // Stops with a clear failure if the manifest cannot be opened, before the parser throws on an
  // empty stream.
  ASSERT_TRUE(in.good());
  const auto manifest = nlohmann::json::parse(in);
  std::map<std::string, int> expected;
  for (const auto& m : manifest.at("methods")) {
    const std::string name = m.at("name").get<std::string>();
    // Checked before the assignment below, since the map would silently keep one of two equal
    // names.
    EXPECT_FALSE(expected.contains(name)) << "twice in the manifest: " << name;
    expected[name] = static_cast<int>(m.at("params").size());
  }
  // Adding or removing a method in the manifest means changing this number as well.
  EXPECT_EQ(expected.size(), 50u);

  // Registration must work with null services: the methods are listed here, never called.
  auto app = NewApp(common::SystemEnv(), nullptr, nullptr, nullptr, nullptr, nullptr, "", "", nullptr);
  MethodRegistry registry;
  RegisterAppMethods(registry, *app);
  // Map equality works both ways: a missing name, an extra name or a different arity fails the
  // test.
  EXPECT_EQ(registry.Methods(), expected);
}

TEST(MethodRegistryTest, LaterStagesRejectClearly) {
  MethodRegistry registry;
  // One argument matches "Later" and reaches the not-implemented answer. One argument for
  // "LaterFour", which takes four, is stopped earlier by the arity check.
  registry.AddNotBuilt("Later", 1);
  registry.AddNotBuilt("LaterFour", 4);
  auto got = registry.Call("Later", R"([{}])");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "功能尚未实现: Later");
  // Arity is checked first, as for every method.
  got = registry.Call("LaterFour", R"(["t"])");
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().find("需要 4 个参数"), std::string::npos);
}

}  // namespace
}  // namespace veltrane::app
