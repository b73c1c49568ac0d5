// The main window and its navigation policy.
#pragma once

#include <functional>
#include <string_view>

#include "app/app.h"

namespace app {

// The policy with the opener passed in: `open_external` is asked to open the serialised
// address of every navigation that leaves for an outside web host.
bool allow_navigation(const shell::NavigationUrl& url,
                      const std::function<void(std::string_view)>& open_external);

}  // namespace app
