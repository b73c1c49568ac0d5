/*
 * Builds the package information from the compiled-in configuration, parsing its version text and
 * adding the fixed authors, description and crate name.
 */
#include "app/package_info.h"

namespace app {

shell::PackageInfo package_info(const shell::AppConfig& config) {
  auto version = parse_semver(config.version);
  if (!version) shell::fatal("the built-in version \"" + config.version + "\" does not parse");
  return shell::PackageInfo{
      .name = config.product_name,
      .version = std::move(*version),
      .authors = std::string(kAuthors),
      .description = std::string(kDescription),
      .crate_name = "vessik-app",
  };
}

}  // namespace app
