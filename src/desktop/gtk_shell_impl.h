// The GTK shell's internals, shared by its source files; nothing outside src/desktop sees them.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/shell.h"
#include "common/clock.h"
#include "desktop/bridge_protocol.h"
#include "desktop/call_ledger.h"

namespace veltrane::desktop {

// Runs `fn` on the main loop; always queued, also when the loop is not running yet.
void PostToMain(std::function<void()> fn);

// Calls of the page that are still running on their own threads; the shell refuses new ones
// past a cap so that a flooding page cannot exhaust the process's threads, and past a bound
// on the bytes their arguments and answers hold, so that it cannot exhaust the memory (the
// ledger keeps both).
//
// A call's reply to the page's message says only its number, at once, inside the message
// handler. Its answer reaches the page later as an argument of a script call, the way events
// do: no script value of the page is kept past the handler, and no answer, however large,
// becomes a JavaScriptCore string of this process (JavaScriptCore's objects do not survive
// being kept past the handler that made them, and large strings made here corrupted it).
struct CallsInFlight {
  std::mutex mu;
  std::condition_variable idle;
  CallLedger ledger;
  bool open = false;
  std::uint64_t last_id = 0;
  // Main thread only: the view that takes the answers, null once the window goes, and the
  // count of documents the view has committed, so that answers owed to a page that went away
  // are not handed to the page that replaced it.
  WebKitWebView* view = nullptr;
  std::uint64_t page = 0;

  // Main thread: hands call `id`'s envelope to the page that made the call, if it is still there.
  void Answer(std::uint64_t id, std::uint64_t asked_on_page, const std::string& envelope);
};

// A native dialog the calling thread waits for.
struct DialogWait {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::vector<std::string> paths;
  GtkFileChooserNative* chooser = nullptr;  // main thread only
};

struct SelfTest {
  std::string outcome_file;
  common::Stopwatch run_start;
  double start_to_paint_ms = -1;
  double run_to_paint_ms = -1;
  std::thread emitter;
  std::vector<std::string> downloads;  // main thread only
  bool finished = false;
};

class GtkShell final : public app::Shell {
 public:
  GtkShell() = default;
  ~GtkShell() override;

  common::Status Run(const app::WindowOptions& options, app::Bridge& bridge,
                     app::FallbackHandler fallback) override;
  void Emit(std::string_view name, std::string payload_json) override;
  std::expected<std::vector<std::string>, std::string> OpenFiles(
      const app::OpenDialogOptions& options) override;
  std::expected<std::string, std::string> SelectFolder(std::string_view title) override;
  void WindowMinimise() override;
  void WindowMaximise() override;
  void WindowUnmaximise() override;
  void WindowToggleMaximise() override;
  bool WindowIsMaximised() override;
  void Quit() override;
  common::Status OpenWithSystem(const std::string& path) override;

 private:
  // gtk_shell.cc
  void BuildWindow(const app::WindowOptions& options, bool automation, bool self_test);
  void OnWindowDestroyed();
  void OnPageMessage(JSCValue* value, WebKitScriptMessageReply* reply);
  void StartCall(PageMessage message, JSCValue* value, WebKitScriptMessageReply* reply);
  std::string WindowOperation(const std::string& op);
  void DrainEvents();
  bool OnButtonPress(GdkEventButton* event);
  bool OnMotion(GdkEventMotion* event);
  // Runs `fn` on the main loop and waits for it, unless the window is not open.
  bool OnMainAndWait(const std::function<void()>& fn);

  // gtk_scheme.cc
  static void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
  void ServeRequest(WebKitURISchemeRequest* request);

  // gtk_dialogs.cc
  std::vector<std::string> WaitForDialog(std::function<GtkFileChooserNative*()> make);
  void CancelDialogs();

  // gtk_downloads.cc
  void OnDownloadStarted(WebKitDownload* download);

  // gtk_self_test.cc
  std::string SelfTestStep(const std::string& op, const std::string& data_json);
  void FinishSelfTest(const std::string& outcomes_json);

  app::Bridge* bridge_ = nullptr;
  app::FallbackHandler fallback_;
  std::string token_;
  std::shared_ptr<CallsInFlight> calls_ = std::make_shared<CallsInFlight>();

  // Main thread only.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  GdkEvent* last_press_ = nullptr;
  bool edge_cursor_ = false;
  std::vector<std::shared_ptr<DialogWait>> dialogs_;
  std::unique_ptr<SelfTest> self_test_;

  // Events wait here until the main loop hands them to the page, in the order of Emit.
  std::mutex events_mu_;
  std::deque<std::pair<std::string, std::string>> events_;
  guint drain_source_ = 0;
  std::atomic<bool> open_{false};
};

}  // namespace veltrane::desktop
