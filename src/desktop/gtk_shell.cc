/*
 * Opens a GTK window around a WebKit view and carries calls, answers and events between its page
 * and the program. Run prepares the state, builds the window and stays in the main loop until the
 * window is destroyed. OnPageMessage sorts the page's messages: a call gets a thread of its own,
 * while window operations are handled on the main thread. Answers and events return through the
 * main loop as script calls, because GTK and WebKit belong to that thread. The call threads share
 * ownership of calls_, so it can outlive the shell.
 */
#include "desktop/gtk_shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "common/utf8.h"
#include "desktop/bridge_script.h"
#include "desktop/embedded_files.h"
#include "desktop/gtk_shell_impl.h"
#include "desktop/scheme_routing.h"
#include "desktop/window_edges.h"

namespace veltrane::desktop {
namespace {

// The longest time the destructor waits for running calls.
constexpr auto kCallDrainWait = std::chrono::seconds(5);

// An unset variable matches nothing, not even an empty value.
bool EnvIs(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v != nullptr && value == v;
}

std::string EnvText(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// Runs once; the return value removes the source, and GLib then calls DeletePosted.
gboolean RunPosted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

// Registered as the source's destroy notice, so the function is freed also when the source is
// removed without having run.
void DeletePosted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Replies inside the message handler, in the context the message came in, which lives as long
// as the handler runs.
void ReplyNow(JSCValue* value, WebKitScriptMessageReply* reply, const std::string& envelope) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), envelope.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
}

// For messages whose outcome is known inside the handler; a call that was started gets
// PendingEnvelope instead.
void AnswerNow(JSCValue* value, WebKitScriptMessageReply* reply,
               const std::expected<std::string, std::string>& outcome) {
  ReplyNow(value, reply, ReplyEnvelope(outcome));
}

// Collects the result of a script call only to release it. It uses no shell state, so it may
// arrive after the shell has let go of the view.
void FinishScript(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
}

// Returning TRUE means the decision was made here; FALSE leaves it to WebKit's default. Links that
// ask for a new window are ignored, and other navigations must pass IsAllowedNavigation.
gboolean OnPolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || !IsAllowedNavigation(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // A preview page as the top document would stand beside the bridge's script.
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (uri == nullptr || !IsAllowedTopDocument(uri, EmbeddedFiles())) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    // Content that WebKit cannot display becomes a download, which raises "download-started" on
    // the context and so reaches OnDownloadStarted.
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Hands the automation session the view that already exists instead of making another one.
WebKitWebView* AutomationView(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "veltrane");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(AutomationView), view);
}

// The names are CSS cursor names, which gdk_cursor_new_from_name understands. The last return
// covers a value outside the enumeration.
const char* CursorName(Edge edge) {
  switch (edge) {
    case Edge::kNorthWest: return "nw-resize";
    case Edge::kNorth: return "n-resize";
    case Edge::kNorthEast: return "ne-resize";
    case Edge::kWest: return "w-resize";
    case Edge::kEast: return "e-resize";
    case Edge::kSouthWest: return "sw-resize";
    case Edge::kSouth: return "s-resize";
    case Edge::kSouthEast: return "se-resize";
  }
  return "default";
}

}  // namespace

void PostToMain(std::function<void()> fn) {
  // The function moves to the heap because it must outlast this call. The priority is that of
  // ordinary events, not the lower idle default, so redrawing does not hold the work back.
  g_idle_add_full(G_PRIORITY_DEFAULT, RunPosted, new std::function<void()>(std::move(fn)), DeletePosted);
}

std::unique_ptr<app::Shell> NewGtkShell() { return std::make_unique<GtkShell>(); }

// Calls may still use this shell (events, dialogs) until they end; the wait is bounded so that
// a call stuck past the program's shut-down cannot hold up the exit.
GtkShell::~GtkShell() {
  // The wait releases the lock while it sleeps, so that ending calls can take it, update the
  // ledger and signal idle.
  std::unique_lock lock(calls_->mu);
  calls_->idle.wait_for(lock, kCallDrainWait, [&] { return calls_->ledger.calls() == 0; });
}

