// The permission manifests of the window shell's plug-ins and of the opener, built in
// memory from each plug-in's command list.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "shell/acl.h"

namespace app {

// "allow-" or "deny-" followed by the command name with every "_" written as "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

// The eleven manifests, keyed by manifest name ("core", "core:app", …, "opener").
std::map<std::string, shell::acl::Manifest> build_permission_manifests();

}  // namespace app
