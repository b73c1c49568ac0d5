/*
 * Builds the window shell's application configuration from a fixed product name, version,
 * identifier, frontend folder and bundle icons.
 */
#include "app/app_config.h"

namespace app {

shell::AppConfig app_config() {
  return shell::AppConfig{
      .product_name = "Vessik Compressor",
      .version = "1.0.0",
      .identifier = "example.halvoren.vessikcompressor",
      .frontend_dist = "../dist",
      .bundle_icons = {"icons/icon.ico", "icons/icon.png"},
  };
}

}  // namespace app
