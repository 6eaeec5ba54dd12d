// Runs the real window with a stand-in bound object and a stand-in fallback serving one folder
// under /local-html/, for the self-test and the WebDriver test. Never part of the product.
//   VELTRANE_TEST_HTML_DIR  the folder served under /local-html/
//   VELTRANE_TEST_DATA_DIR  the web view's user-data folder
//   VELTRANE_TEST_SCENARIO=quit-while-busy  events from a thread and an open dialog while
//                           another thread quits: the run ends, the dialog answers empty
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <atomic>

#include "app/shell.h"
#include "common/filepath.h"
#include "desktop/gtk_shell.h"

namespace {

using veltrane::app::HttpRequest;
using veltrane::app::HttpResponse;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : v;
}

class StandInBridge final : public veltrane::app::Bridge {
 public:
  void Startup(veltrane::app::Shell& shell) override {
    shell_ = &shell;
    if (Env("VELTRANE_TEST_SCENARIO") == "quit-while-busy") StartBusyScenario();
  }
  void Shutdown() override {}

  // Joins the scenario's threads; false when the dialog did not answer with an empty list.
  bool FinishBusyScenario() {
    if (!emitter_.joinable()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // emits after the close
    stop_ = true;
    emitter_.join();
    dialog_.join();
    quitter_.join();
    std::printf("events emitted: %d; dialog answered: %s\n", emitted_.load(), dialog_answer_.c_str());
    return dialog_answer_ == "empty list";
  }

  std::expected<std::string, std::string> Call(std::string_view method, std::string_view args) override {
    if (method == "GetAppVersion") return std::string(R"({"version":"window-test"})");
    if (method == "Echo") return std::string(args);
    if (method == "Fail") return std::unexpected(std::string("导入文档失败: 未打开项目"));
    if (method == "Slow") {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      return std::string("null");
    }
    if (method == "IsMaximised") return std::string(shell_->WindowIsMaximised() ? "true" : "false");
    if (method == "Burst") return Burst(args);
    if (method == "Wait") {
      unsigned ms = 0;
      if (std::sscanf(std::string(args).c_str(), "[%u]", &ms) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return std::string("null");
    }
    return std::unexpected("unknown method: " + std::string(method));
  }

 private:
  // [events, bytes]: emits `events` events from the call's own thread, then answers a text of
  // `bytes` characters, so that answers and events overlap on the way to the page.
  std::expected<std::string, std::string> Burst(std::string_view args) {
    unsigned events = 0, bytes = 0;
    if (std::sscanf(std::string(args).c_str(), "[%u,%u]", &events, &bytes) != 2) {
      return std::unexpected(std::string("Burst takes [events, bytes]"));
    }
    for (unsigned i = 0; i < events; ++i) shell_->Emit("test:burst", "{\"n\":" + std::to_string(i) + "}");
    return "\"" + std::string(bytes, 'x') + "\"";
  }

  void StartBusyScenario() {
    emitter_ = std::thread([this] {
      while (!stop_) {
        shell_->Emit("test:busy", R"({"n":1})");
        ++emitted_;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    dialog_ = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      auto answer = shell_->OpenFiles({.title = "选择文件", .filters = {{"Word", "*.docx;*.doc"}}, .allow_multiple = true});
      dialog_answer_ = !answer ? "error: " + answer.error() : answer->empty() ? "empty list" : "paths";
    });
    quitter_ = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      shell_->Quit();
    });
  }

  veltrane::app::Shell* shell_ = nullptr;
  std::thread emitter_, dialog_, quitter_;
  std::atomic<bool> stop_{false};
  std::atomic<int> emitted_{0};
  std::string dialog_answer_;
};

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

HttpResponse NotFound() {
  HttpResponse r;
  r.status = 404;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = "404 page not found";
  return r;
}

// A plain folder server: enough to show a page in the sandboxed frame.
HttpResponse ServeFolder(const std::string& folder, const HttpRequest& request) {
  const std::string prefix = "/local-html/";
  if (folder.empty() || request.path.rfind(prefix, 0) != 0) return NotFound();
  std::string rel;
  const std::string raw = request.path.substr(prefix.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && Hex(raw[i + 1]) >= 0 && Hex(raw[i + 2]) >= 0) {
      rel += static_cast<char>(Hex(raw[i + 1]) * 16 + Hex(raw[i + 2]));
      i += 2;
    } else {
      rel += raw[i];
    }
  }
  rel = veltrane::common::filepath::Clean(rel);
  if (rel.empty() || rel == "." || rel.rfind("..", 0) == 0 || rel[0] == '/') return NotFound();
  const std::string path = folder + "/" + rel;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return NotFound();
  HttpResponse r;
  r.headers = {{"Content-Type", rel.ends_with(".html") ? "text/html; charset=utf-8" : "application/octet-stream"}};
  r.body_file = path;
  r.body_length = static_cast<std::uint64_t>(st.st_size);
  // "bytes=a-b" only: enough to show that a part of a file is streamed.
  for (const auto& [name, value] : request.headers) {
    unsigned long long first = 0, last = 0;
    if (name == "range" && std::sscanf(value.c_str(), "bytes=%llu-%llu", &first, &last) == 2 && first <= last &&
        last < r.body_length) {
      r.status = 206;
      r.body_offset = first;
      r.body_length = last - first + 1;
    }
  }
  return r;
}


}  // namespace

int main() {
  StandInBridge bridge;
  veltrane::app::WindowOptions options;
  options.user_data_dir = Env("VELTRANE_TEST_DATA_DIR");
  const std::string folder = Env("VELTRANE_TEST_HTML_DIR");
  auto shell = veltrane::desktop::NewGtkShell();
  auto status = shell->Run(options, bridge, [folder](const HttpRequest& r) { return ServeFolder(folder, r); });
  if (!status) {
    std::fprintf(stderr, "Error: %s\n", status.error().message().c_str());
    return 1;
  }
  return bridge.FinishBusyScenario() ? 0 : 1;
}
