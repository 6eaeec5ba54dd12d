// Downloads the page makes (the spreadsheet export) land in the user's download folder under a
// safe base name of the suggested one, never over an existing file. The page is told where each
// landed ("download:finished" {path}) or why it did not ("download:failed" {error}), since only
// the shell knows the final name.
#include <glib/gstdio.h>

#include <cstdio>

#include "common/json_writer.h"
#include "desktop/download_names.h"
#include "desktop/gtk_shell_impl.h"

namespace veltrane::desktop {
namespace {

std::string DownloadFolder() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (special != nullptr && *special != '\0') return special;
  return std::string(g_get_home_dir()) + "/Downloads";
}

std::string OneField(std::string_view key, std::string_view value) {
  std::string out = "{";
  common::AppendJsonString(out, key);
  out += ':';
  common::AppendJsonString(out, value);
  out += '}';
  return out;
}

// WebKit sends "finished" after "failed" too: the mark keeps a failed download from being reported as saved.
constexpr char kFailedMark[] = "veltrane-download-failed";

}  // namespace

void GtkShell::OnDownloadStarted(WebKitDownload* download) {
  webkit_download_set_allow_overwrite(download, FALSE);
  g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer) -> gboolean {
    const std::string folder = DownloadFolder();
    g_mkdir_with_parents(folder.c_str(), 0755);
    const std::string path = UniqueDownloadPath(folder, SafeDownloadName(suggested == nullptr ? "" : suggested),
                                                [](const std::string& p) { return g_file_test(p.c_str(), G_FILE_TEST_EXISTS) != 0; });
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri != nullptr) {
      webkit_download_set_destination(d, uri);
      g_free(uri);
    }
    return TRUE;
  }), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError* error, gpointer self) {
    const char* why = error != nullptr ? error->message : "unknown";
    std::fprintf(stderr, "window: a download failed: %s\n", why);
    g_object_set_data(G_OBJECT(d), kFailedMark, GINT_TO_POINTER(1));
    static_cast<GtkShell*>(self)->Emit("download:failed", OneField("error", why));
  }), this);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer self) {
    if (g_object_get_data(G_OBJECT(d), kFailedMark) != nullptr) return;
    auto* shell = static_cast<GtkShell*>(self);
    const char* uri = webkit_download_get_destination(d);
    char* path = uri == nullptr ? nullptr : g_filename_from_uri(uri, nullptr, nullptr);
    if (path != nullptr) {
      if (shell->self_test_) shell->self_test_->downloads.emplace_back(path);
      shell->Emit("download:finished", OneField("path", path));
    }
    g_free(path);
  }), this);
}

}  // namespace veltrane::desktop
