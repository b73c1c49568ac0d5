#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vk {

// Encodes bytes in Z85 (ZeroMQ RFC 32): every 4 bytes, read as a big-endian 32-bit number,
// become 5 characters, most significant digit first. The encoding is only defined for whole
// groups, so a length that is not a multiple of 4 throws std::invalid_argument.
std::string z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace vk
