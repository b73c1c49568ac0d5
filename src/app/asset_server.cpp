/*
 * Answers requests at the local origin from the embedded asset table. request_path cuts a URL down
 * to a percent-decoded path, asset_key turns that path into a lookup key, and serve_asset tries
 * four keys in turn through lookup_asset, which Brotli-decodes the stored entry. A hit gives
 * status 200 with a content type, and HTML bodies are made valid UTF-8; missing on all four keys
 * gives status 500 with a plain-text message. No state is kept between calls.
 */
#include "app/asset_server.h"

#include <brotli/decode.h>

#include "app/content_type.h"
#include "common/utf8.h"

namespace app {

namespace {

// Lets the unique_ptr free the decoder on every return path of decompress.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// Decodes one Brotli stream into one buffer that starts at the size the generator recorded
// (else the stored size) and doubles whenever the decoder asks for more room.
std::optional<std::string> decompress(std::span<const std::uint8_t> stored,
                                      std::uint64_t size_hint) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  // At least 64 bytes: with no hint and 10 stored bytes the buffer starts at 64, then grows to
  // 128, 256 and so on.
  std::string out(std::max<std::size_t>(size_hint ? size_hint : stored.size(), 64), '\0');
  std::size_t in_left = stored.size();
  const std::uint8_t* in = stored.data();
  std::size_t written = 0;
  for (;;) {
    // The write position is recomputed each round because the resize below may move the buffer.
    std::size_t out_left = out.size() - written;
    auto* next = reinterpret_cast<std::uint8_t*>(out.data()) + written;
    const auto result =
        BrotliDecoderDecompressStream(state.get(), &in_left, &in, &out_left, &next, nullptr);
    written = out.size() - out_left;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the entry is not what the generator wrote.
      if (in_left != 0) return std::nullopt;
      out.resize(written);
      return out;
    }
    // All input is handed over at once, so a request for more input means a truncated stream and
    // counts as a failure.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
    out.resize(out.size() * 2);
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" followed by two hex digits is one byte; any other "%" stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The check needs both hex digits to be present, so "a%2Fb" gives "a/b" while "%zz" and a
    // trailing "%4" stay as written.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> lookup_asset(const vk::AssetTable& table, std::string_view path) {
  const vk::AssetEntry* entry = table.find(path);
  if (!entry) return std::nullopt;
  return decompress(entry->stored, entry->size_hint);
}

std::string request_path(std::string_view url, std::string_view local_origin) {
  url = url.substr(0, url.find_first_of("?#"));
  // A URL outside the local origin keeps no path and ends up as "index.html".
  std::string_view path = url.starts_with(local_origin) ? url.substr(local_origin.size()) : "";
  if (path.ends_with('/')) path.remove_suffix(1);
  // Percent escapes can yield invalid UTF-8, which the lossy pass replaces before the path is
  // used.
  std::string decoded = vk::utf8_lossy(percent_decode(path));
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string asset_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // Using "<=" also handles the segment after the last separator, so "a//./b\c" gives "/a/b/c".
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

shell::AssetResponse serve_asset(const vk::AssetTable& table, std::string_view url,
                                 std::string_view local_origin, std::string_view asking_origin) {
  const std::string path = request_path(url, local_origin);
  const std::string key = asset_key(path);

  std::string hit_key;
  std::optional<std::string> bytes;
  // For key "/docs" the order is "/docs", "/docs.html", "/docs/index.html", then "/index.html"; an
  // entry that fails to decode counts as a miss.
  for (std::string candidate :
       {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if ((bytes = lookup_asset(table, candidate))) {
      hit_key = std::move(candidate);
      break;
    }
  }

  shell::AssetResponse response;
  if (!bytes) {
    // This is reached only when even "/index.html" is absent or fails to decode.
    response.status = 500;
    response.headers = {{"Content-Type", "text/plain"},
                        {"Access-Control-Allow-Origin", std::string(asking_origin)}};
    response.body = "asset not found: " + path;
    return response;
  }
  if (hit_key.ends_with(".html")) *bytes = vk::utf8_lossy(*bytes);
  response.status = 200;
  // The content type is chosen from the request path and the bytes, not from the key that hit.
  response.headers = {{"Access-Control-Allow-Origin", std::string(asking_origin)},
                      {"Content-Type", std::string(content_type_for(path, *bytes))}};
  response.body = std::move(*bytes);
  return response;
}

}  // namespace app
