// fuzz-sources: src/app/asset_server.cpp src/app/content_type.cpp
// fuzz-sources: src/common/utf8.cpp src/common/perfect_hash.cpp
// fuzz-libs: -lbrotlidec -lbrotlienc
//
// Request addresses against the serving rules over a small table built in memory: no input
// may crash, reach outside the table or break the shape of a lookup key.
#include <brotli/encode.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "app/asset_server.h"
#include "common/utf8.h"

namespace {

struct Table {
  std::deque<std::string> paths, bytes;
  std::deque<std::vector<std::uint8_t>> stored;
  std::vector<vk::DisplacementPair> pairs;
  std::vector<vk::AssetEntry> entries;
  vk::AssetTable table;

  Table() {
    const std::pair<const char*, const char*> files[] = {
        {"/index.html", "<!DOCTYPE html><p>entry</p>"},
        {"/vessik-compressor/index.html", "<!DOCTYPE html><p>page</p>"},
        {"/assets/hv-zoomhud.js", "(function(){})();"},
        {"/a b/\xC3\xBC.txt", "umlaut"},
        {"/\xEF\xBF\xBD", "replacement"},
    };
    std::vector<std::string> list;
    for (const auto& [p, b] : files) list.push_back(p);
    const auto hash = vk::build_perfect_hash(list);
    if (!hash) std::abort();
    pairs = hash->pairs;
    entries.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      paths.push_back(files[i].first);
      bytes.push_back(files[i].second);
      std::size_t size = BrotliEncoderMaxCompressedSize(bytes.back().size()) + 16;
      std::vector<std::uint8_t> out(size);
      BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, bytes.back().size(),
                            reinterpret_cast<const std::uint8_t*>(bytes.back().data()), &size,
                            out.data());
      out.resize(size);
      stored.push_back(std::move(out));
      entries[hash->slot_of[i]] = {paths.back(), stored.back(), bytes.back().size()};
    }
    table = {hash->hash_key, pairs, entries};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Table t;
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (const std::string& url : {input, "shell://localhost/" + input}) {
    const std::string path = app::request_path(url, "shell://localhost");
    if (vk::utf8_lossy(path) != path) std::abort();
    const std::string key = app::asset_key(path);
    if (key.empty() || key[0] != '/' || key.find('\\') != std::string::npos ||
        key.find("//") != std::string::npos || (key.size() > 1 && key.back() == '/'))
      std::abort();
    if (key == "/." || key.find("/./") != std::string::npos ||
        (key.size() >= 2 && key.ends_with("/.")))
      std::abort();

    const auto r = app::serve_asset(t.table, url, "shell://localhost", "shell://localhost");
    if (r.status != 200 || r.headers.size() != 2) std::abort();
    bool known = false;
    for (const auto& b : t.bytes) known |= r.body == b;
    if (!known) std::abort();
  }
  return 0;
}
