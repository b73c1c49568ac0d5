// The own module's resources as the rest of the Windows stand-in looks them up.
#pragma once

#include <string>

#include "shell/win32.h"

namespace shell::win32 {

// The data of resource `id` of `type` in `module` (US English preferred, else the first
// language), or null with the last error set.
const std::string* find_resource(HMODULE module, WORD type, WORD id);

}  // namespace shell::win32
