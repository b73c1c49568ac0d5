// The one web context of the application: website data kept under the user's data and cache
// folders named by the application's identifier, the local scheme, downloads, and, behind
// an explicit test-only switch, remote control by WebKitWebDriver.
#include <string>

#include "shell/gobject_ptr.h"
#include "shell/internal.h"

namespace shell {
namespace {

std::string data_folder_name(const AppHandle::State& app) {
  const std::string& id = app.context.config.identifier;
  bool usable = !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos;
  if (usable) return id;
  const char* prg = g_get_prgname();
  return prg && *prg ? prg : "shell-app";
}

// WebKitWebDriver asks for a browsing context: it gets the web view of the first window the
// program created (made automation-controlled for this purpose), so that tests drive the real
// window; further requests get a plain window of their own.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* app = static_cast<AppHandle::State*>(data);
  for (auto& [label, record] : app->webviews) {
    if (!record.handed_to_automation && webkit_web_view_is_controlled_by_automation(record.view)) {
      record.handed_to_automation = true;
      return record.view;
    }
  }
  return automation_window(*app);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<AppHandle::State*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  const SemVer& v = app->context.package_info.version;
  webkit_application_info_set_name(info, app->context.config.product_name.empty()
                                             ? "shell-app"
                                             : app->context.config.product_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(v.major),
                                      static_cast<guint64>(v.minor), static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), app);
}

}  // namespace

WebKitWebContext* shared_web_context(AppHandle::State& app) {
  if (app.web_context) return app.web_context;
  std::string name = data_folder_name(app);
  GCharPtr data(g_build_filename(g_get_user_data_dir(), name.c_str(), nullptr));
  GCharPtr cache(g_build_filename(g_get_user_cache_dir(), name.c_str(), nullptr));
  auto manager = adopt(webkit_website_data_manager_new(
      "base-data-directory", data.get(), "base-cache-directory", cache.get(), nullptr));
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager.get());
  register_local_scheme(app, context);
  handle_downloads(context);
  if (app.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &app);
  }
  app.web_context = context;  // kept for the whole run
  return context;
}

}  // namespace shell
