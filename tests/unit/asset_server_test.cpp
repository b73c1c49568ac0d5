/*
 * Checks the asset server, which turns a request URL into a table key and answers with a body and
 * two headers. request_path strips the origin, query and fragment and percent-decodes the rest.
 * asset_key normalises its segments into a key, and lookup_asset decompresses the stored bytes. A
 * missing or undecodable file leads to further candidates, the last of which is the folder's
 * index.html, and then to the entry page. The answer is 500 only when the entry page also fails.
 * Content-Type comes from the served bytes and path, not from the requested path.
 */
#include "app/asset_server.h"

#include <gtest/gtest.h>

#include <string>

#include "asset_test_table.h"

namespace {

using namespace std::string_literals;

// Requests under this origin are mapped to table paths; any other address yields the empty path.
constexpr std::string_view kOrigin = "shell://localhost";

const std::string kEntryPage = "<!DOCTYPE html><html><head><meta http-equiv=refresh></head></html>";
const std::string kCompressorPage = "<!DOCTYPE html>\n<html lang=\"de\"><title>Vessik</title>";
const std::string kZoomHud = "(function(){'use strict';})();\n";
const std::string kManifest = "{\"name\":\"Vessik Compressor\"}";
const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
const std::string kWoff = "wOFF\0\1\0\0rest"s;
const std::string kSvg = "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>";
const std::string kLicence = "Lizenzen der Video-Engine\n";
const std::string kAbout = "<!DOCTYPE html><p>about</p>";
const std::string kUmlaut = "gr\xC3\xBC\xC3\x9F";
const std::string kReplacementFile = "replacement";
// Every file is held at a path beginning with "/". A third value of true marks stored bytes that
// do not decode; the cases treat such a file as missing.
const std::string kRawScript = "var a = '\xFF\xFE';";  // not UTF-8, must pass unchanged

const asset_test::Table& table() {
  static const asset_test::Table t({
      {"/index.html", kEntryPage},
      {"/vessik-compressor/index.html", kCompressorPage},
      {"/vessik-compressor/manifest.webmanifest", kManifest},
      {"/vessik-compressor/ffmpeg/LIZENZEN.txt", kLicence},
      {"/assets/hv-zoomhud.js", kZoomHud},
      {"/assets/logo-word-white.png", kPng},
      {"/assets/benzin-400.woff", kWoff},
      {"/assets/icon.svg", kSvg},
      {"/about.html", kAbout},
      {"/a b/\xC3\xBC.txt", kUmlaut},
      {"/\xEF\xBF\xBD.txt", kReplacementFile},
      {"/raw.js", kRawScript},
      {"/bad.html", "<!DOCTYPE html><p>\xFF</p>"},
      {"/broken.js", "never decoded", true},
      {"/broken/index.html", kAbout},
  });
  return t;
}

TEST(AssetServer, ServesByTheRequestRules) {
  struct Case {
    std::string url;
    std::string body;
    std::string_view type;
  };
  // A single 200000-character segment. Its URL still gets the entry page, and a ".." that follows
  // it does not climb back into a real file.
  const std::string long_path(200000, 'a');
  const Case cases[] = {
      // The origin itself, with and without "/", is the entry page.
      {"shell://localhost/", kEntryPage, "text/html"},
      {"shell://localhost", kEntryPage, "text/html"},
      // A folder's trailing "/" goes; its index.html is the third candidate.
      {"shell://localhost/vessik-compressor/", kCompressorPage, "text/html"},
      {"shell://localhost/vessik-compressor", kCompressorPage, "text/html"},
      {"shell://localhost/about", kAbout, "text/html"},
      // Query and fragment are cut at the first "?" or "#".
      {"shell://localhost/index.html?x=1#top", kEntryPage, "text/html"},
      {"shell://localhost/assets/hv-zoomhud.js#frag?q", kZoomHud, "text/javascript"},
      {"shell://localhost/assets/hv-zoomhud.js?v=2/../x", kZoomHud, "text/javascript"},
      // Percent-encoding is decoded, also of separators.
      {"shell://localhost/vessik-compressor/index%2Ehtml", kCompressorPage, "text/html"},
      {"shell://localhost/assets%2Fhv-zoomhud.js", kZoomHud, "text/javascript"},
      {"shell://localhost/a%20b/%C3%BC.txt", kUmlaut, "text/plain"},
      // Invalid UTF-8 decodes to U+FFFD; malformed escapes stay as they are.
      {"shell://localhost/%FF.txt", kReplacementFile, "text/plain"},
      {"shell://localhost/assets/hv-zoomhud.js%zz", kEntryPage, "text/html"},
      {"shell://localhost/assets/hv-zoomhud.j%7", kEntryPage, "text/html"},
      {"shell://localhost/%", kEntryPage, "text/html"},
      // Paths are case-sensitive; what is not in the table gets the entry page, typed by
      // its bytes.
      {"shell://localhost/Index.html", kEntryPage, "text/html"},
      {"shell://localhost/missing.js", kEntryPage, "text/html"},
      // Windows path rules: "\" separates too, empty and "." segments vanish, ".." stays
      // (so it never reaches a different file).
      {"shell://localhost/assets\\hv-zoomhud.js", kZoomHud, "text/javascript"},
      {"shell://localhost/assets%5Chv-zoomhud.js", kZoomHud, "text/javascript"},
      {"shell://localhost//assets///./hv-zoomhud.js", kZoomHud, "text/javascript"},
      {"shell://localhost/./assets/.\\hv-zoomhud.js", kZoomHud, "text/javascript"},
      {"shell://localhost/assets/../vessik-compressor/index.html", kEntryPage, "text/html"},
      {"shell://localhost/../index.html", kEntryPage, "text/html"},
      {"shell://localhost/vessik-compressor/%2E%2E/about.html", kEntryPage, "text/html"},
      // Addresses of any other origin give the empty path.
      {"https://portal.halvoren.example/assets/hv-zoomhud.js", kEntryPage, "text/html"},
      {"", kEntryPage, "text/html"},
      {"shell://localhost/" + long_path, kEntryPage, "text/html"},
      {"shell://localhost/" + long_path + "/../assets/hv-zoomhud.js", kEntryPage, "text/html"},
      // Stored bytes that do not decode count as missing and lead to the next candidate.
      {"shell://localhost/broken.js", kEntryPage, "text/html"},
      {"shell://localhost/broken", kAbout, "text/html"},
      // Types.
      {"shell://localhost/vessik-compressor/manifest.webmanifest", kManifest, "text/html"},
      {"shell://localhost/assets/logo-word-white.png", kPng, "image/png"},
      {"shell://localhost/assets/benzin-400.woff", kWoff, "application/font-woff"},
      {"shell://localhost/assets/icon.svg", kSvg, "image/svg+xml"},
      {"shell://localhost/vessik-compressor/ffmpeg/LIZENZEN.txt", kLicence, "text/plain"},
      // Only HTML files pass through the lossy UTF-8 conversion.
      {"shell://localhost/bad.html", "<!DOCTYPE html><p>\xEF\xBF\xBD</p>", "text/html"},
      {"shell://localhost/raw.js", kRawScript, "text/javascript"},
  };
  // Only the first 120 characters go into the trace, so the long-path cases stay readable.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 120));
    // The last argument is the asking origin; the server echoes it in Access-Control-Allow-Origin.
    const auto r = app::serve_asset(table().get(), c.url, kOrigin, "shell://localhost");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
    // A successful answer carries exactly these two headers in this order. The failing answers
    // checked further down list them the other way round.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Access-Control-Allow-Origin", "shell://localhost"},
        {"Content-Type", std::string(c.type)}};
    EXPECT_EQ(r.headers, headers);  // and nothing else: no content-security policy
  }
}

