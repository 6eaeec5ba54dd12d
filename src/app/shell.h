// What the desktop face needs of a window shell. The program talks to the window only through
// this interface: src/desktop implements it on GTK and WebKit, tests use a recording stand-in.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace veltrane::app {

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
};

struct WindowOptions {
  std::string title = "Veltrane";
  int width = 1280;
  int height = 800;
  bool frameless = true;
  Rgba background{27, 38, 54, 255};
  // The web view's own user data (<data>/webview2).
  std::string user_data_dir;
  bool default_context_menu = true;
};

// One filter of an open dialog: a label and patterns separated by ';' ("*.docx;*.doc").
struct FileFilter {
  std::string display_name;
  std::string pattern;
};

struct OpenDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  bool allow_multiple = false;
};

// A request that matched no embedded file, as the fallback handler sees it.
struct HttpRequest {
  std::string method = "GET";
  // The path as the page asked for it, still percent-encoded, without query or fragment.
  std::string path;
  // Header names in lower case.
  std::vector<std::pair<std::string, std::string>> headers;
};

// The fallback handler's answer. A file body is named, never read: the shell streams
// `body_length` bytes of `body_file` from `body_offset`. Otherwise `body` is sent as it is.
struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string body_file;
  std::uint64_t body_offset = 0;
  std::uint64_t body_length = 0;
};

using FallbackHandler = std::function<HttpResponse(const HttpRequest&)>;

class Shell;

// The bound object as the shell sees it: called by name with a JSON array of arguments.
class Bridge {
 public:
  virtual ~Bridge() = default;

  // Called once on the window's thread when the window runs, before any call.
  virtual void Startup(Shell& shell) = 0;
  // Called once when the window has closed.
  virtual void Shutdown() = 0;

  // Runs one method. `args_json` is a JSON array. The value is the result's JSON text
  // ("null" for a method without result); the error is the plain text the page's promise
  // rejects with. Never throws. Called on a thread of the caller's own, one per call.
  virtual std::expected<std::string, std::string> Call(std::string_view method,
                                                       std::string_view args_json) = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Opens the window and blocks until it closes. Fails when the window cannot be made or run.
  virtual common::Status Run(const WindowOptions& options, Bridge& bridge,
                             FallbackHandler fallback) = 0;

  // Hands a named event with one JSON payload to the page. Callable from any thread; events
  // arrive in the order they were emitted; after the window closed it does nothing.
  virtual void Emit(std::string_view name, std::string payload_json) = 0;

  // Native dialogs. A cancelled dialog gives an empty list or empty text, not an error.
  virtual std::expected<std::vector<std::string>, std::string> OpenFiles(
      const OpenDialogOptions& options) = 0;
  virtual std::expected<std::string, std::string> SelectFolder(std::string_view title) = 0;

  virtual void WindowMinimise() = 0;
  virtual void WindowMaximise() = 0;
  virtual void WindowUnmaximise() = 0;
  virtual void WindowToggleMaximise() = 0;
  virtual bool WindowIsMaximised() = 0;
  virtual void Quit() = 0;

  // Opens a file or folder with the system's program for it, as a file URI (never a shell).
  virtual common::Status OpenWithSystem(const std::string& path) = 0;
};

}  // namespace veltrane::app
