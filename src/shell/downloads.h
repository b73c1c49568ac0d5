// Where downloads go and how their names are chosen (used by the web context's download
// handling; separate so that the naming rules can be tested without a web view).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The user's download folder, or the home folder when none is configured.
std::string download_folder();

// The page's suggested name made safe for a single file name in the folder.
std::string safe_download_name(std::string_view suggested);

// "name.ext" for 0, "name (n).ext" otherwise.
std::string numbered_download_name(std::string_view name, int n);

// Creates an empty file under the first free name in `folder` and returns its path.
std::optional<std::string> reserve_download_path(const std::string& folder,
                                                 std::string_view suggested);

}  // namespace shell
