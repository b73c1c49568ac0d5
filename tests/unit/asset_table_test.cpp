// The table that the build generated and linked into this binary (the test program's table:
// the page folder, the engine files and the fixture pages under /test/).
#include "common/asset_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "app/asset_server.h"

namespace {

namespace fs = std::filesystem;

// Table paths are "/" followed by a staged file's path relative to this folder, with "/" as the
// separator.
const fs::path kStage = fs::path(VK_BINARY_DIR) / "asset-root" / "test";

// Reads a whole file as bytes; a file that cannot be opened gives an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes(in ? fs::file_size(p) : 0, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Walks every table entry against the staged files and checks slots, contents and sharing of
// stored bytes.
TEST(EmbeddedAssetTable, EveryPathSitsOnItsOwnSlotAndDecodesToTheStagedFileStoredOnce) {
  const vk::AssetTable& t = vk::embedded_asset_table();
  ASSERT_FALSE(t.entries.empty());
  // pairs has one slot for every five entries, rounded up; with 12 entries, (12 + 4) / 5 gives 3.
  EXPECT_EQ(t.pairs.size(), (t.entries.size() + 4) / 5);
  std::set<std::string> staged;
  for (const auto& item : fs::recursive_directory_iterator(kStage))
    if (item.is_regular_file())
      staged.insert("/" + fs::relative(item.path(), kStage).generic_string());
  std::set<std::string> paths;
  std::map<std::string, const std::uint8_t*> stored_by_content;
  for (const auto& e : t.entries) {
    SCOPED_TRACE(std::string(e.path));
    paths.insert(std::string(e.path));
    // find must return this very entry, so every path is reachable and appears once.
    EXPECT_EQ(t.find(e.path), &e);
    auto bytes = app::lookup_asset(t, e.path);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, read(kStage / std::string(e.path.substr(1))));
    // Files with the same bytes share one stored string.
    auto [it, fresh] = stored_by_content.try_emplace(std::move(*bytes), e.stored.data());
    EXPECT_EQ(it->second, e.stored.data());
  }
  // The table holds exactly the staged files, none more and none fewer.
  EXPECT_EQ(paths, staged);
  const auto* a = t.find("/test/assets/twin-a.txt");
  const auto* b = t.find("/test/assets/twin-b.txt");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->stored.data(), b->stored.data());
}

TEST(EmbeddedAssetTable, PathsThatAreNotInTheTableAreMissing) {
  const vk::AssetTable& t = vk::embedded_asset_table();
  // None of these strings is a table key, so each must miss on both find and lookup_asset.
  for (std::string_view path : {"", "/", "index.html", "/Index.html", "/index.htm", "/index.html/",
                                "/vessik-compressor", "/missing.js", "/test"}) {
    EXPECT_EQ(t.find(path), nullptr) << path;
    EXPECT_EQ(app::lookup_asset(t, path), std::nullopt) << path;
  }
}

TEST(EmbeddedAssetTable, HoldsTheEngineFiles) {
  const vk::AssetTable& t = vk::embedded_asset_table();
  // serve puts Content-Type second, hence at(1) below.
  const app::AssetServer server(app::make_asset_table_value(), "shell://localhost");
  struct Case {
    std::string_view path, type;
    std::size_t size;
  };
  const Case cases[] = {
      {"/vessik-compressor/ffmpeg/ffmpeg-core.wasm", "application/wasm", 32'232'419},
      {"/vessik-compressor/ffmpeg/ffmpeg-core.js", "text/javascript", 0},
      {"/vessik-compressor/ffmpeg/ffmpeg.js", "text/javascript", 0},
      {"/vessik-compressor/ffmpeg/814.ffmpeg.js", "text/javascript", 0},
      {"/vessik-compressor/ffmpeg/LIZENZEN.txt", "text/plain", 0},
      {"/test/assets/grüße.txt", "text/plain", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    ASSERT_NE(t.find(c.path), nullptr);
    const auto r = server.serve("shell://localhost" + std::string(c.path), "shell://localhost");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.at(1).second, c.type);
    // A size of zero in the cases means the body size is not checked.
    if (c.size) {
      EXPECT_EQ(r.body.size(), c.size);
    }
  }
}

TEST(EmbeddedAssetTable, ServesThePagesAtTheirAddresses) {
  const app::AssetServer server(app::make_asset_table_value(), "shell://localhost");
  struct Case {
    std::string url, file;
    std::string_view type;
  };
  // The request rules from the server cases, now against the linked table and the staged files on
  // disk.
  const Case cases[] = {
      {"shell://localhost/", "index.html", "text/html"},
      {"shell://localhost", "index.html", "text/html"},
      {"shell://localhost/index.html?x=1#top", "index.html", "text/html"},
      {"shell://localhost/vessik-compressor/", "vessik-compressor/index.html", "text/html"},
      {"shell://localhost/vessik-compressor/index%2Ehtml", "vessik-compressor/index.html",
       "text/html"},
      {"shell://localhost/Index.html", "index.html", "text/html"},
      {"shell://localhost/missing.js", "index.html", "text/html"},
      {"shell://localhost/vessik-compressor/manifest.webmanifest",
       "vessik-compressor/manifest.webmanifest", "text/html"},
      {"shell://localhost/assets/hv-zoomhud.js", "assets/hv-zoomhud.js", "text/javascript"},
      {"shell://localhost/assets/logo-word-white.png", "assets/logo-word-white.png", "image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto r = server.serve(c.url, "shell://localhost");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, read(kStage / c.file));
    EXPECT_EQ(r.headers.at(1).second, c.type);
  }
}

// The value points at the linked table itself, keeps both script digests given to it and carries
// no page digests.
TEST(EmbeddedAssetTable, ValueCarriesTheTableAndNoPageDigests) {
  const app::AssetTableValue v = app::make_asset_table_value({"sha256-a", "sha256-b"});
  EXPECT_EQ(v.table, &vk::embedded_asset_table());
  EXPECT_EQ(v.script_digests.size(), 2u);
  EXPECT_TRUE(v.page_digests.empty());
}

}  // namespace
