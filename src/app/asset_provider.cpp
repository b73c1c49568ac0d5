// Kept apart from the serving rules so that tests and tools can use those without the
// window shell and without an embedded table.
#include "app/asset_server.h"

namespace app {

AssetTableValue make_asset_table_value(std::vector<std::string> script_digests) {
  return {&vk::embedded_asset_table(), std::move(script_digests), {}};
}

std::unique_ptr<shell::AssetProvider> make_asset_provider(AssetTableValue value) {
  return std::make_unique<AssetServer>(std::move(value), shell::local_origin());
}

}  // namespace app
