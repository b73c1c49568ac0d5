// Which entries of a dropped URI list the page may receive as files. Separate from the drop
// handling itself so that the rules can be tested without a window.
#pragma once

#include <string>
#include <vector>

namespace shell {

// Whether `uri` is a file: URI of this machine: no host, "localhost" or this machine's host
// name, in any letter case.
bool is_local_file_uri(const std::string& uri);

// The local paths of those `uris` that name readable regular files, in their order. Folders,
// devices, pipes, missing or unreadable files and anything but local file: URIs are left out.
std::vector<std::string> droppable_paths(const std::vector<std::string>& uris);

}  // namespace shell
