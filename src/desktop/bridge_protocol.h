// The messages between the injected page script and the shell. The page posts one JSON text
// per message; every reply to a call is an envelope so that the page can reject with plain text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace veltrane::desktop {

// 32 hex digits from the system's random source, made once per run and known only to the
// script injected into the top frame.
std::string NewBridgeToken();

// Compares in time independent of where the texts differ.
bool TokenMatches(std::string_view expected, std::string_view given);

enum class MessageKind {
  kCall,          // a method of the bound object
  kWindow,        // a window operation, `op` names it
  kDrag,          // the page saw a drag start on a drag region
  kSelfTest,      // self-test mode only: `op` names the step
};

struct PageMessage {
  MessageKind kind = MessageKind::kCall;
  std::string method;            // kCall
  std::string args_json = "[]";  // kCall: a JSON array
  std::string op;                // kWindow, kSelfTest
  std::string data_json;         // kSelfTest: the step's JSON data, "null" when absent
};

// Parses {"t": token, "k": "call"|"win"|"drag"|"selftest", "m": method, "a": "<JSON array>",
// "op": name, "d": data}; a wrong or missing token is refused before anything else is read.
std::expected<PageMessage, std::string> ParsePageMessage(std::string_view text,
                                                         std::string_view token);

// {"ok":true,"result":<result>} or {"ok":false,"error":"<text>"}. A result that is not one
// JSON value becomes an error, so the page never receives text it cannot parse.
std::string ReplyEnvelope(const std::expected<std::string, std::string>& outcome);

// {"call":<number>}: the immediate reply to an accepted call. Its envelope follows later as
// the argument of the page script's answer function, under the same number.
std::string PendingEnvelope(std::uint64_t call);

}  // namespace veltrane::desktop
