#include "app/access_control.h"

#include <algorithm>
#include <set>
#include <utility>

#include "app/app.h"
#include "app/permission_manifests.h"

namespace app {
namespace {

using shell::acl::Manifest;
using shell::acl::PermissionSet;

// The program's single grant: the main window's local pages get the shell's and the
// opener's defaults. It is resolved here and not kept.
constexpr std::string_view kGrantWindow = "main";
constexpr std::string_view kGrantSets[] = {"core:default", "opener:default"};

const PermissionSet* find_set(const Manifest& m, std::string_view id) {
  if (id == m.default_permission.identifier) return &m.default_permission;
  auto it = m.permission_sets.find(std::string(id));
  return it == m.permission_sets.end() ? nullptr : &it->second;
}

bool expand_into(const std::map<std::string, Manifest>& manifests, std::string_view manifest_name,
                 const PermissionSet& set, std::set<std::pair<std::string, std::string>>& seen,
                 std::vector<ReachedPermission>& out, int depth) {
  // Sets only nest one level in the manifests; the bound keeps a cycle from recursing forever.
  if (depth > 8) return false;
  const Manifest& manifest = manifests.at(std::string(manifest_name));
  for (const std::string& member : set.permissions) {
    const auto colon = member.rfind(':');
    if (colon != std::string::npos) {
      const auto other = manifests.find(member.substr(0, colon));
      if (other == manifests.end()) return false;
      const PermissionSet* inner =
          find_set(other->second, std::string_view(member).substr(colon + 1));
      if (!inner || !expand_into(manifests, other->first, *inner, seen, out, depth + 1))
        return false;
    } else if (manifest.permissions.count(member)) {
      if (seen.emplace(std::string(manifest_name), member).second)
        out.push_back({std::string(manifest_name), member});
    } else if (const PermissionSet* inner = find_set(manifest, member)) {
      if (!expand_into(manifests, manifest_name, *inner, seen, out, depth + 1)) return false;
    } else {
      return false;
    }
  }
  return true;
}

shell::acl::ResolvedCommand local_entry_for_window(std::string_view window) {
  shell::acl::ResolvedCommand entry;
  entry.context.local = true;
  entry.windows.emplace_back(std::string(window));
  return entry;
}

// Adds one entry per command; a command reached by two permissions keeps its first entry.
void add_commands(std::map<std::string, std::vector<shell::acl::ResolvedCommand>>& map,
                  const std::string& plugin, const std::vector<std::string>& commands) {
  for (const std::string& command : commands) {
    auto& entries = map["plugin:" + plugin + "|" + command];
    if (entries.empty()) entries.push_back(local_entry_for_window(kGrantWindow));
  }
}

// The manifests are fixed data; a reference that does not resolve is a fault of the build.
[[noreturn]] void broken_table(std::string_view what) {
  shell::fatal("the access-control table cannot be built: " + std::string(what));
}

}  // namespace

std::string plugin_name_of_manifest(std::string_view manifest) {
  constexpr std::string_view core_prefix = "core:";
  if (manifest.substr(0, core_prefix.size()) == core_prefix)
    manifest.remove_prefix(core_prefix.size());
  return std::string(manifest);
}

std::optional<std::vector<ReachedPermission>> expand_permission_set(
    const std::map<std::string, Manifest>& manifests, std::string_view set_ref) {
  const auto colon = set_ref.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto manifest = manifests.find(std::string(set_ref.substr(0, colon)));
  if (manifest == manifests.end()) return std::nullopt;
  const PermissionSet* set = find_set(manifest->second, set_ref.substr(colon + 1));
  if (!set) return std::nullopt;
  std::vector<ReachedPermission> out;
  std::set<std::pair<std::string, std::string>> seen;
  if (!expand_into(manifests, manifest->first, *set, seen, out, 0)) return std::nullopt;
  return out;
}

shell::acl::Table build_access_control_table() {
  shell::acl::Table table;
  table.manifests = build_permission_manifests();
  for (std::string_view grant : kGrantSets) {
    const auto reached = expand_permission_set(table.manifests, grant);
    if (!reached) broken_table(grant);
    for (const ReachedPermission& ref : *reached) {
      const auto& permission = table.manifests.at(ref.manifest).permissions.at(ref.identifier);
      const std::string plugin = plugin_name_of_manifest(ref.manifest);
      add_commands(table.allowed_commands, plugin, permission.commands_allow);
      add_commands(table.denied_commands, plugin, permission.commands_deny);
      const bool scoped = permission.scope_allow || permission.scope_deny;
      if (!scoped) continue;
      // A scope on a permission without commands is the plug-in's global scope. Per-command
      // scopes are not needed by any manifest and are refused rather than silently dropped.
      if (!permission.commands_allow.empty() || !permission.commands_deny.empty())
        broken_table(ref.identifier);
      auto& scope = table.global_scope[plugin];
      if (permission.scope_allow)
        scope.allow.insert(scope.allow.end(), permission.scope_allow->begin(),
                           permission.scope_allow->end());
      if (permission.scope_deny)
        scope.deny.insert(scope.deny.end(), permission.scope_deny->begin(),
                          permission.scope_deny->end());
    }
  }
  table.has_app_manifest = false;
  return table;
}

}  // namespace app
