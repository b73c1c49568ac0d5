// The default window icon, loaded from the executable's application icon.
#pragma once

#include <optional>

#include "shell/shell.h"

namespace app {

// The application icon (group 32512) at the system's icon size, as RGBA rows top-down.
// Every failure is absorbed: the result is then empty and start-up goes on.
std::optional<shell::Image> load_default_window_icon();

}  // namespace app
