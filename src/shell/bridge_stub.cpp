// Stand-in for the host bridge until its own sources exist: web views get no bridge and the
// shell has no core plug-ins. Replaced (deleted) by the bridge's implementation.
#include "shell/bridge.h"

namespace shell::bridge {

void attach(const std::shared_ptr<AppHandle::State>&, WebKitWebView*, WebKitUserContentManager*,
            const WebviewRef&) {}

std::vector<Plugin> core_plugins() { return {}; }

}  // namespace shell::bridge
