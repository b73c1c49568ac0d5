/*
 * Checks version parsing against the semantic-versioning grammar, and checks the program's
 * built-in configuration and the package details derived from it.
 */
#include <gtest/gtest.h>

#include "app/app_config.h"
#include "app/package_info.h"

namespace {

using shell::SemVer;

// The largest accepted major version is 18446744073709551615, the top of a 64-bit unsigned value;
// the rejected list shows that one more than this fails rather than wrapping.
TEST(SemVer, ParsesTheVersionsTheRulesAllow) {
  const struct {
    const char* text;
    SemVer want;
  } cases[] = {
      {"1.0.0", {1, 0, 0, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.2.3-alpha", {1, 2, 3, "alpha", ""}},
      {"1.2.3-alpha.1", {1, 2, 3, "alpha.1", ""}},
      {"1.2.3-0.3.7", {1, 2, 3, "0.3.7", ""}},
      {"1.2.3-x-y-z.--", {1, 2, 3, "x-y-z.--", ""}},
      {"1.2.3-rc.1+build.5", {1, 2, 3, "rc.1", "build.5"}},
      {"1.2.3+001", {1, 2, 3, "", "001"}},
      {"1.2.3+exp.sha.5114f85", {1, 2, 3, "", "exp.sha.5114f85"}},
      {"1.0.0-alpha+001-x", {1, 0, 0, "alpha", "001-x"}},
      {"18446744073709551615.0.0", {18446744073709551615u, 0, 0, "", ""}},
  };
  for (const auto& c : cases) {
    auto got = app::parse_semver(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// Leading zeros are refused in the three numbers and in a numeric pre-release part ("1.0.0-01"),
// yet build metadata may keep them ("1.2.3+001"). Empty parts, whitespace, a "v" prefix, non-ASCII
// text and underscores are all refused.
TEST(SemVer, RejectsWhatTheRulesDoNot) {
  for (const char* text : {"",           "1",        "1.0",          "1.0.0.0",
                           "01.0.0",     "1.00.0",   "1.0.01",       "v1.0.0",
                           " 1.0.0",     "1.0.0 ",   "1.0.0-",       "1.0.0+",
                           "1.0.0-+b",   "1.0.0-01", "1.0.0-rc..1",  "1.0.0-rc.",
                           "1.0.0+b..1", "1.0.0-ä",  "1.0.0+b_1",    "1.-1.0",
                           "1.+1.0",     "a.b.c",    "1.0.0-rc+b+c", "18446744073709551616.0.0"})
    EXPECT_FALSE(app::parse_semver(text).has_value()) << '"' << text << '"';
}

TEST(BuiltInConfiguration, HoldsTheProgramsOwnValues) {
  const shell::AppConfig config = app::app_config();
  EXPECT_EQ(config.product_name, "Vessik Compressor");
  EXPECT_EQ(config.version, "1.0.0");
  EXPECT_EQ(config.identifier, "example.halvoren.vessikcompressor");
  EXPECT_EQ(config.frontend_dist, "../dist");
  EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/icon.ico", "icons/icon.png"}));

  // The package details are built from this configuration, and their version must equal the
  // configuration's "1.0.0" in parsed form.
  const shell::PackageInfo info = app::package_info(config);
  EXPECT_EQ(info.name, "Vessik Compressor");
  EXPECT_EQ(info.version, (SemVer{1, 0, 0, "", ""}));
  EXPECT_EQ(info.authors, "HALVOREN");
  EXPECT_EQ(info.description, "Vessik App \xE2\x80\x93 HALVOREN");
  EXPECT_EQ(info.crate_name, "vessik-app");
}

}  // namespace
