// The permission manifests and the table resolved from the program's grant.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/access_control.h"
#include "app/app.h"
#include "app/permission_manifests.h"
#include "shell/bridge.h"
#include "shell/shell.h"

namespace {

using shell::acl::Manifest;

const std::map<std::string, Manifest>& manifests() {
  static const auto m = app::build_permission_manifests();
  return m;
}

std::vector<std::string> keys_of(const std::map<std::string, Manifest>& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

// Command names as the manifests' allow permissions name them.
std::set<std::string> commands_of(const Manifest& m) {
  std::set<std::string> out;
  for (const auto& [id, p] : m.permissions)
    for (const auto& c : p.commands_allow) out.insert(c);
  return out;
}

TEST(AclManifests, ElevenManifestsWithTheirSizes) {
  EXPECT_EQ(keys_of(manifests()),
            (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                      "core:path", "core:resources", "core:tray", "core:webview",
                                      "core:window", "opener"}));
  const std::map<std::string, std::size_t> commands = {
      {"core", 0},          {"core:app", 16},    {"core:event", 4},     {"core:image", 5},
      {"core:menu", 22},    {"core:path", 8},    {"core:resources", 1}, {"core:tray", 12},
      {"core:webview", 18}, {"core:window", 79}, {"opener", 3}};
  std::size_t all_commands = 0, all_permissions = 0;
  for (const auto& [name, m] : manifests()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(commands_of(m).size(), commands.at(name));
    EXPECT_EQ(m.permissions.size(), 2 * commands.at(name) + (name == "opener" ? 1 : 0));
    EXPECT_EQ(m.default_permission.identifier, "default");
    EXPECT_EQ(m.default_permission.description, "");
    EXPECT_TRUE(m.permission_sets.empty());
    EXPECT_FALSE(m.global_scope_schema.has_value());
    all_commands += commands_of(m).size();
    all_permissions += m.permissions.size();
  }
  EXPECT_EQ(all_commands, 168u);
  EXPECT_EQ(all_permissions, 337u);
}

TEST(AclManifests, EveryPermissionFollowsTheRule) {
  for (const auto& [name, m] : manifests()) {
    for (const auto& [id, p] : m.permissions) {
      SCOPED_TRACE(name + " " + id);
      EXPECT_EQ(p.identifier, id);
      EXPECT_EQ(id.find('_'), std::string::npos);
      EXPECT_FALSE(p.description || p.scope_deny || p.platforms || p.version);
      if (id == "allow-default-urls") continue;
      EXPECT_FALSE(p.scope_allow);
      const bool allow = id.rfind("allow-", 0) == 0;
      const auto& named = allow ? p.commands_allow : p.commands_deny;
      ASSERT_EQ(named.size(), 1u);
      EXPECT_TRUE((allow ? p.commands_deny : p.commands_allow).empty());
      EXPECT_EQ(named[0].find('-'), std::string::npos);
      EXPECT_EQ(app::permission_identifier(allow ? "allow-" : "deny-", named[0]), id);
      // Its partner exists and names the same command.
      const std::string partner = app::permission_identifier(allow ? "deny-" : "allow-", named[0]);
      ASSERT_TRUE(m.permissions.count(partner));
    }
  }
}

TEST(AclManifests, IdentifierRule) {
  struct Case {
    const char* command;
    const char* allow;
  };
  const Case cases[] = {
      {"print", "allow-print"},
      {"set_icon_with_as_template", "allow-set-icon-with-as-template"},
      {"set_webview_background_color", "allow-set-webview-background-color"},
      {"emit_to", "allow-emit-to"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::permission_identifier("allow-", c.command), c.allow);
  EXPECT_EQ(app::permission_identifier("deny-", "print"), "deny-print");
  const auto& webview = manifests().at("core:webview").permissions;
  ASSERT_TRUE(webview.count("allow-print") && webview.count("deny-print"));
  EXPECT_EQ(webview.at("deny-print").commands_deny, std::vector<std::string>{"print"});
  EXPECT_TRUE(manifests().at("core:tray").permissions.count("allow-set-icon-with-as-template"));
}

TEST(AclManifests, DefaultSetsKeepStoredOrderWhileMapsAreSorted) {
  const Manifest& app = manifests().at("core:app");
  const std::vector<std::string> app_default = {
      "allow-version",
      "allow-name",
      app::permission_identifier("allow-", shell::kShellVersionCommand),
      "allow-identifier",
      "allow-bundle-type",
      "allow-register-listener",
      "allow-remove-listener",
      "allow-supports-multiple-windows"};
  EXPECT_EQ(app.default_permission.permissions, app_default);
  EXPECT_EQ(app.permissions.begin()->first, "allow-app-hide");
  EXPECT_EQ(manifests().at("core").default_permission.permissions,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_TRUE(manifests().at("core").permissions.empty());
  EXPECT_EQ(manifests().at("opener").default_permission.permissions,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                      "allow-default-urls"}));
  EXPECT_EQ(manifests().at("opener").permissions.begin()->first, "allow-default-urls");

  // All "allow-" come before all "deny-" in every map, and the shell's version command sits
  // between supports_multiple_windows and version.
  for (const auto& [name, m] : manifests()) {
    bool seen_deny = false;
    for (const auto& [id, p] : m.permissions) {
      if (id.rfind("deny-", 0) == 0) seen_deny = true;
      EXPECT_FALSE(seen_deny && id.rfind("allow-", 0) == 0) << name << " " << id;
    }
  }
  EXPECT_LT(std::string("supports_multiple_windows"), std::string(shell::kShellVersionCommand));
  EXPECT_LT(std::string(shell::kShellVersionCommand), std::string("version"));
}

TEST(AclManifests, SameIdentifierInSeveralManifests) {
  const std::map<std::string, std::vector<std::string>> shared = {
      {"allow-new", {"core:image", "core:menu", "core:tray"}},
      {"allow-set-icon", {"core:menu", "core:tray", "core:window"}},
      {"allow-close", {"core:resources", "core:window"}},
      {"allow-is-enabled", {"core:menu", "core:window"}},
      {"allow-set-enabled", {"core:menu", "core:window"}},
      {"allow-set-title", {"core:tray", "core:window"}},
  };
  for (const auto& [id, holders] : shared) {
    std::vector<std::string> found;
    for (const auto& [name, m] : manifests()) {
      if (m.permissions.count(id)) found.push_back(name);
      const std::string deny = "deny-" + id.substr(6);
      EXPECT_EQ(m.permissions.count(id), m.permissions.count(deny)) << name << " " << id;
    }
    EXPECT_EQ(found, holders) << id;
  }
}

// The shell names its plug-ins and the program names their manifests; the two lists are
// kept in two rooms, so this is where they must agree.
TEST(AclManifests, OneManifestForEveryPluginOfTheShell) {
  std::set<std::string> plugins;
  for (const auto& p : shell::bridge::core_plugins()) plugins.insert("core:" + p.name);
  plugins.insert(shell::opener_plugin().name);
  std::set<std::string> named;
  for (const auto& [name, m] : manifests())
    if (name != "core") named.insert(name);  // "core" only gathers the default sets
  EXPECT_EQ(named, plugins);
}

TEST(AclManifests, DefaultUrlsOnlyCarriesItsScope) {
  const auto& p = manifests().at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(p.commands_allow.empty());
  EXPECT_TRUE(p.commands_deny.empty());
  ASSERT_TRUE(p.scope_allow);
  EXPECT_EQ(nlohmann::json(*p.scope_allow).dump(),
            R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
}

TEST(AclManifests, NothingNamesTheProgramsOwnCommand) {
  for (const auto& [name, m] : manifests()) {
    EXPECT_EQ(name.find("vd"), std::string::npos);
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id.find("vd-fetch"), std::string::npos);
      for (const auto& c : p.commands_allow) EXPECT_NE(c, "vd_fetch");
    }
  }
}

