// Request addresses against the serving rules over a small table built in memory: no input
// may crash, reach outside the table or break the shape of a lookup key.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/asset_server.h"
#include "common/utf8.h"
#include "unit/asset_test_table.h"

namespace {

// The table mixes plain pages with names that contain a space and non-ASCII bytes, so percent
// escapes in inputs can hit real entries.
const std::vector<asset_test::File>& files() {
  static const std::vector<asset_test::File> f = {
      {"/index.html", "<!DOCTYPE html><p>entry</p>"},
      {"/vessik-compressor/index.html", "<!DOCTYPE html><p>page</p>"},
      {"/assets/hv-zoomhud.js", "(function(){})();"},
      {"/a b/\xC3\xBC.txt", "umlaut"},
      {"/\xEF\xBF\xBD", "replacement"},
  };
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const asset_test::Table t(files());
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Each input is tried both raw and behind the local origin, so both origin cases are exercised.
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

    const auto r = app::serve_asset(t.get(), url, "shell://localhost", "shell://localhost");
    // Because "/index.html" is in the table, every request must fall back to it at worst, giving
    // 200 with exactly two headers.
    if (r.status != 200 || r.headers.size() != 2) std::abort();
    bool known = false;
    // The body must equal one of the table's files, so nothing served comes from outside the
    // table.
    for (const auto& f : files()) known |= r.body == f.bytes;
    if (!known) std::abort();
  }
  return 0;
}