common::Status GtkShell::Run(const app::WindowOptions& options, app::Bridge& bridge,
                             app::FallbackHandler fallback) {
  // window_ is null before the first run and again after OnWindowDestroyed, so only a window that
  // is still open is refused.
  if (window_ != nullptr) return common::Fail("the window is already open");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return common::Fail(std::string("cannot open a display for the window (DISPLAY=") +
                        (display == nullptr ? "unset" : display) + ")");
  }
  bridge_ = &bridge;
  fallback_ = std::move(fallback);
  // Must come before BuildWindow, which writes the token into the page's script; OnPageMessage
  // later passes the same token to ParsePageMessage.
  token_ = NewBridgeToken();
  const std::string self_test_file = EnvText("VELTRANE_SELFTEST");
  if (!self_test_file.empty()) {
    self_test_ = std::make_unique<SelfTest>();
    self_test_->outcome_file = self_test_file;
    self_test_->run_start = common::Stopwatch();
  }
  {
    std::lock_guard lock(calls_->mu);
    // From here StartCall accepts calls, still subject to the ledger's limits; OnWindowDestroyed
    // closes this again.
    calls_->open = true;
  }
  BuildWindow(options, EnvIs("VELTRANE_AUTOMATION", "1"), self_test_ != nullptr);
  // Set before Startup, so that an event emitted during it is queued; Emit drops events while
  // open_ is false.
  open_ = true;
  bridge.Startup(*this);
  webkit_web_view_load_uri(view_, std::string(kStartUri).c_str());
  gtk_widget_show_all(window_);
  if (self_test_) {
    // Ends a self-test whose page does not report within 60 seconds. If the test finished earlier,
    // FinishSelfTest returns at once.
    g_timeout_add_seconds(60, +[](gpointer self) -> gboolean {
      static_cast<GtkShell*>(self)->FinishSelfTest("{\"error\":\"the self-test timed out\"}");
      return G_SOURCE_REMOVE;
    }, this);
  }
  // Returns after OnWindowDestroyed calls gtk_main_quit; by then window_ and view_ are null.
  gtk_main();

  // Calls still running finish on their own threads: an import can take minutes, and the
  // program's shut-down, not the window, is what ends it.
  bridge.Shutdown();
  // The emitter uses this shell, and destroying a joinable thread ends the process, so it is
  // joined before self_test_ is reset. With the window gone its remaining Emit calls return early.
  if (self_test_ && self_test_->emitter.joinable()) self_test_->emitter.join();
  // Sources left for a loop that no longer runs must not call into this shell later.
  while (g_source_remove_by_user_data(this)) {
  }
  if (last_press_ != nullptr) gdk_event_free(last_press_);
  last_press_ = nullptr;
  g_clear_object(&context_);
  self_test_.reset();
  bridge_ = nullptr;
  return {};
}

