// The host bridge as the rest of the window shell uses it: what a new web view needs so that
// its pages can call host commands, and the shell's own core plug-ins.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/internal.h"

namespace shell::bridge {

// Prepares a new web view for host calls before it loads anything: registers the message
// handler (in an isolated script world) and adds, at document start in the top frame, the
// page-world bridge and every plug-in's page script. Called on the main thread, before the
// window's own initialization scripts are added, so those run after the bridge exists.
void attach(const std::shared_ptr<AppHandle::State>& app, WebKitWebView* view,
            WebKitUserContentManager* content, const WebviewRef& ref);

// Adds `source` to run at document start in the top frame of every page of `content`, in
// the page world or, when `world` is given, in that isolated script world.
void add_top_frame_script(WebKitUserContentManager* content, const std::string& source,
                          const char* world = nullptr);

// The window shell's own plug-ins, added and initialised before the builder's plug-ins.
std::vector<Plugin> core_plugins();

// The application whose web views the bridge serves (a process runs one); empty before the
// first web view was attached. Plug-ins reach the window and the table through it.
std::shared_ptr<AppHandle::State> running_app();

}  // namespace shell::bridge
