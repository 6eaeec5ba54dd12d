// Native dialogs run on the main loop while the calling thread waits; the system's programs
// are opened through GIO with a file URI, never through a shell.
#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "desktop/dialog_answers.h"
#include "desktop/file_filters.h"
#include "desktop/gtk_shell_impl.h"

namespace veltrane::desktop {
namespace {

// The first result wins: a later response or cancellation finds `done` set and changes nothing.
// The paths are stored under the lock, so the waiting thread sees them together with the flag.
void Complete(const std::shared_ptr<DialogWait>& wait, std::vector<std::string> paths) {
  std::lock_guard lock(wait->mu);
  if (wait->done) return;
  wait->done = true;
  wait->paths = std::move(paths);
  wait->cv.notify_all();
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// GTK hands over both the list and its strings, so both are freed once the names are copied.
std::vector<std::string> ChosenPaths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* it = names; it != nullptr; it = it->next) {
    paths.emplace_back(static_cast<const char*>(it->data));
  }
  g_slist_free_full(names, g_free);
  return paths;
}

}  // namespace

// Posts the creation of the dialog to the main loop and blocks until Complete is called or the
// window closes. Calling it on the main loop's own thread would block the loop that has to deliver
// the response.
std::vector<std::string> GtkShell::WaitForDialog(std::function<GtkFileChooserNative*()> make) {
  // Automated window tests answer ahead instead of clicking a dialog they cannot reach.
  if (std::optional<std::filesystem::path> answers = DialogAnswerFile(Env)) return TakeDialogAnswer(*answers);
  // Shared by the caller, the posted work and the signal handler, because the caller may leave
  // first when the window closes.
  auto wait = std::make_shared<DialogWait>();
  PostToMain([this, wait, make = std::move(make)] {
    if (window_ == nullptr) {
      Complete(wait, {});
      return;
    }
    wait->chooser = make();
    dialogs_.push_back(wait);
    struct Link {
      GtkShell* shell;
      std::shared_ptr<DialogWait> wait;
    };
    g_signal_connect_data(wait->chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
      auto* link = static_cast<Link*>(data);
      // Its own reference keeps the wait alive after the list entry is erased, and even if the
      // link is deleted with the signal's closure.
      auto wait = link->wait;
      std::erase(link->shell->dialogs_, wait);
      // The paths are read while the chooser still exists. Any response other than accept counts
      // as a cancelled dialog and gives no paths.
      Complete(wait, response == GTK_RESPONSE_ACCEPT ? ChosenPaths(GTK_FILE_CHOOSER(dialog)) : std::vector<std::string>());
      wait->chooser = nullptr;
      // Drops the reference that creating the native chooser gave; the pointer is cleared first so
      // nobody finds a released dialog through the wait.
      g_object_unref(dialog);
    }), new Link{this, wait}, +[](gpointer data, GClosure*) { delete static_cast<Link*>(data); },
                          static_cast<GConnectFlags>(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(wait->chooser));
  });
  std::unique_lock lock(wait->mu);
  // A window that closes before the posted work runs must not leave the caller waiting.
  while (!wait->done && open_) wait->cv.wait_for(lock, std::chrono::milliseconds(50));
  // Still empty if the window closed before an answer came, which callers see as a cancelled
  // dialog.
  return wait->paths;
}

// Releases each waiting caller with no paths and tears its dialog down. The loop runs over a copy,
// so changes to `dialogs_` cannot upset it.
void GtkShell::CancelDialogs() {
  for (const auto& wait : std::vector(dialogs_)) {
    GtkFileChooserNative* chooser = wait->chooser;
    wait->chooser = nullptr;
    // Completed before the dialog is destroyed, so a response arriving during the teardown could
    // no longer change the result.
    Complete(wait, {});
    if (chooser != nullptr) {
      g_signal_handlers_disconnect_matched(chooser, G_SIGNAL_MATCH_ID, g_signal_lookup("response", GTK_TYPE_NATIVE_DIALOG),
                                           0, nullptr, nullptr, nullptr);
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
      g_object_unref(chooser);
    }
  }
  dialogs_.clear();
}

std::expected<std::vector<std::string>, std::string> GtkShell::OpenFiles(const app::OpenDialogOptions& options) {
  if (!open_) return std::unexpected(std::string("the window is not open"));
  // The options are copied because the caller may stop waiting, and its arguments be gone, while
  // this work is still queued.
  return WaitForDialog([this, options] {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        options.title.c_str(), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.allow_multiple ? TRUE : FALSE);
    for (const app::FileFilter& filter : options.filters) {
      const std::vector<std::string> globs = CaseInsensitiveGlobs(filter.pattern);
      // A pattern such as " ; " leaves no globs, and a filter without patterns would match no
      // file.
      if (globs.empty()) continue;
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, filter.display_name.c_str());
      for (const std::string& glob : globs) gtk_file_filter_add_pattern(gtk_filter, glob.c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), gtk_filter);
    }
    return chooser;
  });
}

// An empty string means the user cancelled; an error means the window was not open.
std::expected<std::string, std::string> GtkShell::SelectFolder(std::string_view title) {
  if (!open_) return std::unexpected(std::string("the window is not open"));
  std::vector<std::string> chosen = WaitForDialog([this, title = std::string(title)] {
    return gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                       nullptr, nullptr);
  });
  return chosen.empty() ? std::string() : chosen.front();
}

// Makes the path absolute, since a file URI cannot be relative, and lets GIO escape it and choose
// the default program.
common::Status GtkShell::OpenWithSystem(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return common::Fail("cannot open " + path + ": " + ec.message());
  GFile* file = g_file_new_for_path(absolute.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!launched) {
    std::string message = "cannot open " + path + ": " + (error != nullptr ? error->message : "no program for it");
    if (error != nullptr) g_error_free(error);
    return common::Fail(std::move(message));
  }
  return {};
}

}  // namespace veltrane::desktop
