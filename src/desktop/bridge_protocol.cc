/*
 * Turns one JSON text posted by the page into a PageMessage and builds the envelopes that travel
 * back. ParsePageMessage works from the outside in: object, token, kind, then the fields that kind
 * needs, stopping at the first one that fails. Failures return as text inside std::expected
 * instead of being thrown. No state is kept between messages, so the caller passes the expected
 * token to each parse.
 */
#include "desktop/bridge_protocol.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "common/id.h"
#include "common/json_writer.h"

namespace veltrane::desktop {
namespace {

using nlohmann::json;

std::expected<std::string, std::string> StringField(const json& message, const char* key) {
  const auto it = message.find(key);
  if (it == message.end() || !it->is_string()) {
    return std::unexpected(std::string("bridge message without \"") + key + "\"");
  }
  return it->get<std::string>();
}

// The bound object parses the list itself and says in the user's words what is wrong with an
// argument (a lone surrogate in a text makes the whole text unparsable), so only the shape is
// checked here.
bool LooksLikeJsonArray(std::string_view text) {
  // Skips the four JSON whitespace characters: "  [1]" passes, while "{}", an empty text and a
  // blank one do not. "[oops" passes too, as nothing after the bracket is looked at.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '[';
}

}  // namespace

std::string NewBridgeToken() {
  std::uint8_t bytes[16];
  // The token guards the bridge: without random bytes there is none to give.
  while (!common::FillFromKernelRandom(bytes, sizeof bytes)) {
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (std::uint8_t b : bytes) {
    // High half first, so byte 0xA7 gives "a7" and 16 bytes give 32 digits.
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

bool TokenMatches(std::string_view expected, std::string_view given) {
  // An empty expected token matches nothing, not even an empty given one.
  if (expected.empty() || expected.size() != given.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // A differing bit stays set in diff to the end; leaving the loop early would make the time
    // depend on the position of the difference.
    diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
  }
  return diff == 0;
}

std::expected<PageMessage, std::string> ParsePageMessage(std::string_view text,
                                                         std::string_view token) {
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // fails the next test.
  const json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return std::unexpected(std::string("bridge message is not an object"));
  const auto given = message.find("t");
  // The type test must come before get_ref, which throws on a value that is not a string. A
  // missing and a wrong token get the same answer.
  if (given == message.end() || !given->is_string() ||
      !TokenMatches(token, given->get_ref<const std::string&>())) {
    return std::unexpected(std::string("bridge message refused"));
  }
  auto kind = StringField(message, "k");
  if (!kind) return std::unexpected(kind.error());

  PageMessage out;
  // out.kind is not set here because PageMessage starts as kCall.
  if (*kind == "call") {
    auto method = StringField(message, "m");
    if (!method) return std::unexpected(method.error());
    if (method->empty()) return std::unexpected(std::string("bridge call without a method name"));
    out.method = std::move(*method);
    // A missing or null "a" keeps the default "[]". The arguments travel as text inside the JSON,
    // so "a":"[1,2]" is accepted and a bare [1,2] is refused.
    if (const auto args = message.find("a"); args != message.end() && !args->is_null()) {
      if (!args->is_string() || !LooksLikeJsonArray(args->get_ref<const std::string&>())) {
        return std::unexpected(out.method + ": 参数必须是数组");
      }
      out.args_json = args->get<std::string>();
    }
    return out;
  }
  if (*kind == "win" || *kind == "selftest") {
    auto op = StringField(message, "op");
    if (!op) return std::unexpected(op.error());
    out.kind = *kind == "win" ? MessageKind::kWindow : MessageKind::kSelfTest;
    out.op = std::move(*op);
    const auto data = message.find("d");
    // Window messages pass here too; the page's window operations send no "d", so theirs becomes
    // "null".
    out.data_json = data == message.end() ? "null" : data->dump(-1, ' ', false, json::error_handler_t::replace);
    return out;
  }
  if (*kind == "drag") {
    out.kind = MessageKind::kDrag;
    return out;
  }
  return std::unexpected("unknown bridge message kind: " + *kind);
}

std::string ReplyEnvelope(const std::expected<std::string, std::string>& outcome) {
  std::string out;
  // The result is spliced in unquoted, so [1,2] becomes {"ok":true,"result":[1,2]}. An empty text
  // is not JSON either: a method with nothing to return has to give "null".
  if (outcome && json::accept(*outcome)) {
    out = "{\"ok\":true,\"result\":";
    out += *outcome;
    out += '}';
    return out;
  }
  out = "{\"ok\":false,\"error\":";
  common::AppendJsonString(out, outcome ? "the method's result is not valid JSON" : outcome.error());
  out += '}';
  return out;
}

std::string PendingEnvelope(std::uint64_t call) { return "{\"call\":" + std::to_string(call) + "}"; }

}  // namespace veltrane::desktop
