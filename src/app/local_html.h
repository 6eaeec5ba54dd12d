// Serves the open project's preview pages and their pictures under "/local-html/". Only files
// inside the project's "html" folder are ever answered; a page is named to the shell for
// streaming and never read here.
#pragma once

#include <shared_mutex>
#include <string>

#include "app/shell.h"

namespace veltrane::app {

// The folder being served: the open project's "html" folder, empty while none is open. The
// window's App holds it; its project methods set it and the window's handler reads it.
class HtmlServeState {
 public:
  void SetDir(std::string dir);
  std::string GetDir() const;

 private:
  mutable std::shared_mutex mu_;
  std::string htmlDir_;
};

class LocalHtmlHandler {
 public:
  explicit LocalHtmlHandler(const HtmlServeState& state) : state_(&state) {}

  HttpResponse ServeHTTP(const HttpRequest& request) const;

 private:
  const HtmlServeState* state_;
};

LocalHtmlHandler NewLocalHtmlHandler(const HtmlServeState& state);

// The content type served for a file name.
std::string MimeTypeForPath(std::string_view path);

}  // namespace veltrane::app
