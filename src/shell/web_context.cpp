// The one web context of the application: website data kept under the user's data and cache
// folders named by the application's identifier, the local scheme, downloads, and, behind
// an explicit test-only switch, remote control by WebKitWebDriver. At the end of the run it
// is let go in order, so that WebKit's own processes write what the pages stored.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

// Whether a child process of this one whose name begins with `prefix` is still running.
// WebKit starts its web and network processes as children of the program; a child that has
// ended but was not reaped yet counts as ended.
bool child_running(std::string_view prefix) {
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* f = std::fopen(path, "re");
    if (!f) continue;
    char line[512];
    size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = '\0';
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    std::string_view text(line, n);
    size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) continue;
    std::string_view name = text.substr(open + 1, close - open - 1);
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    if (ppid == self && state != 'Z' && state != 'X' && name.starts_with(prefix)) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

// Runs the event loop until `done` holds or `deadline` (monotonic microseconds) has passed.
template <class Done>
void run_loop_until(Done done, gint64 deadline) {
  while (!done() && g_get_monotonic_time() < deadline) {
    // WebKit tells of no process ending; look again every few milliseconds.
    GSource* tick = g_timeout_source_new(10);
    g_source_set_callback(
        tick, +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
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

void end_web_context(AppHandle::State& app, std::chrono::milliseconds limit) {
  if (!app.web_context) return;
  const gint64 deadline = g_get_monotonic_time() + limit.count() * 1000;
  // The windows are gone and with them their pages. A web process hands what a page stored
  // to the network process as the page runs; it ends once its last page has closed.
  run_loop_until([] { return !child_running("WebKitWebProces"); }, deadline);
  // Letting the context go ends the website data manager's session: the network process
  // commits local storage and ends.
  g_object_unref(app.web_context);
  app.web_context = nullptr;
  run_loop_until([] { return !child_running("WebKit"); }, deadline);
}

}  // namespace shell
