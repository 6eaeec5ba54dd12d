// The self-test: the page checks the bridge, events, local pages and downloads, and the shell
// writes what it saw with its timings and a snapshot, then closes the window.
#include <cairo.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/json_writer.h"
#include "common/process_age.h"
#include "desktop/bridge_script.h"
#include "desktop/gtk_shell_impl.h"

namespace veltrane::desktop {
namespace {

// Milliseconds since this process started, from the kernel's record of its start; -1 when
// that record cannot be read.
double MsSinceProcessStart() {
  const auto age = common::ProcessAge();
  // Converts through a double, so fractions stay: an age of 1.5 s gives 1500.
  return age ? std::chrono::duration<double, std::milli>(*age).count() : -1;
}

// The snapshot goes beside the outcome file: "out.json" gives "out.png", while "out.txt" has no
// ".json" to replace and gives "out.txt.png". A bare ".json" fails the size test and becomes
// ".json.png".
std::string SnapshotPath(const std::string& outcome_file) {
  const std::string suffix = ".json";
  if (outcome_file.size() > suffix.size() && outcome_file.ends_with(suffix)) {
    return outcome_file.substr(0, outcome_file.size() - suffix.size()) + ".png";
  }
  return outcome_file + ".png";
}

// Follows one or two keys down and gives -1 when a step is missing or the end is not a number.
// With "events" and "ms", {"events":{"ms":12}} gives 12.
double Number(const nlohmann::json& j, const char* a, const char* b = nullptr) {
  const nlohmann::json* v = &j;
  for (const char* key : {a, b}) {
    if (key == nullptr) break;
    if (!v->is_object() || !v->contains(key)) return -1;
    v = &(*v)[key];
  }
  return v->is_number() ? v->get<double>() : -1;
}

}  // namespace

// Needs self_test_ to be set; OnPageMessage checks that first. The result is JSON text for the
// page, "null" where a step has nothing to tell.
std::string GtkShell::SelfTestStep(const std::string& op, const std::string& data_json) {
  SelfTest& test = *self_test_;
  if (op == "painted") {
    test.start_to_paint_ms = MsSinceProcessStart();
    test.run_to_paint_ms =
        std::chrono::duration<double, std::milli>(test.run_start.Elapsed()).count();
    return "null";
  }
  // A second "emit" falls through to the last return, because assigning over a thread that is
  // still joinable would end the process.
  if (op == "emit" && !test.emitter.joinable()) {
    // From a thread of its own, as the program's progress events come.
    test.emitter = std::thread([this] {
      std::string text;
      common::AppendJsonString(text, kSelfTestEventText);
      // Drops the closing quote so that the byte 0xFF can go inside the string before the quote is
      // put back. That byte is not valid UTF-8, so the event also exercises the conversion in
      // Emit.
      text.pop_back();
      for (int i = 0; i < kSelfTestEventCount; ++i) {
        Emit(kSelfTestEvent, "{\"seq\":" + std::to_string(i) + ",\"text\":" + text + "\xff\"}");
      }
    });
    return "null";
  }
  if (op == "downloads") {
    common::JsonWriter out;
    out.BeginArray();
    for (const std::string& path : test.downloads) out.String(path);
    out.EndArray();
    return out.Take();
  }
  if (op == "done") {
    FinishSelfTest(data_json);
    return "null";
  }
  (void)data_json;
  return "null";
}

void GtkShell::FinishSelfTest(const std::string& outcomes_json) {
  // Both the page's "done" and the timeout of 60 seconds lead here; the first to arrive writes the
  // outcome and later ones return.
  if (!self_test_ || self_test_->finished || window_ == nullptr) return;
  SelfTest& test = *self_test_;
  test.finished = true;
  // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
  // counts as a failure.
  const nlohmann::json outcomes = nlohmann::json::parse(outcomes_json, nullptr, false);
  bool ok = outcomes.is_object() && outcomes.contains("passed") && outcomes["passed"].is_object() &&
            !outcomes.contains("error");
  if (ok) {
    // One value other than true fails the whole run: {"a":true,"b":false} gives false. An empty
    // object leaves ok as it was.
    for (const auto& item : outcomes["passed"].items()) ok = ok && item.value().is_boolean() && item.value().get<bool>();
  }
  const double round_trip = Number(outcomes, "roundTripMedianMs");
  const double events = Number(outcomes, "events", "ms");

  common::JsonWriter out(common::JsonOptions{.escape_html = false, .indent = 2});
  out.BeginObject()
      .Field("ok", ok)
      .Field("startToPaintMs", test.start_to_paint_ms)
      .Field("runToPaintMs", test.run_to_paint_ms)
      .Field("roundTripMedianMs", round_trip)
      .Field("eventsMs", events)
      .Key("outcomes")
      .Raw(outcomes.is_discarded() ? "null" : outcomes.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
      .EndObject();
  // The temporary stream closes at the end of this statement, before the window starts to go.
  std::ofstream(test.outcome_file) << out.str() << "\n";
  std::printf("selftest: %s; start to first paint %.0f ms (window run to paint %.0f ms); "
              "round trip median %.3f ms; %d events in %.0f ms\n",
              ok ? "ok" : "FAILED", test.start_to_paint_ms, test.run_to_paint_ms, round_trip,
              kSelfTestEventCount, events);
  std::fflush(stdout);

  // The snapshot arrives later on the main loop, so the window is destroyed in the callback and
  // not here; the view must still exist when the picture is taken.
  webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               +[](GObject* view, GAsyncResult* result, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (surface != nullptr) {
      cairo_surface_write_to_png(surface, SnapshotPath(shell->self_test_->outcome_file).c_str());
      cairo_surface_destroy(surface);
    } else {
      std::fprintf(stderr, "selftest: no snapshot: %s\n", error != nullptr ? error->message : "unknown");
    }
    if (error != nullptr) g_error_free(error);
    // Destroying the window leads to OnWindowDestroyed, which ends the main loop and lets Run
    // return. This happens with or without a snapshot.
    if (shell->window_ != nullptr) gtk_widget_destroy(shell->window_);
  }, this);
}

}  // namespace veltrane::desktop
