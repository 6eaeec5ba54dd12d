// Downloads the page makes (the spreadsheet export) land in the user's download folder under a
// safe base name of the suggested one, never over an existing file.
#include <glib/gstdio.h>

#include <cstdio>

#include "desktop/download_names.h"
#include "desktop/gtk_shell_impl.h"

namespace veltrane::desktop {
namespace {

std::string DownloadFolder() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (special != nullptr && *special != '\0') return special;
  return std::string(g_get_home_dir()) + "/Downloads";
}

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
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer) {
    std::fprintf(stderr, "window: a download failed: %s\n", error != nullptr ? error->message : "unknown");
  }), nullptr);
  if (self_test_) {
    g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer self) {
      auto* shell = static_cast<GtkShell*>(self);
      const char* uri = webkit_download_get_destination(d);
      char* path = uri == nullptr ? nullptr : g_filename_from_uri(uri, nullptr, nullptr);
      if (shell->self_test_ && path != nullptr) shell->self_test_->downloads.emplace_back(path);
      g_free(path);
    }), this);
  }
}

}  // namespace veltrane::desktop
