#include <gtest/gtest.h>

#include "common/utf8.h"

namespace {

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubsequence) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"gr\xC3\xBC\xC3\x9F \xE2\x86\x92 \xF0\x9F\x8E\xAC",
       "gr\xC3\xBC\xC3\x9F \xE2\x86\x92 \xF0\x9F\x8E\xAC"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},      // truncated at the end
      {"\xE2\x86", r},  // one replacement for the whole truncated prefix
      {"\xE2\x86"
       "x",
       r + "x"},
      {"\xC0\xAF", r + r},                  // overlong lead byte, then a lone continuation
      {"\xED\xA0\x80", r + r + r},          // surrogate: the lead accepts no A0
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x8E", r},
      {"\x80\x80", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(vk::utf8_lossy(c.in), c.out) << c.in;
}

}  // namespace
