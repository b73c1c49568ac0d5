#include "shell/dropped_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "shell/gobject_ptr.h"

namespace shell {
namespace {

// Some file managers name this machine in their URIs, by "localhost" or by its host name.
bool this_machine(const char* host) {
  return !host || !*host || g_ascii_strcasecmp(host, "localhost") == 0 ||
         g_ascii_strcasecmp(host, g_get_host_name()) == 0;
}

std::optional<std::string> local_path(const std::string& uri) {
  char* host = nullptr;
  GCharPtr path(g_filename_from_uri(uri.c_str(), &host, nullptr));
  GCharPtr owned_host(host);
  if (!path || !this_machine(host)) return std::nullopt;
  return std::string(path.get());
}

// Opening without blocking tells readability the way the web view's own read will meet it,
// and a pipe or device never gets as far as being opened for real.
bool readable_regular_file(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return regular;
}

}  // namespace

bool is_local_file_uri(const std::string& uri) { return local_path(uri).has_value(); }

std::vector<std::string> droppable_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const std::string& uri : uris) {
    std::optional<std::string> path = local_path(uri);
    if (path && readable_regular_file(*path)) paths.push_back(std::move(*path));
  }
  return paths;
}

}  // namespace shell
