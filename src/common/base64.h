// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks), done by OpenSSL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vk {

// The length of the text for `bytes` input bytes.
constexpr std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Appends the text for `n` bytes at `bytes` to `out`. A text built piece by piece is the text
// of the whole as long as every piece but the last has a multiple of 3 bytes.
void base64_append(std::string& out, const void* bytes, std::size_t n);

std::string base64_encode(std::string_view bytes);

// Strict: the text's length is a multiple of 4, every character is of the alphabet, and
// only the last group may end in one or two "=". Anything else (white space, line breaks,
// the URL-safe alphabet, padding inside the text) gives std::nullopt.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace vk
