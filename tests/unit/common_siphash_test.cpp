/*
 * Checks the SipHash 2-4 implementation against the published 64-bit and 128-bit test vectors. It
 * then checks that the 1-3 variant gives a different result, that changing a key changes the
 * result, and that the string_view overload hashes the same bytes as the span overload.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "common/siphash.h"

namespace {

// The reference key 00 01 .. 0f and messages 00 01 .. (n-1), as in the published vectors.
constexpr std::uint64_t kK0 = 0x0706050403020100ULL;
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

// Each case hashes a prefix of this one 64-byte message, so the case's length decides how many of
// its bytes are used.
std::array<std::uint8_t, 64> message() {
  std::array<std::uint8_t, 64> m{};
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i);
  return m;
}

TEST(SipHash, MatchesPublished64BitVectors) {
  struct Case {
    std::size_t length;
    std::uint64_t tag;
  };
  // Lengths around the 8-byte block boundary and the longest published message.
  const Case cases[] = {{0, 0x726fdb47dd0e0e31ULL},  {1, 0x74f839c593dc67fdULL},
                        {7, 0xab0200f58b01d137ULL},  {8, 0x93f5f5799a932462ULL},
                        {15, 0xa129ca6149be45e5ULL}, {63, 0x958a324ceb064572ULL}};
  const auto m = message();
  for (const auto& c : cases)
    EXPECT_EQ(vk::SipHash24::hash64(kK0, kK1, std::span(m.data(), c.length)), c.tag)
        << "length " << c.length;
}

TEST(SipHash, MatchesPublished128BitVectors) {
  struct Case {
    std::size_t length;
    std::array<std::uint8_t, 16> tag;
  };
  const Case cases[] = {
      {0,
       {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02,
        0x93}},
      {1,
       {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc,
        0x45}},
      {7,
       {0xa1, 0xf1, 0xeb, 0xbe, 0xd8, 0xdb, 0xc1, 0x53, 0xc0, 0xb8, 0x4a, 0xa6, 0x1f, 0xf0, 0x82,
        0x39}},
      {8,
       {0x3b, 0x62, 0xa9, 0xba, 0x62, 0x58, 0xf5, 0x61, 0x0f, 0x83, 0xe2, 0x64, 0xf3, 0x14, 0x97,
        0xb4}},
      {15,
       {0x54, 0x93, 0xe9, 0x99, 0x33, 0xb0, 0xa8, 0x11, 0x7e, 0x08, 0xec, 0x0f, 0x97, 0xcf, 0xc3,
        0xd9}},
      {63,
       {0x51, 0x50, 0xd1, 0x77, 0x2f, 0x50, 0x83, 0x4a, 0x50, 0x3e, 0x06, 0x9a, 0x97, 0x3f, 0xbd,
        0x7c}},
  };
  const auto m = message();
  for (const auto& c : cases) {
    const vk::Hash128 h = vk::SipHash24::hash128(kK0, kK1, std::span(m.data(), c.length));
    std::array<std::uint8_t, 16> bytes{};
    // The published 128-bit tag is a byte string, so h1 is laid out first and h2 second, each with
    // its least significant byte first, before the comparison.
    for (int i = 0; i < 8; ++i) {
      bytes[i] = static_cast<std::uint8_t>(h.h1 >> (8 * i));
      bytes[8 + i] = static_cast<std::uint8_t>(h.h2 >> (8 * i));
    }
    EXPECT_EQ(bytes, c.tag) << "length " << c.length;
  }
}

TEST(SipHash, RoundCountsAndKeysChangeTheResult) {
  const auto m = message();
  const auto in = std::span(m.data(), 20);
  const vk::Hash128 fast = vk::SipHash13::hash128(kK0, kK1, in);
  // The key and input are the same here; only the round counts differ.
  EXPECT_NE(fast, vk::SipHash24::hash128(kK0, kK1, in));
  EXPECT_NE(fast, vk::SipHash13::hash128(kK0, kK1 + 1, in));
  // Twenty bytes seen as chars must hash the same as those twenty bytes given as a span.
  EXPECT_EQ(fast, vk::SipHash13::hash128(
                      kK0, kK1, std::string_view(reinterpret_cast<const char*>(m.data()), 20)));
}

}  // namespace
