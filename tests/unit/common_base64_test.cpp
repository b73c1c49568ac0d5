/*
 * Checks the base64 codec: decoding of padded standard-alphabet text, encoding with '=' padding
 * and appending to existing text, refusal of any text that is not strictly canonical, and a round
 * trip long enough to span several decoder pieces.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/base64.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Base64, DecodesPaddedStandardText) {
  struct Case {
    const char* text;
    Bytes bytes;
  };
  // Three bytes become four characters; a final group of two bytes ends in one '=' and a single
  // byte ends in two, as the "AQI=" and "AQ==" rows show.
  const Case cases[] = {
      {"", {}},      {"AQL6", {1, 2, 250}},        {"AQI=", {1, 2}},
      {"AQ==", {1}}, {"+/+/", {0xFB, 0xFF, 0xBF}}, {"AAAAAA==", {0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(vk::base64_decode(c.text), c.bytes) << c.text;
}

TEST(Base64, EncodesWithPaddingAndAppendsInWholeGroups) {
  EXPECT_EQ(vk::base64_encode(""), "");
  EXPECT_EQ(vk::base64_encode("\x01"), "AQ==");
  EXPECT_EQ(vk::base64_encode("\x01\x02"), "AQI=");
  EXPECT_EQ(vk::base64_encode("\x01\x02\xfa"), "AQL6");
  std::string text = "prefix:";
  vk::base64_append(text, "\x01\x02\xfa", 3);
  vk::base64_append(text, "\x01", 1);
  EXPECT_EQ(text, "prefix:AQL6AQ==");
}

TEST(Base64, RefusesAnythingButStrictText) {
  for (const char* text :
       {"AQ", "AAA", "A===", "AB=C", "AQ==AQ==", "=AAA", "AQ-_", " AQ==", "AQ==\n", "AQ\n=="})
    EXPECT_EQ(vk::base64_decode(text), std::nullopt) << text;
  // The view is four bytes long, so the NUL is part of the input and is what makes it invalid.
  EXPECT_EQ(vk::base64_decode(std::string_view("AQ=\0", 4)), std::nullopt);
}

TEST(Base64, LongTextDecodesAcrossPieces) {
  // Longer than one piece of the decoder, with a length that leaves padding at the end.
  std::string bytes(9 * 1024 * 1024 + 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  const auto decoded = vk::base64_decode(vk::base64_encode(bytes));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), bytes);
}

}  // namespace
