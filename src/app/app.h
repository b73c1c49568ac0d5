// The program's own pieces as start-up wires them together. Each is defined in the file
// named after it.
#pragma once

#include <string>

#include "shell/shell.h"

namespace app {

// shell_main.cpp: the entry routine; never returns.
[[noreturn]] void shell_main();

// dispatch.cpp: the one command handler; true when it has taken the call.
bool dispatch_command(shell::Invoke&& call);

// main_window.cpp: the setup hook and the main window's navigation policy.
shell::Result<shell::Unit> setup_main_window(const shell::AppHandle& app);
bool allow_navigation(const shell::AppHandle& app, const shell::NavigationUrl& url);

// access_control.cpp: the resolved access-control table with its manifests.
shell::acl::Table build_access_control_table();

// desktop_addon.cpp: the script injected into every main-frame document.
std::string desktop_addon_script();

}  // namespace app
