// Seams of the Windows stand-in for tests: what the system would report, and which
// resources the own module has. No program code includes this header; it is outside the
// shell's door, on the include path of tests only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/win32.h"

namespace shell::win32 {

// Replaces the answer of GetSystemMetrics; an empty function restores the default.
void set_system_metrics_for_testing(std::function<int(int)> metrics);

// One resource of a module: type, number and data (language 1033).
struct Resource {
  WORD type = 0;
  WORD id = 0;
  std::string data;
};
// Makes GetModuleHandleW(nullptr) answer with these resources, or, with std::nullopt,
// answer from the executable again. `executable_path` reads another executable's section.
void set_module_resources_for_testing(std::optional<std::vector<Resource>> resources);
void set_module_executable_for_testing(std::optional<std::string> executable_path);

// Bitmaps, icons and device contexts that exist right now: every path of a caller that
// cleans up after itself leaves this where it found it.
std::size_t live_gdi_objects();

}  // namespace shell::win32
