// The window shell's own plug-ins. The access-control table grants many of their commands;
// this layer answers the few that a page of this program can use and that have a meaning on
// GTK. Every other command is "not found", which a page can tell apart from a refusal.
#include <string>

#include "shell/bridge.h"

namespace shell::bridge {
namespace {

// The window shell is versioned together with the program.
constexpr std::string_view kShellVersion = "1.0.0";

std::string semver_text(const SemVer& v) {
  std::string s =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) s += "-" + v.pre;
  if (!v.build.empty()) s += "+" + v.build;
  return s;
}

void answer(Invoke& call, const Json& value) { call.resolver.resolve_json_text(value.dump()); }

bool app_command(std::string_view command, Invoke&& call) {
  const std::shared_ptr<AppHandle::State> app = running_app();
  if (!app) return false;
  const Context& ctx = app->context;
  if (command == "version") {
    answer(call, semver_text(ctx.package_info.version));
  } else if (command == "name") {
    answer(call, ctx.package_info.name);
  } else if (command == "identifier") {
    answer(call, ctx.config.identifier);
  } else if (command == kShellVersionCommand) {
    answer(call, kShellVersion);
  } else {
    return false;
  }
  return true;
}

bool window_command(std::string_view command, Invoke&& call) {
  const std::shared_ptr<AppHandle::State> app = running_app();
  if (!app) return false;
  // The calling web view's own window; the shell keeps its records on the main thread, which
  // is where the bridge runs plug-in commands.
  const auto record = app->webviews.find(call.webview.label);
  GtkWindow* window = record == app->webviews.end() ? nullptr : record->second.window;
  if (command != "title" && command != "inner_size" && command != "is_maximized") return false;
  if (!window) {
    call.resolver.reject_text("window " + call.webview.window_label + " not found");
    return true;
  }
  if (command == "title") {
    const char* title = gtk_window_get_title(window);
    answer(call, title ? title : "");
  } else if (command == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    answer(call, Json{{"width", width * scale}, {"height", height * scale}});
  } else {
    answer(call, static_cast<bool>(gtk_window_is_maximized(window)));
  }
  return true;
}

bool no_commands(std::string_view, Invoke&&) { return false; }

}  // namespace

std::vector<Plugin> core_plugins() {
  std::vector<Plugin> plugins;
  for (const char* name :
       {"path", "event", "window", "webview", "app", "resources", "image", "menu", "tray"}) {
    Plugin p;
    p.name = name;
    if (p.name == "app")
      p.handle = app_command;
    else if (p.name == "window")
      p.handle = window_command;
    else
      p.handle = no_commands;
    plugins.push_back(std::move(p));
  }
  return plugins;
}

}  // namespace shell::bridge
