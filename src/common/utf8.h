#pragma once

#include <string>
#include <string_view>

namespace vk {

// Returns `bytes` as valid UTF-8: every maximal ill-formed subsequence (as Unicode defines
// it) becomes one U+FFFD, everything else is kept as it is.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vk