// Shows the two steps one by one: request_path keeps the decoded text, and asset_key turns it into
// a key. "/" alone becomes "index.html", but "//" ends as the empty path and the key "/". Only one
// trailing "/" is cut ("a/b//" keeps "a/b/"), and asset_key then drops the empty segment. The
// origin is removed as a plain prefix, so "localhostile" leaves "ile/x". "." segments vanish and
// ".." stays. Another scheme yields the entry page's path.
TEST(AssetServer, RequestPathAndKeySteps) {
  struct Case {
    std::string url, path, key;
  };
  const Case cases[] = {
      {"shell://localhost/", "index.html", "/index.html"},
      {"shell://localhost//", "", "/"},
      {"shell://localhost/a/b/", "a/b", "/a/b"},
      {"shell://localhost/a/b//", "a/b/", "/a/b"},
      {"shell://localhost/%C3%A4%E2%82", "\xC3\xA4\xEF\xBF\xBD", "/\xC3\xA4\xEF\xBF\xBD"},
      {"shell://localhost/.\\..\\x/./", ".\\..\\x/.", "/../x"},
      {"shell://localhostile/x", "ile/x", "/ile/x"},
      {"file:///etc/passwd", "index.html", "/index.html"},
  };
  for (const auto& c : cases) {
    const std::string path = app::request_path(c.url, kOrigin);
    EXPECT_EQ(path, c.path) << c.url;
    EXPECT_EQ(app::asset_key(path), c.key) << c.url;
  }
}

