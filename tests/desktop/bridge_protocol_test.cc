/*
 * Checks the messages the page sends to the desktop side and the answers that go back. A token
 * from NewBridgeToken is what TokenMatches compares and what ParsePageMessage demands under "t",
 * next to the kind under "k" and the fields of that kind. ReplyEnvelope then turns a call's
 * outcome, result or error, into one JSON object. The parsing tests share a fixed token, so that
 * messages can be written out as literals.
 */
#include "desktop/bridge_protocol.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace veltrane::desktop {
namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

TEST(BridgeToken, IsFreshHexOfFixedLength) {
  const std::string a = NewBridgeToken(), b = NewBridgeToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two calls in a row must differ, so a constant or a value made once per process would fail
  // here.
  EXPECT_NE(a, b);
  EXPECT_TRUE(TokenMatches(a, a));
  EXPECT_FALSE(TokenMatches(a, b));
  // The first 31 of the 32 characters agree, so this holds only if the length counts as well.
  EXPECT_FALSE(TokenMatches(a, a.substr(0, 31)));
  // Equality is not enough: an empty token matches nothing, not even another empty one.
  EXPECT_FALSE(TokenMatches("", ""));
}

TEST(ParsePageMessage, RefusesMessagesWithoutTheRunsToken) {
  // In order, the token is absent, empty, wrong in its last digit, a number, and one character too
  // long. The same error answers all five, so the reply does not tell which it was. The last
  // message is a window operation, which needs the token as much as a call does.
  const char* refused[] = {
      R"({"k":"call","m":"GetAppVersion","a":"[]"})",
      R"({"t":"","k":"call","m":"GetAppVersion","a":"[]"})",
      R"({"t":"0123456789abcdef0123456789abcdee","k":"call","m":"GetAppVersion","a":"[]"})",
      R"({"t":1,"k":"call","m":"GetAppVersion","a":"[]"})",
      R"({"t":"0123456789abcdef0123456789abcdef0","k":"win","op":"quit"})",
  };
  for (const char* text : refused) {
    auto message = ParsePageMessage(text, kToken);
    // ASSERT ends the test here, because error() may not be read from a result that holds a value.
    ASSERT_FALSE(message) << text;
    EXPECT_EQ(message.error(), "bridge message refused") << text;
  }
}

TEST(ParsePageMessage, ReadsEachKind) {
  // Opens the object and ends in a comma, so each case appends its own keys and the closing brace.
  const std::string t = std::string(R"({"t":")") + std::string(kToken) + "\",";
  // "a" is a string that itself contains JSON. Its inner quotes are escaped in the message and
  // plain again in args_json.
  auto call = ParsePageMessage(t + R"("k":"call","m":"OpenProject","a":"[\"p1\",{\"x\":1}]"})", kToken);
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->kind, MessageKind::kCall);
  EXPECT_EQ(call->method, "OpenProject");
  EXPECT_EQ(call->args_json, R"(["p1",{"x":1}])");

  // Leaving out "a" gives an empty array, so args_json is still an array for a method without
  // arguments.
  auto no_args = ParsePageMessage(t + R"("k":"call","m":"ListProjects"})", kToken);
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->args_json, "[]");

  auto win = ParsePageMessage(t + R"("k":"win","op":"toggleMaximise"})", kToken);
  ASSERT_TRUE(win);
  EXPECT_EQ(win->kind, MessageKind::kWindow);
  EXPECT_EQ(win->op, "toggleMaximise");

  // Unlike "a", "d" is a nested JSON value, and data_json is that value as text.
  auto step = ParsePageMessage(t + R"("k":"selftest","op":"emit","d":{"count":3}})", kToken);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->kind, MessageKind::kSelfTest);
  EXPECT_EQ(step->data_json, R"({"count":3})");

  auto drag = ParsePageMessage(t + R"("k":"drag"})", kToken);
  ASSERT_TRUE(drag);
  EXPECT_EQ(drag->kind, MessageKind::kDrag);
}

TEST(ParsePageMessage, RejectsMalformedMessages) {
  const std::string t = std::string(R"({"t":")") + std::string(kToken) + "\",";
  struct Case {
    std::string text;
    std::string error;
  };
  // The first two texts carry no token and still get the shape error, so being an object is
  // settled before the token. An absent "m" and an empty one have separate errors. "a" must be a
  // string holding an array: an object inside the string and a bare array both fail, with the
  // method's name in front.
  const Case cases[] = {
      {"not json", "bridge message is not an object"},
      {"[1,2]", "bridge message is not an object"},
      {t + R"("m":"X"})", "bridge message without \"k\""},
      {t + R"("k":"call","a":"[]"})", "bridge message without \"m\""},
      {t + R"("k":"call","m":"","a":"[]"})", "bridge call without a method name"},
      {t + R"("k":"call","m":"X","a":"{\"a\":1}"})", "X: 参数必须是数组"},
      {t + R"("k":"call","m":"X","a":[1]})", "X: 参数必须是数组"},
      {t + R"("k":"win"})", "bridge message without \"op\""},
      {t + R"("k":"eval"})", "unknown bridge message kind: eval"},
  };
  for (const Case& c : cases) {
    auto message = ParsePageMessage(c.text, kToken);
    ASSERT_FALSE(message) << c.text;
    EXPECT_EQ(message.error(), c.error) << c.text;
  }
}

TEST(ReplyEnvelope, AlwaysGivesOneParsableEnvelope) {
  struct Case {
    std::expected<std::string, std::string> outcome;
    std::string envelope;
  };
  const Case cases[] = {
      {std::string("null"), R"({"ok":true,"result":null})"},
      {std::string(R"({"version":"1"})"), R"({"ok":true,"result":{"version":"1"}})"},
      {std::unexpected(std::string("导入文档失败: 未打开项目")), R"({"ok":false,"error":"导入文档失败: 未打开项目"})"},
      {std::unexpected(std::string("quote \" and </script>")), R"({"ok":false,"error":"quote \" and </script>"})"},
      {std::unexpected(std::string("bad \xff byte")), R"({"ok":false,"error":"bad \ufffd byte"})"},
      {std::string("{broken"), R"({"ok":false,"error":"the method's result is not valid JSON"})"},
      {std::string(""), R"({"ok":false,"error":"the method's result is not valid JSON"})"},
  };
  for (const Case& c : cases) {
    const std::string envelope = ReplyEnvelope(c.outcome);
    EXPECT_EQ(envelope, c.envelope);
    EXPECT_TRUE(nlohmann::json::accept(envelope)) << envelope;
  }
}

}  // namespace
}  // namespace veltrane::desktop
