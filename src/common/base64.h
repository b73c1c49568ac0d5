// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks), done by OpenSSL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vk {

// The length of the text for `bytes` input bytes.
constexpr std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Strict: the text's length is a multiple of 4, every character is of the alphabet, and
// only the last group may end in one or two "=". Anything else (white space, line breaks,
// the URL-safe alphabet, padding inside the text) gives std::nullopt.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace vk
