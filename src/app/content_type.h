#pragma once

#include <optional>
#include <string_view>

namespace app {

// The type of a file from its bytes alone: the first matching signature of a fixed list
// (WebAssembly, executables, e-books, images, video, audio, fonts, documents, archives, and
// last HTML, XML and shell scripts), or std::nullopt.
std::optional<std::string_view> sniff_content_type(std::string_view bytes);

// The type by the text after the last "." of `path` (the whole path without one); anything
// the table does not name is "text/html".
std::string_view content_type_by_extension(std::string_view path);

// The type under which a file is served: by extension for ".svg", else by signature, else
// (also for a plain-text signature) by extension.
std::string_view content_type_for(std::string_view path, std::string_view bytes);

}  // namespace app
