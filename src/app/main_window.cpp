/*
 * Builds the main webview window and decides which navigations it may follow. setup_main_window
 * configures the window and installs a navigation hook that defers to allow_navigation. That
 * policy keeps in-window and local addresses, and hands outside web addresses to the default
 * handler instead of loading them.
 */
#include "app/main_window.h"

namespace app {
namespace {

constexpr std::string_view kLocalHost = "localhost";
constexpr std::string_view kLocalHostSuffix = ".localhost";

bool scheme_stays_in_window(std::string_view scheme) {
  return scheme == shell::local_scheme() || scheme == "asset" || scheme == "about" ||
         scheme == "blob" || scheme == "data";
}

bool local_or_hostless(const std::optional<std::string>& host) {
  if (!host) return true;
  // Matches exactly "localhost" or any longer name ending ".localhost", such as "app.localhost";
  // "notlocalhost" fails both tests.
  return *host == kLocalHost ||
         (host->size() > kLocalHost.size() && host->ends_with(kLocalHostSuffix));
}

}  // namespace

bool allow_navigation(const shell::NavigationUrl& url,
                      const std::function<void(std::string_view)>& open_external) {
  if (scheme_stays_in_window(url.scheme)) return true;
  if (local_or_hostless(url.host)) return true;
  if (url.scheme == "http" || url.scheme == "https") {
    open_external(url.serialized);
    return false;
  }
  return true;
}

bool allow_navigation(const shell::AppHandle& app, const shell::NavigationUrl& url) {
  return allow_navigation(url, [&app](std::string_view address) {
    // The window stays on its page whether or not a browser could be started.
    (void)app.open_url_with_default_handler(address);
  });
}

shell::Result<shell::Unit> setup_main_window(const shell::AppHandle& app) {
  std::string title = app.package_info().name;
  // Copied so that the hook lambda holds a handle of its own.
  shell::AppHandle handle = app;
  auto window = shell::WebviewWindowBuilder(app, "main", "index.html")
                    .title(std::move(title))
                    .inner_size(1440, 900)
                    .min_inner_size(960, 600)
                    .maximized(true)
                    .background_color(shell::Color{0x1C, 0x1C, 0x1E, 0xFF})
                    .on_navigation([handle = std::move(handle)](const shell::NavigationUrl& url) {
                      return allow_navigation(handle, url);
                    })
                    .initialization_script_for_main_only(desktop_addon_script())
                    .disable_drag_drop_handler()
                    .build();
  // A build failure becomes the setup's failure; on success the window object is not kept here.
  if (!window.ok()) return shell::Result<shell::Unit>::failure(window.error());
  return shell::Unit{};
}

}  // namespace app
