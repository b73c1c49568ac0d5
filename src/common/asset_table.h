#pragma once

// The embedded asset table: every file of the pages, Brotli-compressed, under its request
// path, placed so that the perfect-hash slot of a path holds that path's entry.

#include <cstdint>
#include <span>
#include <string_view>

#include "common/perfect_hash.h"

namespace vk {

struct AssetEntry {
  std::string_view path;                 // request path, beginning with "/"
  std::span<const std::uint8_t> stored;  // one Brotli stream
  // The file's size as the generator saw it. Only sizes the decode buffer, so that a large
  // file is decoded without the buffer growing (and being copied) on the way.
  std::uint64_t size_hint = 0;
};

struct AssetTable {
  std::uint64_t hash_key = 0;
  std::span<const DisplacementPair> pairs;
  std::span<const AssetEntry> entries;  // entries[slot]

  // The entry with exactly `path`, or nullptr.
  const AssetEntry* find(std::string_view path) const {
    const auto slot = perfect_hash_slot(hash_key, pairs, entries.size(), path);
    if (!slot || entries[*slot].path != path) return nullptr;
    return &entries[*slot];
  }
};

// Defined by each generated asset library; an executable links exactly one.
const AssetTable& embedded_asset_table();

}  // namespace vk
