// The opener plug-in: hands addresses and files to the desktop's default handlers, within the
// address scope that the access-control table gives it.
#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/bridge.h"
#include "shell/gobject_ptr.h"
#include "shell/internal.h"

namespace shell {
namespace {

// Takes over primary clicks on links that would open a new browsing context (target
// "_blank", or Ctrl/Shift held) and sends web, mail and telephone addresses to the default
// handler instead. Clicks that another handler already took are left alone.
constexpr std::string_view kPageScript = R"JS((function () {
  var SCHEMES = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = e.composedPath(), a = null;
    for (var i = 0; i < path.length; i++) {
      var n = path[i];
      if (n && typeof n.nodeName === "string" && n.nodeName.toUpperCase() === "A") {
        a = n;
        break;
      }
    }
    if (!a || !a.href || !(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    var url;
    try {
      url = new URL(a.href);
    } catch (x) {
      return;
    }
    if (SCHEMES.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    window.__SHELL_INTERNALS__.invoke("plugin:opener|open_url", { url: url.toString() });
  });
})();
)JS";

// The scope entries that apply to one call: the opener's global scope and the scopes of the
// entries that let the call through.
struct Scopes {
  std::vector<Json> allow, deny;
};

Scopes scopes_for(const acl::Table& table, const Invoke& call) {
  Scopes s;
  auto add = [&s](const acl::Scope& scope) {
    s.allow.insert(s.allow.end(), scope.allow.begin(), scope.allow.end());
    s.deny.insert(s.deny.end(), scope.deny.begin(), scope.deny.end());
  };
  if (auto g = table.global_scope.find("opener"); g != table.global_scope.end()) add(g->second);
  for (const acl::ResolvedCommand& entry : call.acl)
    if (entry.scope_id)
      if (auto c = table.command_scope.find(*entry.scope_id); c != table.command_scope.end())
        add(c->second);
  return s;
}

bool any_entry_matches(const std::vector<Json>& entries, const char* field,
                       const std::string& text) {
  for (const Json& entry : entries) {
    if (!entry.is_object()) continue;
    auto v = entry.find(field);
    if (v != entry.end() && v->is_string() && acl::Pattern(v->get<std::string>()).matches(text))
      return true;
  }
  return false;
}

// Deny entries first, then allow entries, each matched against the whole text as given.
bool in_scope(const Scopes& s, const char* field, const std::string& text) {
  return !any_entry_matches(s.deny, field, text) && any_entry_matches(s.allow, field, text);
}

// Reads the address or path; a call that names a program to open it with fails.
Result<std::string> read_target(const Invoke& call, const char* key) {
  Result<std::string> target = Args::required_string(call, key);
  if (!target.ok()) return target;
  Result<std::optional<std::string>> with = Args::optional_string(call, "with");
  if (!with.ok()) return Result<std::string>::failure(with.error());
  // No scope entry names a program, so a call that asks for one is never in scope.
  if (with.value())
    return Result<std::string>::failure("Not allowed to open " + target.value() + " with " +
                                        *with.value());
  return target;
}

void open_url(const std::shared_ptr<AppHandle::State>& app, Invoke&& call) {
  Result<std::string> target = read_target(call, "url");
  if (!target.ok()) {
    call.resolver.reject_text(target.error());
    return;
  }
  const std::string& url = target.value();
  if (!in_scope(scopes_for(app->context.acl, call), "url", url)) {
    call.resolver.reject_text("Not allowed to open url " + url);
    return;
  }
  Result<Unit> opened = AppHandle(app).open_url_with_default_handler(url);
  if (opened.ok())
    call.resolver.resolve_json_text("null");
  else
    call.resolver.reject_text("failed to open url " + url + ": " + opened.error());
}

void open_path(const AppHandle::State& app, Invoke&& call) {
  Result<std::string> target = read_target(call, "path");
  if (!target.ok()) {
    call.resolver.reject_text(target.error());
    return;
  }
  const std::string& path = target.value();
  if (!in_scope(scopes_for(app.context.acl, call), "path", path)) {
    call.resolver.reject_text("Not allowed to open path " + path);
    return;
  }
  GPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GCharPtr uri(g_file_get_uri(file.get()));
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw)) {
    call.resolver.resolve_json_text("null");
  } else {
    ErrorPtr error(raw);
    call.resolver.reject_text("failed to open path " + path + ": " +
                              (error ? error->message : "no handler"));
  }
}

// Asks the file manager to show the item selected in its folder.
void reveal_item_in_dir(Invoke&& call) {
  Result<std::string> target = Args::required_string(call, "path");
  if (!target.ok()) {
    call.resolver.reject_text(target.error());
    return;
  }
  const std::string& path = target.value();
  std::error_code ec;
  const std::filesystem::path p(path);
  if (!p.is_absolute() || !std::filesystem::exists(p, ec)) {
    call.resolver.reject_text("path " + path + " does not exist or is not absolute");
    return;
  }
  show_in_folder(path, [resolver = call.resolver, path](Result<Unit> shown) mutable {
    if (shown.ok())
      resolver.resolve_json_text("null");
    else
      resolver.reject_text("failed to reveal " + path + ": " + shown.error());
  });
}

}  // namespace

Plugin opener_plugin() {
  Plugin p;
  p.name = "opener";
  p.page_script = std::string(kPageScript);
  p.handle = [](std::string_view command, Invoke&& call) {
    const std::shared_ptr<AppHandle::State> app = bridge::running_app();
    if (!app) return false;
    if (command == "open_url")
      open_url(app, std::move(call));
    else if (command == "open_path")
      open_path(*app, std::move(call));
    else if (command == "reveal_item_in_dir")
      reveal_item_in_dir(std::move(call));
    else
      return false;
    return true;
  };
  return p;
}

}  // namespace shell