void GtkShell::BuildWindow(const app::WindowOptions& options, bool automation, bool self_test) {
  WebKitWebsiteDataManager* data = nullptr;
  // Without a user data directory, site data stays in memory and is gone after the run. With "/d",
  // data goes under "/d" and the cache under "/d/cache".
  if (options.user_data_dir.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    const std::string cache = options.user_data_dir + "/cache";
    data = webkit_website_data_manager_new("base-data-directory", options.user_data_dir.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  }
  context_ = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager, so the one from creation is given up
  // here.
  g_object_unref(data);
  // The scheme must be known to the context before Run loads the start address, which
  // OnSchemeRequest then serves.
  webkit_web_context_register_uri_scheme(context_, std::string(kScheme).c_str(), &GtkShell::OnSchemeRequest,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Marking the scheme secure lets its pages use features that WebKit keeps for secure origins;
  // the next line lets CORS requests address it.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
  g_signal_connect(context_, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer self) {
    static_cast<GtkShell*>(self)->OnDownloadStarted(d);
  }), this);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string handler(kMessageHandler);
  // The signal's detail is the handler's name, so only messages to that handler arrive here. It is
  // connected before the handler is registered, so no message can come in between.
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<GtkShell*>(self)->OnPageMessage(value, reply);
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  // Injected at document start, so the bridge exists before the page's own scripts run, and in the
  // top frame only, so the script with its token does not go into embedded frames.
  WebKitUserScript* script = webkit_user_script_new(
      BridgeScript(token_, self_test).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
  gtk_window_set_decorated(GTK_WINDOW(window_), options.frameless ? FALSE : TRUE);

  if (automation) webkit_web_context_set_automation_allowed(context_, TRUE);
  // The context, the content manager and the automation flag can be set only while the view is
  // constructed, so they are passed here as properties.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                       nullptr));
  g_object_unref(content);
  if (automation) g_signal_connect(context_, "automation-started", G_CALLBACK(OnAutomationStarted), view_);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, self_test ? TRUE : FALSE);

  // GDK takes colour channels from 0 to 1: a channel of 51 becomes 0.2 and 255 becomes 1.
  const GdkRGBA background{options.background.red / 255.0, options.background.green / 255.0,
                           options.background.blue / 255.0, options.background.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &background);

  calls_->view = view_;
  // Counts at commit, when a new document replaces the old one. A call asked on page 1 and
  // answered after a reload finds page 2, and Answer drops it.
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer calls) {
    if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<CallsInFlight*>(calls)->page;
  }), calls_.get());
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnPolicy), nullptr);
  // Returning no widget refuses the new view that a script's window.open asks for.
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
    return nullptr;
  }), nullptr);
  if (!options.default_context_menu) {
    // TRUE tells WebKit that the menu was handled, so none is shown.
    g_signal_connect(view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                           WebKitHitTestResult*, gpointer) -> gboolean {
      return TRUE;
    }), nullptr);
  }
  // Emitted when the page closes itself by script; it takes the same way out as any other closing,
  // through the window's "destroy" signal.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
    gtk_widget_destroy(GTK_WIDGET(window));
  }), window_);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(+[](WebKitWebView*,
                                                                   WebKitWebProcessTerminationReason reason,
                                                                   gpointer) {
    std::fprintf(stderr, "window: the web process ended (%d)\n", static_cast<int>(reason));
  }), nullptr);
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
  // These two handlers run before the view's own, so TRUE keeps an event from the page and FALSE
  // lets it through.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
    return static_cast<GtkShell*>(self)->OnButtonPress(e) ? TRUE : FALSE;
  }), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer self) -> gboolean {
    return static_cast<GtkShell*>(self)->OnMotion(e) ? TRUE : FALSE;
  }), this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
    static_cast<GtkShell*>(self)->OnWindowDestroyed();
  }), this);
}

void GtkShell::OnWindowDestroyed() {
  {
    std::lock_guard lock(events_mu_);
    // open_ changes under events_mu_, so an Emit on another thread either queues before the clear
    // or sees the window closed. No event is left behind with a new drain source.
    open_ = false;
    events_.clear();
    if (drain_source_ != 0) g_source_remove(drain_source_);
    drain_source_ = 0;
  }
  {
    std::lock_guard lock(calls_->mu);
    // StartCall reads this flag under the same lock and refuses calls from now on.
    calls_->open = false;
  }
  // Calls still running find no page to answer.
  calls_->view = nullptr;
  // Threads waiting for a dialog must be released, because the main loop that would deliver their
  // answer is about to stop.
  CancelDialogs();
  window_ = nullptr;
  view_ = nullptr;
  gtk_main_quit();
}

