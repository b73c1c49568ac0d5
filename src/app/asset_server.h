#pragma once

// Serving the embedded asset table at the local origin. Nothing here reads the disk: every
// answer comes from the table that the executable carries.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/asset_table.h"
#include "shell/shell.h"

namespace app {

// What start-up hands build_context: the table, the build-time digests of the window
// shell's own scripts (used by nothing, as no content-security policy is configured) and
// the per-page digests (none).
struct AssetTableValue {
  const vk::AssetTable* table = nullptr;
  std::vector<std::string> script_digests;
  std::map<std::string, std::vector<std::string>> page_digests;
};

// The value over the table linked into this executable.
AssetTableValue make_asset_table_value(std::vector<std::string> script_digests = {});

// The window shell's view of the value; serves at shell::local_origin().
std::unique_ptr<shell::AssetProvider> make_asset_provider(AssetTableValue value);

// The decompressed bytes stored under exactly `path`; std::nullopt when the path is not in
// the table or its stored bytes do not decode.
std::optional<std::string> lookup_asset(const vk::AssetTable& table, std::string_view path);

// The request's path with query and fragment cut off, the origin removed, one trailing "/"
// dropped, percent-decoded, and one leading "/" dropped ("index.html" when nothing is left).
std::string request_path(std::string_view url, std::string_view local_origin);

// The lookup key of a request path: "/" and "\" separate segments, empty and "." segments
// vanish, ".." stays; "/" + the segments joined with "/".
std::string asset_key(std::string_view path);

// The complete answer to one request at the local origin. `asking_origin` is the origin of
// the web view that asked.
shell::AssetResponse serve_asset(const vk::AssetTable& table, std::string_view url,
                                 std::string_view local_origin, std::string_view asking_origin);

class AssetServer final : public shell::AssetProvider {
 public:
  AssetServer(AssetTableValue value, std::string local_origin)
      : value_(std::move(value)), local_origin_(std::move(local_origin)) {}

  shell::AssetResponse serve(std::string_view url, std::string_view origin) const override {
    return serve_asset(*value_.table, url, local_origin_, origin);
  }

  const AssetTableValue& value() const { return value_; }

 private:
  AssetTableValue value_;
  std::string local_origin_;
};

}  // namespace app
