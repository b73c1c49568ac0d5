// The built-in context as start-up assembles it: every field is filled from the program's
// own values, and a missing application icon leaves only the icon out.
#include <gtest/gtest.h>

#include "app/build_context.h"
#include "shell/win32_testing.h"

namespace {

namespace w = shell::win32;

struct ModuleReset {
  ~ModuleReset() { w::set_module_executable_for_testing(std::nullopt); }
};

void expect_complete(const shell::Context& c) {
  EXPECT_EQ(c.config.product_name, "Vessik Compressor");
  EXPECT_EQ(c.config.identifier, "example.halvoren.vessikcompressor");
  EXPECT_EQ(c.package_info.name, "Vessik Compressor");
  EXPECT_EQ(c.package_info.version, (shell::SemVer{1, 0, 0, "", ""}));
  EXPECT_EQ(c.build_dir, VK_SOURCE_DIR) << "the folder of the build manifest";
  EXPECT_FALSE(c.acl.allowed_commands.empty());
  ASSERT_TRUE(c.assets);
  const shell::AssetResponse page =
      c.assets->serve(shell::local_origin() + "/index.html", shell::local_origin());
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("vessik-compressor/index.html"), std::string::npos);
}

TEST(BuiltInContext, CarriesTheApplicationIconOfTheProgram) {
  ModuleReset reset;
  w::set_module_executable_for_testing(VK_BINARY_DIR "/vessik-compressor");
  const shell::Context c = app::build_context(app::make_asset_table_value());
  expect_complete(c);
  ASSERT_TRUE(c.default_window_icon) << "build the vessik-compressor target first";
  EXPECT_EQ(c.default_window_icon->width, 32u);
  EXPECT_EQ(c.default_window_icon->height, 32u);
}

TEST(BuiltInContext, WithoutAnIconEverythingElseIsThere) {
  // This test binary carries no resource section.
  const shell::Context c = app::build_context(app::make_asset_table_value());
  EXPECT_FALSE(c.default_window_icon);
  expect_complete(c);
}

}  // namespace
