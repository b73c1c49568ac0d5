// Where downloads go and how their names are chosen (used by the web context's download
// handling; separate so that the naming rules can be tested without a web view).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The longest file name most file systems take, in bytes.
constexpr std::size_t kDownloadNameMax = 255;

// The user's download folder, or the home folder when none is configured.
std::string download_folder();

// The page's suggested name made safe for a single file name in the folder: no folder
// separators, no control characters (each becomes "_"), not hidden, not empty.
std::string safe_download_name(std::string_view suggested);

// "name.ext" for 0, "name (n).ext" otherwise, at most `max_bytes` long: a name that would be
// longer loses the end of its stem, at a character boundary, while its extension, the number
// and a closing note in brackets ("clip (komprimiert).mp4") stay whole.
std::string numbered_download_name(std::string_view name, int n,
                                   std::size_t max_bytes = kDownloadNameMax);

// The first name in `folder` that no file has yet, for a download suggested as `suggested`
// (shown while the download runs; the name is taken only when it is complete).
std::optional<std::string> free_download_name(const std::string& folder,
                                              std::string_view suggested);

// Moves the finished download at `from` into `folder` under the first free name for
// `suggested`, never over an existing file, and returns its new path; nothing when no name
// could be taken (errno tells why).
std::optional<std::string> commit_download(const std::string& from, const std::string& folder,
                                           std::string_view suggested);

}  // namespace shell