TEST(AclExpansion, DefaultsReachOnlyAllowPermissions) {
  const auto core = app::expand_permission_set(manifests(), "core:default");
  const auto opener = app::expand_permission_set(manifests(), "opener:default");
  ASSERT_TRUE(core && opener);
  EXPECT_EQ(core->size(), 92u);
  EXPECT_EQ(opener->size(), 3u);
  // Depth first in stored order: core:path's set comes first.
  EXPECT_EQ(core->front(), (app::ReachedPermission{"core:path", "allow-resolve-directory"}));
  for (const auto* list : {&*core, &*opener})
    for (const auto& r : *list) EXPECT_EQ(r.identifier.rfind("deny-", 0), std::string::npos);

  EXPECT_FALSE(app::expand_permission_set(manifests(), "core:other"));
  EXPECT_FALSE(app::expand_permission_set(manifests(), "fs:default"));
  EXPECT_FALSE(app::expand_permission_set(manifests(), "default"));
}

TEST(AclTable, HoldsExactlyTheResolvedGrant) {
  const shell::acl::Table t = app::build_access_control_table();
  EXPECT_EQ(keys_of(t.manifests), keys_of(manifests()));
  EXPECT_TRUE(t.denied_commands.empty());
  EXPECT_TRUE(t.command_scope.empty());
  EXPECT_FALSE(t.has_app_manifest);

  const std::map<std::string, std::vector<std::string>> expected = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", std::string(shell::kShellVersionCommand), "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
  std::vector<std::string> want;
  for (const auto& [plugin, commands] : expected)
    for (const auto& c : commands) want.push_back("plugin:" + plugin + "|" + c);
  std::vector<std::string> got;
  for (const auto& [key, entries] : t.allowed_commands) {
    got.push_back(key);
    ASSERT_EQ(entries.size(), 1u) << key;
    const auto& e = entries[0];
    EXPECT_TRUE(e.context.local);
    EXPECT_FALSE(e.context.remote_url);
    ASSERT_EQ(e.windows.size(), 1u);
    EXPECT_EQ(e.windows[0].text(), "main");
    EXPECT_TRUE(e.webviews.empty());
    EXPECT_FALSE(e.scope_id);
  }
  EXPECT_EQ(got.size(), 94u);
  EXPECT_EQ(got, want);  // also checks ascending byte order against the sorted list above

  for (const char* never : {"plugin:window|set_title", "plugin:webview|print",
                            "plugin:opener|open_path", "plugin:app|exit", "vd_fetch"})
    EXPECT_FALSE(t.allowed_commands.count(never)) << never;

  ASSERT_EQ(t.global_scope.size(), 1u);
  const auto& opener = t.global_scope.at("opener");
  EXPECT_EQ(nlohmann::json(opener.allow).dump(),
            R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
  EXPECT_TRUE(opener.deny.empty());
}

}  // namespace
