#include <gtest/gtest.h>

#include <string>

#include "common/ascii.h"

namespace {

TEST(Ascii, LowerFoldsOnlyAsciiLetters) {
  EXPECT_EQ(vk::ascii_lower("HTTPS+Ws.-09AZaz"), "https+ws.-09azaz");
  // Bytes of other characters stay as they are, whatever the locale would say.
  EXPECT_EQ(vk::ascii_lower("\303\234BER\311"), "\303\234ber\311");
  EXPECT_EQ(vk::ascii_lower("@[`{"), "@[`{");
}

TEST(Ascii, EqualIgnoringCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"<!DOCTYPE HTML", "<!doctype html", true},
      {"Content-Length", "content-length", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"\xC9", "\xE9", false},  // Latin-1 É and é: not ASCII, not folded
      {"@", "`", false},        // neighbours of the letter ranges
      {"[", "{", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vk::ascii_iequal(c.a, c.b), c.equal) << c.a << " " << c.b;
}

}  // namespace