// Each path answers the reply before returning, since the page is waiting for it. Text that
// ParsePageMessage refuses is answered with its error and goes no further.
void GtkShell::OnPageMessage(JSCValue* value, WebKitScriptMessageReply* reply) {
  if (!jsc_value_is_string(value)) {
    AnswerNow(value, reply, std::unexpected(std::string("bridge message is not text")));
    return;
  }
  // The text is allocated by JavaScriptCore and freed right after parsing, before any branch can
  // return.
  char* text = jsc_value_to_string(value);
  auto message = ParsePageMessage(text, token_);
  g_free(text);
  if (!message) {
    AnswerNow(value, reply, std::unexpected(message.error()));
    return;
  }
  switch (message->kind) {
    case MessageKind::kCall:
      StartCall(std::move(*message), value, reply);
      return;
    case MessageKind::kWindow:
      AnswerNow(value, reply, WindowOperation(message->op));
      return;
    case MessageKind::kDrag:
      // GTK needs the button, screen position and time of the press that began the drag, but the
      // page's message carries none of them. They come from the press kept by OnButtonPress;
      // without one the request does nothing.
      if (last_press_ != nullptr && window_ != nullptr) {
        const GdkEventButton& press = last_press_->button;
        gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press.button),
                                   static_cast<gint>(press.x_root), static_cast<gint>(press.y_root), press.time);
      }
      AnswerNow(value, reply, std::string("null"));
      return;
    case MessageKind::kSelfTest:
      if (!self_test_) {
        AnswerNow(value, reply, std::unexpected(std::string("bridge message refused")));
        return;
      }
      AnswerNow(value, reply, SelfTestStep(message->op, message->data_json));
      return;
  }
}

