// The program's one grant and its resolution into the access-control table.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.h"

namespace app {

// One permission reached by a grant: the manifest that holds it and its identifier.
struct ReachedPermission {
  std::string manifest;
  std::string identifier;
  friend bool operator==(const ReachedPermission&, const ReachedPermission&) = default;
};

// Expands a set reference such as "core:default" or "core:path:default" through the
// manifests' sets, depth first in the sets' stored order. Each permission appears once.
// std::nullopt when a reference names no manifest, set or permission.
std::optional<std::vector<ReachedPermission>> expand_permission_set(
    const std::map<std::string, shell::acl::Manifest>& manifests, std::string_view set_ref);

// The plug-in name under which a manifest's commands are called: "core:app" gives "app".
std::string plugin_name_of_manifest(std::string_view manifest);

}  // namespace app
