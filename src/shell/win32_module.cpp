// System metrics, the own module and the last error of the Windows stand-in.
#include "shell/win32_module.h"

#include <list>
#include <mutex>

#include "shell/win32_resources.h"
#include "shell/win32_testing.h"

namespace shell::win32 {

// A handle from GetModuleHandleW points at one of these, and find_resource reads its resources
// through that handle.
struct ModuleObject {
  std::vector<ResourceEntry> resources;
};

namespace {

constexpr WORD kUsEnglish = 1033;
constexpr int kDefaultIconSize = 32;

// Kept per thread, as on Windows: a SetLastError on one thread is not seen by GetLastError on
// another.
thread_local DWORD last_error = 0;

// Shared by every function below, and each of its fields is read and written only while lock is
// held.
struct ModuleState {
  std::mutex lock;
  std::function<int(int)> metrics;
  std::optional<std::vector<Resource>> test_resources;
  std::optional<std::string> test_executable;
  // A null current with loaded set means the load failed. That failure is kept, so later calls
  // return null without reading the executable again, until a test setter clears loaded.
  HMODULE current = nullptr;
  bool loaded = false;
  // Modules are never unloaded, as the own module never is on Windows; a test that swaps
  // the resources leaves the old module behind rather than a dangling handle.
  std::list<ModuleObject> modules;
};

// A function-local static is built on first use, and its initialization is thread-safe.
ModuleState& module_state() {
  static ModuleState s;
  return s;
}

// The caller holds s.lock. Test resources are all tagged US English. Otherwise the resource
// section is read from /proc/self/exe or the test path, and a missing section or a malformed tree
// gives null.
HMODULE load_module(ModuleState& s) {
  ModuleObject module;
  if (s.test_resources) {
    for (const auto& r : *s.test_resources)
      module.resources.push_back({r.type, r.id, kUsEnglish, r.data});
  } else {
    auto section = read_elf_section(s.test_executable.value_or("/proc/self/exe"), kResourceSection);
    if (!section) return nullptr;
    auto tree = read_resource_tree(*section);
    if (!tree) return nullptr;
    module.resources = std::move(*tree);
  }
  // A std::list never moves its elements, so handles given out earlier stay valid while more
  // modules are appended.
  return &s.modules.emplace_back(std::move(module));
}

}  // namespace

int GetSystemMetrics(int index) {
  auto& s = module_state();
  std::function<int(int)> metrics;
  {
    std::lock_guard guard(s.lock);
    // The function is copied under the lock and called outside it, so a test callback may call the
    // setters itself without deadlocking on the non-recursive mutex.
    metrics = s.metrics;
  }
  if (metrics) return metrics(index);
  // With no override, icon width and height report 32 and every other index reports 0.
  return index == SM_CXICON || index == SM_CYICON ? kDefaultIconSize : 0;
}

HMODULE GetModuleHandleW(LPCWSTR module_name) {
  // Only the own module, asked for by a null name, is known here.
  if (module_name != nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  auto& s = module_state();
  std::lock_guard guard(s.lock);
  if (!s.loaded) {
    s.current = load_module(s);
    s.loaded = true;
  }
  // The error is set on every call that returns null, including calls that only see the cached
  // failure.
  if (s.current == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  return s.current;
}

// The first entry matching type and id is kept, and a later US English one replaces it. Example:
// languages 1031 then 1033 give the 1033 data, while 1031 then 1036 give the 1031 data.
const std::string* find_resource(HMODULE module, WORD type, WORD id) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const ResourceEntry* best = nullptr;
  bool type_seen = false;
  for (const auto& r : module->resources) {
    if (r.type != type) continue;
    type_seen = true;
    if (r.id != id) continue;
    if (best == nullptr || r.language == kUsEnglish) best = &r;
  }
  if (best == nullptr) {
    // The error tells whether the type exists at all: a known type with no such id gives
    // ERROR_RESOURCE_NAME_NOT_FOUND.
    SetLastError(type_seen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  return &best->data;
}

DWORD GetLastError() { return last_error; }
void SetLastError(DWORD code) { last_error = code; }

std::string error_text(HRESULT code) {
  // The cast lets codes with the high bit set be written as unsigned case labels. Any code not
  // listed, such as a bare Win32 error, gives "Unknown error".
  switch (static_cast<std::uint32_t>(code)) {
    case 0:
      return "The operation completed successfully.";
    case 0x80070006:
      return "The handle is invalid.";
    case 0x8007000D:
      return "The data is invalid.";
    case 0x80070057:
      return "The parameter is incorrect.";
    case 0x8007007E:
      return "The specified module could not be found.";
    case 0x80070715:
      return "The specified resource type cannot be found in the image file.";
    case 0x80070716:
      return "The specified resource name cannot be found in the image file.";
    default:
      return "Unknown error";
  }
}

void set_system_metrics_for_testing(std::function<int(int)> metrics) {
  auto& s = module_state();
  std::lock_guard guard(s.lock);
  s.metrics = std::move(metrics);
}

void set_module_resources_for_testing(std::optional<std::vector<Resource>> resources) {
  auto& s = module_state();
  std::lock_guard guard(s.lock);
  s.test_resources = std::move(resources);
  // Clearing loaded makes the next GetModuleHandleW build a new module, and the old one stays in
  // the list.
  s.loaded = false;
}

void set_module_executable_for_testing(std::optional<std::string> executable_path) {
  auto& s = module_state();
  std::lock_guard guard(s.lock);
  s.test_executable = std::move(executable_path);
  s.loaded = false;
}

}  // namespace shell::win32