void GtkShell::StartCall(PageMessage message, JSCValue* value, WebKitScriptMessageReply* reply) {
  // The thread gets its own share of the state and no pointer to the shell.
  std::shared_ptr<CallsInFlight> calls = calls_;
  const std::size_t arg_bytes = message.method.size() + message.args_json.size();
  std::uint64_t id = 0;
  std::string refusal;
  {
    std::lock_guard lock(calls->mu);
    if (!calls->open) {
      refusal = "the window is closing";
    } else if (auto refused = calls->ledger.Start(arg_bytes)) {
      refusal = *refused;
    } else {
      id = ++calls->last_id;
    }
  }
  if (!refusal.empty()) {
    AnswerNow(value, reply, std::unexpected(refusal));
    return;
  }
  // Remembers which document asked. Both this and bridge_ are read on the main thread and copied,
  // because the worker may not read them from the shell.
  const std::uint64_t page = calls->page;
  app::Bridge* bridge = bridge_;
  try {
    // The answer is posted to the main loop, which runs it only after this handler returns and
    // so after the page has its reply with the call's number.
    std::thread([bridge, calls, id, page, arg_bytes, message = std::move(message)]() mutable {
      std::string envelope = ReplyEnvelope(bridge->Call(message.method, message.args_json));
      // Frees the arguments before the ledger is asked to take the answer, so both are not held at
      // once.
      message = PageMessage();
      std::size_t held = envelope.size();
      {
        std::lock_guard lock(calls->mu);
        // An answer that does not fit beside the others is dropped here rather than held.
        if (!calls->ledger.HoldAnswer(arg_bytes, held)) {
          envelope = ReplyEnvelope(std::unexpected(std::string(kTooMuchInFlight)));
          // The short refusal is not charged to the ledger, so Delivered later gives back 0 bytes.
          held = 0;
        }
      }
      // Delivered runs even when Answer finds the page gone, otherwise the bytes of dropped
      // answers would use up the bound. Answer runs outside the lock, as it needs only main-thread
      // state.
      PostToMain([calls, id, page, held, envelope = std::move(envelope)] {
        calls->Answer(id, page, envelope);
        std::lock_guard lock(calls->mu);
        calls->ledger.Delivered(held);
      });
      std::lock_guard lock(calls->mu);
      // The last step of the thread, after the bridge call and the posting, so the destructor's
      // wait covers both.
      calls->ledger.End();
      calls->idle.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    {
      std::lock_guard lock(calls->mu);
      calls->ledger.Cancel(arg_bytes);
      calls->idle.notify_all();
    }
    AnswerNow(value, reply, std::unexpected(std::string(kTooManyCalls)));
    return;
  }
  ReplyNow(value, reply, PendingEnvelope(id));
}

void CallsInFlight::Answer(std::uint64_t id, std::uint64_t asked_on_page, const std::string& envelope) {
  if (view == nullptr || asked_on_page != page) return;  // the window or the page went meanwhile
  // A GVariant string must be valid UTF-8; the envelope's JSON is, and a fault must not crash.
  const bool valid = g_utf8_validate(envelope.data(), static_cast<gssize>(envelope.size()), nullptr);
  // The number and the envelope travel as named arguments, so their content is not parsed as
  // script. The number is sent as a double, JavaScript's number type, which is exact up to 2^53.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "call", g_variant_new_double(static_cast<double>(id)));
  g_variant_builder_add(
      &args, "{sv}", "envelope",
      g_variant_new_string(valid ? envelope.c_str()
                                 : ReplyEnvelope(std::unexpected(std::string("the answer is not UTF-8"))).c_str()));
  webkit_web_view_call_async_javascript_function(
      view, "window.__veltrane && window.__veltrane.__answer(call, envelope);", -1, g_variant_builder_end(&args),
      nullptr, "veltrane://app/__answer", nullptr, FinishScript, nullptr);
}

// Main thread only. The result is JSON text: "true" or "false" for "isMaximised", otherwise
// "null", also for an unknown operation or when the window is gone.
std::string GtkShell::WindowOperation(const std::string& op) {
  if (window_ == nullptr) return "null";
  GtkWindow* window = GTK_WINDOW(window_);
  if (op == "isMaximised") return gtk_window_is_maximized(window) ? "true" : "false";
  if (op == "minimise") {
    gtk_window_iconify(window);
  } else if (op == "maximise") {
    gtk_window_maximize(window);
  } else if (op == "unmaximise") {
    gtk_window_unmaximize(window);
  } else if (op == "toggleMaximise") {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  } else if (op == "quit") {
    // Destroying the window inside the page's message handler would pull the view away under it.
    PostToMain([this] {
      if (window_ != nullptr) gtk_widget_destroy(window_);
    });
  }
  return "null";
}

// May be called from any thread: it only queues the event, and the main loop delivers it.
void GtkShell::Emit(std::string_view name, std::string payload_json) {
  std::lock_guard lock(events_mu_);
  if (!open_) return;
  // GVariant strings must be valid UTF-8; document text often is not.
  events_.emplace_back(common::ToValidUtf8(name), common::ToValidUtf8(payload_json));
  // One source serves all the events queued before it runs: three quick calls add one source and
  // give one batch of three. The lock is held until the id is stored, so DrainEvents cannot clear
  // it first.
  if (drain_source_ == 0) {
    drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer self) -> gboolean {
      static_cast<GtkShell*>(self)->DrainEvents();
      return G_SOURCE_REMOVE;
    }, this, nullptr);
  }
}

void GtkShell::DrainEvents() {
  std::deque<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lock(events_mu_);
    // Takes the whole queue in one step, so emitting threads do not wait for the script calls.
    // With the id at 0, an event that comes during delivery schedules a new drain.
    batch.swap(events_);
    drain_source_ = 0;
  }
  if (view_ == nullptr) return;
  for (const auto& [name, payload] : batch) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    // The payload is an argument, never part of the script's text.
    webkit_web_view_call_async_javascript_function(
        view_, "window.__veltrane && window.__veltrane.__emit(name, payload);", -1, g_variant_builder_end(&args),
        nullptr, "veltrane://app/__event", nullptr, FinishScript, nullptr);
  }
}

