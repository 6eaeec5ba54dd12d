// The window's own origin: embedded files from memory, everything else from the fallback
// handler, whose file bodies are streamed from disk and never read into memory here.
#include <libsoup/soup.h>

#include <cstdio>
#include <string_view>

#include "common/ascii.h"
#include "desktop/embedded_files.h"
#include "desktop/gtk_shell_impl.h"
#include "desktop/scheme_routing.h"

namespace veltrane::desktop {
namespace {

// A stream that ends after `left` bytes of the stream below it: a range of a file.
struct BoundedStream {
  // The parent must come first in both structs: GObject treats a pointer to the instance or class
  // as a pointer to its parent.
  GInputStream parent;
  // A reference of its own, dropped in BoundedFinalize.
  GInputStream* base;
  guint64 left;
};
struct BoundedStreamClass {
  GInputStreamClass parent_class;
};

// Generates bounded_stream_get_type and bounded_stream_parent_class, and calls the two init
// functions below by these exact names.
G_DEFINE_TYPE(BoundedStream, bounded_stream, G_TYPE_INPUT_STREAM)

gssize BoundedRead(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  auto* self = reinterpret_cast<BoundedStream*>(stream);
  // Zero tells the reader that the stream has ended, even if the file goes on.
  if (self->left == 0) return 0;
  // With 10 bytes left, a request for 4096 reads at most 10.
  if (count > self->left) count = static_cast<gsize>(self->left);
  const gssize n = g_input_stream_read(self->base, buffer, count, cancellable, error);
  // An error (-1) or an early end of the file (0) leaves the count alone; subtracting -1 as
  // unsigned would raise it.
  if (n > 0) self->left -= static_cast<guint64>(n);
  return n;
}

gboolean BoundedClose(GInputStream* stream, GCancellable* cancellable, GError** error) {
  return g_input_stream_close(reinterpret_cast<BoundedStream*>(stream)->base, cancellable, error);
}

// The base is let go here and not earlier, because GInputStream closes an open stream during
// dispose, and BoundedClose still needs the base then. The parent's finalize frees the instance,
// so it comes last.
void BoundedFinalize(GObject* object) {
  g_clear_object(&reinterpret_cast<BoundedStream*>(object)->base);
  G_OBJECT_CLASS(bounded_stream_parent_class)->finalize(object);
}

void bounded_stream_class_init(BoundedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = BoundedFinalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = BoundedRead;
  G_INPUT_STREAM_CLASS(klass)->close_fn = BoundedClose;
}

void bounded_stream_init(BoundedStream* self) {
  self->base = nullptr;
  self->left = 0;
}

// Starts at the base's current position, so a caller that wants a range seeks first. The caller
// keeps its own reference to `base` and owns the returned stream.
GInputStream* NewBoundedStream(GInputStream* base, guint64 length) {
  auto* self = static_cast<BoundedStream*>(g_object_new(bounded_stream_get_type(), nullptr));
  self->base = G_INPUT_STREAM(g_object_ref(base));
  self->left = length;
  return G_INPUT_STREAM(self);
}

// Answers the request with a status, headers and a body of `length` bytes. The body is only
// borrowed: the response takes its own reference, and each caller drops the one it holds.
void Finish(WebKitURISchemeRequest* request, GInputStream* body, gint64 length, int status,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    // WebKit keeps the content type apart from the header list, so it is set on the response as
    // well. The name is compared in lower case because header names ignore case.
    if (common::LowerAscii(name) == "content-type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
    soup_message_headers_append(soup, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, soup);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void FinishText(WebKitURISchemeRequest* request, int status, std::string_view text) {
  // g_bytes_new copies the text, so `text` need not outlive the call while WebKit reads the
  // stream.
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* body = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  Finish(request, body, static_cast<gint64>(text.size()), status,
         {{"Content-Type", "text/plain; charset=utf-8"}});
  g_object_unref(body);
}

void FinishFallback(WebKitURISchemeRequest* request, const app::HttpResponse& answer, bool head) {
  // A HEAD request gets the status and headers with an empty body, and a file body is not even
  // opened for it.
  if (answer.body_file.empty() || head) {
    const std::string_view body = head ? std::string_view() : std::string_view(answer.body);
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    Finish(request, stream, static_cast<gint64>(body.size()), answer.status, answer.headers);
    g_object_unref(stream);
    return;
  }
  GFile* file = g_file_new_for_path(answer.body_file.c_str());
  GError* error = nullptr;
  GFileInputStream* in = g_file_read(file, nullptr, &error);
  g_object_unref(file);
  if (in != nullptr && answer.body_offset > 0 &&
      !g_seekable_seek(G_SEEKABLE(in), static_cast<goffset>(answer.body_offset), G_SEEK_SET, nullptr, &error)) {
    // A failed seek is handled like a failed open; otherwise the reply would carry bytes from the
    // start of the file.
    g_clear_object(&in);
  }
  if (in == nullptr) {
    // The file went away between the handler's answer and the read.
    if (error != nullptr) g_error_free(error);
    FinishText(request, 404, "404 page not found");
    return;
  }
  // For bytes 100 to 199 the offset is 100 and the length 100: the seek skips the first part, and
  // the bounded stream stops before byte 200.
  GInputStream* body = NewBoundedStream(G_INPUT_STREAM(in), answer.body_length);
  g_object_unref(in);
  Finish(request, body, static_cast<gint64>(answer.body_length), answer.status, answer.headers);
  g_object_unref(body);
}

}  // namespace

// WebKit calls this from C code, which an exception must not cross, so a throw from the handler
// becomes a 500 answer.
void GtkShell::OnSchemeRequest(WebKitURISchemeRequest* request, gpointer self) {
  try {
    static_cast<GtkShell*>(self)->ServeRequest(request);
  } catch (...) {
    FinishText(request, 500, "500 internal server error");
  }
}

void GtkShell::ServeRequest(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The added slash makes the prefix end where the host ends, so a longer host that merely begins
  // with the same text does not match.
  const std::string origin = std::string(kOrigin) + "/";
  if (uri == nullptr || std::string_view(uri).substr(0, origin.size()) != origin) {
    FinishText(request, 404, "404 page not found");
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string path = raw_path == nullptr ? "/" : raw_path;
  // Embedded files come first, so the fallback handler cannot replace one of them.
  if (const EmbeddedFile* file = FindEmbeddedFile(EmbeddedFiles(), path)) {
    // The stream reads the compiled-in bytes in place; no free function is given because they
    // belong to the executable.
    GInputStream* body = g_memory_input_stream_new_from_data(file->data, static_cast<gssize>(file->size), nullptr);
    Finish(request, body, static_cast<gint64>(file->size), 200,
           {{"Content-Type", std::string(file->mime)},
            {"Cache-Control", "no-cache"},
            {"Content-Security-Policy", std::string(kInterfacePolicy)}});
    g_object_unref(body);
    return;
  }
  app::HttpRequest http;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  http.method = method == nullptr ? "GET" : method;
  http.path = path;
  // Names are lowercased for the handler, and a repeated header stays as separate entries.
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value)) http.headers.emplace_back(common::LowerAscii(name), value);
  }
  if (!fallback_) {
    FinishText(request, 404, "404 page not found");
    return;
  }
  // The handler's answer is a temporary that lives until FinishFallback returns; by then an
  // in-memory body has been copied and a file body is held open by its stream.
  FinishFallback(request, fallback_(http), http.method == "HEAD");
}

}  // namespace veltrane::desktop
