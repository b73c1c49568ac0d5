// The local origin: every request of a web view to "shell://localhost/..." is answered from
// the program's asset table. Lookup and decompression run as one task per request on the
// task run time; only the hand-over of the finished answer touches the main thread.
#include <libsoup/soup.h>

#include "shell/gobject_ptr.h"
#include "shell/internal.h"

namespace shell {
namespace {

struct PendingRequest {
  GPtr<WebKitURISchemeRequest> request;  // held until the answer is handed over
  AssetResponse response;
};

void finish_on_main_thread(PendingRequest* pending) {
  AssetResponse& r = pending->response;
  // GBytes takes the body over without a copy; the string lives until WebKit has read it.
  auto* body = new std::string(std::move(r.body));
  BytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = adopt(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(r.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes them over
  webkit_uri_scheme_request_finish_with_response(pending->request.get(), response.get());
  delete pending;
}

// Runs on the main thread for every request. The request's body (a page's POST) is never
// read: the serving rules ignore it, and reading its stream here has crashed web views.
void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<AppHandle::State*>(data);
  auto* pending = new PendingRequest{retain(request), {}};
  std::string url = webkit_uri_scheme_request_get_uri(request);
  TaskRuntime::get().spawn([app, pending, url = std::move(url)] {
    if (app->context.assets) {
      pending->response = app->context.assets->serve(url, local_origin());
    } else {
      pending->response = {500, {{"Content-Type", "text/plain"}}, "no asset table"};
    }
    run_on_main_thread([pending] { finish_on_main_thread(pending); });
  });
}

}  // namespace

void register_local_scheme(AppHandle::State& app, WebKitWebContext* context) {
  std::string scheme(local_scheme());
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, &app, nullptr);
  // Secure so that the page counts as a secure context; CORS-enabled so that workers and
  // fetches of its own origin work. Never "local": that blocks every fetch and worker.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace shell
