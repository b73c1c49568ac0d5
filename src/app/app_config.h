// The program's built-in application configuration.
#pragma once

#include "shell/shell.h"

namespace app {

// Everything not listed here keeps the window shell's default.
shell::AppConfig app_config();

}  // namespace app
