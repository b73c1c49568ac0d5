/*
 * Checks Z85 encoding: known groups encode to their known text, sixteen bytes give twenty
 * characters that all belong to the Z85 alphabet, and input whose length is not a multiple of four
 * throws.
 */
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "common/z85.h"

namespace {

TEST(Z85, EncodesWholeGroups) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* text;
  };
  const Case cases[] = {
      {{}, ""},
      {{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}, "HelloWorld"},
      {{0x00, 0x00, 0x00, 0x00}, "00000"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "%nSc0"},
  };
  for (const auto& c : cases) EXPECT_EQ(vk::z85_encode(c.bytes), c.text);
}

TEST(Z85, SixteenBytesGiveTwentyCharactersOfTheAlphabet) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 17 + 3);
  const std::string text = vk::z85_encode(bytes);
  // Each four-byte group becomes five characters, so 16 bytes make 4 groups and therefore 20
  // characters.
  ASSERT_EQ(text.size(), 20u);
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  for (char ch : text) EXPECT_NE(alphabet.find(ch), std::string::npos) << ch;
}

TEST(Z85, RejectsPartialGroups) {
  const std::uint8_t three[] = {1, 2, 3};
  EXPECT_THROW(vk::z85_encode(three), std::invalid_argument);
}

}  // namespace