bool GtkShell::OnButtonPress(GdkEventButton* event) {
  // GTK also sends separate events for double and triple clicks; only plain presses count here.
  if (event->type != GDK_BUTTON_PRESS) return false;
  if (last_press_ != nullptr) gdk_event_free(last_press_);
  // GTK frees its event after the handler, so a copy is kept for a later drag message. The copy is
  // taken for each button and position, before the checks for resizing.
  last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  if (event->button != 1 || window_ == nullptr || gtk_window_is_maximized(GTK_WINDOW(window_))) return false;
  GtkAllocation size;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &size);
  const auto edge = EdgeAt(event->x, event->y, size.width, size.height);
  if (!edge) return false;
  // The cast relies on Edge numbering its values as GdkWindowEdge does, from 0 for north-west to 7
  // for south-east.
  gtk_window_begin_resize_drag(GTK_WINDOW(window_), static_cast<GdkWindowEdge>(*edge),
                               static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
  return true;
}

// Shows a resize cursor over the band where OnButtonPress would start a resize. Both ask EdgeAt
// with the same view size, so the cursor and the press agree.
bool GtkShell::OnMotion(GdkEventMotion* event) {
  if (window_ == nullptr || gtk_window_is_maximized(GTK_WINDOW(window_))) return false;
  GtkAllocation size;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &size);
  const auto edge = EdgeAt(event->x, event->y, size.width, size.height);
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(view_));
  if (!edge) {
    // Hand the cursor back to the page once the pointer leaves the band.
    if (edge_cursor_) gdk_window_set_cursor(surface, nullptr);
    edge_cursor_ = false;
    return false;
  }
  edge_cursor_ = true;
  GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(surface), CursorName(*edge));
  gdk_window_set_cursor(surface, cursor);
  // The surface keeps its own reference to the cursor.
  if (cursor != nullptr) g_object_unref(cursor);
  return true;
}

bool GtkShell::OnMainAndWait(const std::function<void()>& fn) {
  if (!open_) return false;
  // On the main thread the work runs directly; posting it and waiting would block the loop that
  // has to run it.
  if (g_main_context_is_owner(g_main_context_default())) {
    if (window_ != nullptr) fn();
    return true;
  }
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the posted function, which may still be queued after this thread stops waiting and
  // returns.
  auto wait = std::make_shared<Wait>();
  // done is set even when fn was skipped, so a true result means the request was handled, not that
  // fn ran.
  PostToMain([this, wait, fn] {
    if (window_ != nullptr) fn();
    std::lock_guard lock(wait->mu);
    wait->done = true;
    wait->cv.notify_all();
  });
  std::unique_lock lock(wait->mu);
  // A window that closes meanwhile never runs the posted work; stop waiting then.
  while (!wait->done && open_) wait->cv.wait_for(lock, std::chrono::milliseconds(50));
  return wait->done;
}

void GtkShell::WindowMinimise() { OnMainAndWait([this] { WindowOperation("minimise"); }); }
void GtkShell::WindowMaximise() { OnMainAndWait([this] { WindowOperation("maximise"); }); }
void GtkShell::WindowUnmaximise() { OnMainAndWait([this] { WindowOperation("unmaximise"); }); }
void GtkShell::WindowToggleMaximise() { OnMainAndWait([this] { WindowOperation("toggleMaximise"); }); }

bool GtkShell::WindowIsMaximised() {
  bool maximised = false;
  // The local is captured by reference. If the wait ends early the window is already gone, so work
  // still queued skips the function and does not touch it.
  OnMainAndWait([&] { maximised = WindowOperation("isMaximised") == "true"; });
  return maximised;
}

void GtkShell::Quit() {
  if (!open_) return;
  // Posted and not waited for, so any thread may call it. The window is tested again because it
  // may close before the work runs.
  PostToMain([this] {
    if (window_ != nullptr) gtk_widget_destroy(window_);
  });
}

}  // namespace veltrane::desktop
