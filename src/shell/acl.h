// The window shell's access-control types: permission manifests and the resolved table
// that decides which host commands a page may call. The program builds values of these
// types (src/app); the shell checks calls against them.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::acl {

// A label or URL pattern: "*" stands for any run of characters (the empty run, "/" and
// "\" included); every other character stands for itself; the whole text must match,
// case-sensitively.
class Pattern {
 public:
  explicit Pattern(std::string glob) : glob_(std::move(glob)) {}
  bool matches(std::string_view text) const;
  const std::string& text() const { return glob_; }

 private:
  std::string glob_;
};

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // stored order, not sorted
};

struct Manifest {
  PermissionSet default_permission;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

struct ExecutionContext {
  bool local = true;
  std::optional<Pattern> remote_url;  // set when not local
};

struct ResolvedCommand {
  ExecutionContext context;
  std::vector<Pattern> windows;
  std::vector<Pattern> webviews;
  std::optional<std::uint64_t> scope_id;
};

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct Table {
  std::map<std::string, Manifest> manifests;
  std::map<std::string, std::vector<ResolvedCommand>> allowed_commands;
  std::map<std::string, std::vector<ResolvedCommand>> denied_commands;
  std::map<std::uint64_t, Scope> command_scope;
  std::map<std::string, Scope> global_scope;
  bool has_app_manifest = false;
};

// Where a call comes from: the shell's own local origin, or a remote page with its URL.
struct CallOrigin {
  bool local = false;
  std::string url;
};

// The table lookup of one call (denied map first, then the allowed entries that match the
// origin and the window or web-view label). Empty when nothing matches.
std::vector<ResolvedCommand> resolve_access(const Table& table, std::string_view command,
                                            std::string_view window_label,
                                            std::string_view webview_label,
                                            const CallOrigin& origin);

}  // namespace shell::acl
