/*
 * Gathers the compiled-in configuration, an asset provider made from the prepared asset table, the
 * default window icon, the package information and the access-control table into one
 * shell::Context. The build manifest folder comes from VK_MANIFEST_DIR at compile time.
 */
#include "app/build_context.h"

#include "app/app.h"
#include "app/app_config.h"
#include "app/package_info.h"
#include "app/window_icon.h"

#ifndef VK_MANIFEST_DIR
#error "VK_MANIFEST_DIR names the folder of the build manifest"
#endif

namespace app {

shell::Context build_context(AssetTableValue assets) {
  shell::AppConfig config = app_config();
  std::unique_ptr<shell::AssetProvider> provider = make_asset_provider(std::move(assets));
  std::optional<shell::Image> icon = load_default_window_icon();
  // package_info reads config here, before every local is moved into the result below.
  shell::PackageInfo package = package_info(config);
  shell::acl::Table acl = build_access_control_table();
  return shell::Context{
      .config = std::move(config),
      .package_info = std::move(package),
      .default_window_icon = std::move(icon),
      .acl = std::move(acl),
      .assets = std::move(provider),
      .build_dir = VK_MANIFEST_DIR,
  };
}

}  // namespace app
