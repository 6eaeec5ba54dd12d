// The one script injected into the top frame of the window: it defines `window.__veltrane`,
// the page's only way to the program, and in self-test mode runs the self-test.
#pragma once

#include <string>
#include <string_view>

namespace veltrane::desktop {

inline constexpr std::string_view kMessageHandler = "veltrane";
inline constexpr std::string_view kSelfTestEvent = "veltrane:selftest";
inline constexpr std::string_view kSelfTestMethod = "GetAppVersion";
inline constexpr int kSelfTestEventCount = 1000;
// The text every self-test event carries; the shell adds one invalid byte after it.
inline constexpr std::string_view kSelfTestEventText =
    "事件 \"引号\" '单' </script><img src=x onerror=\"window.__vtInjected=1\"> `${1}` \\";

// The preview page the self-test shows in a sandboxed frame, and the text it must find there (the
// test writes the page). The program serves the open project's previews only, so the self-test
// first opens the project of this name when there is one.
inline constexpr std::string_view kSelfTestPage = "/local-html/selftest.html";
inline constexpr std::string_view kSelfTestPageText = "本地页面 local page";
inline constexpr std::string_view kSelfTestProject = "veltrane-selftest";

// `token` must be hex digits: it is placed into the script text.
std::string BridgeScript(std::string_view token, bool self_test);

}  // namespace veltrane::desktop