// The allow-origin header always names the origin that asked, not the origin the assets are served
// from.
TEST(AssetServer, AnswersTheAskingOrigin) {
  const auto r = app::serve_asset(table().get(), "shell://localhost/index.html", kOrigin,
                                  "https://portal.halvoren.example");
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0],
            std::make_pair("Access-Control-Allow-Origin"s, "https://portal.halvoren.example"s));
}

// The entry page here is stored undecodable, so once the requested file is missing there is
// nothing left to fall back to. The body names the decoded path with its query cut off, for
// example "nope%20x?q" gives "nope x".
TEST(AssetServer, WithoutAnEntryPageAnswers500) {
  const asset_test::Table no_entry(
      {{"/assets/hv-zoomhud.js", kZoomHud}, {"/index.html", "x", true}});
  struct Case {
    std::string url, body;
  };
  const Case cases[] = {
      {"shell://localhost/nope%20x?q", "asset not found: nope x"},
      {"shell://localhost/", "asset not found: index.html"},
      {"shell://localhost/a\\b", "asset not found: a\\b"},
  };
  for (const auto& c : cases) {
    const auto r = app::serve_asset(no_entry.get(), c.url, kOrigin, "shell://localhost");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, c.body);
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "shell://localhost"}};
    EXPECT_EQ(r.headers, headers);
  }
  // A table with no entries at all also answers 500.
  const asset_test::Table empty(std::vector<asset_test::File>{});
  EXPECT_EQ(app::serve_asset(empty.get(), "shell://localhost/", kOrigin, "o").status, 500);
}

// Decoding must return the whole file however wrong the stored size hint is.
TEST(AssetServer, LookupDecodesWholeFilesWhateverTheSizeHint) {
  // Highly compressible bytes make a buffer that starts at the stored size double many times.
  std::string big(1'000'000, 'v');
  // Scatters varying bytes through the long run of one letter, so the data is not a single
  // repeated byte.
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>(i % 251);
  const asset_test::Table t({{"/big.bin", big}, {"/empty.txt", ""}});
  EXPECT_EQ(app::lookup_asset(t.get(), "/big.bin"), big);
  EXPECT_EQ(app::lookup_asset(t.get(), "/empty.txt"), "");
  // Keys match exactly: a trailing "/" or a missing leading "/" finds nothing.
  EXPECT_EQ(app::lookup_asset(t.get(), "/big.bin/"), std::nullopt);
  EXPECT_EQ(app::lookup_asset(t.get(), "big.bin"), std::nullopt);

  // The hints cover zero, one, one byte short and three times the real size.
  for (std::uint64_t hint : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{big.size() - 1},
                             std::uint64_t{big.size() * 3}}) {
    // The copied table refers to the local vector of entries, so it is used only inside this
    // iteration.
    vk::AssetEntry entry = *t.get().find("/big.bin");
    entry.size_hint = hint;
    vk::AssetTable one = t.get();
    std::vector<vk::AssetEntry> entries(one.entries.begin(), one.entries.end());
    for (auto& e : entries)
      if (e.path == entry.path) e = entry;
    one.entries = entries;
    EXPECT_EQ(app::lookup_asset(one, "/big.bin"), big) << "hint " << hint;
  }
}

// A complete compressed stream followed by one extra zero byte makes the lookup fail instead of
// ignoring the tail.
TEST(AssetServer, LookupRejectsTrailingBytesAfterTheStream) {
  const asset_test::Table t(std::vector<asset_test::File>{{"/a.txt", "abc"}});
  auto stored = asset_test::brotli("abc");
  stored.push_back(0);
  const vk::AssetEntry entry{"/a.txt", stored};
  vk::AssetTable padded = t.get();
  padded.entries = std::span(&entry, 1);
  EXPECT_EQ(app::lookup_asset(padded, "/a.txt"), std::nullopt);
}

}  // namespace
