#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace embed {

struct BrotliSettings {
  int quality = 11;
  int window_bits = 24;
};

// Brotli-compresses file contents, keeping every result in a cache folder under the content's
// SHA-256 and the settings, so that rebuilds and the several tables of one build compress
// each file only once. Concurrent generators wait for each other on a lock per entry. An
// empty cache folder disables the cache.
class CompressCache {
 public:
  CompressCache(std::filesystem::path dir, BrotliSettings settings);

  std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& content) const;

 private:
  std::filesystem::path dir_;
  BrotliSettings settings_;
};

std::string sha256_hex(const std::vector<std::uint8_t>& content);

}  // namespace embed
