#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/perfect_hash.h"

namespace embed {

struct SlotEntry {
  std::string request_path;
  std::uint64_t offset = 0;  // into the blob
  std::uint64_t size = 0;
  std::uint64_t file_size = 0;  // before compression
};

struct TableLayout {
  std::string symbol;  // C identifier that names the blob
  std::uint64_t hash_key = 0;
  std::vector<vk::DisplacementPair> pairs;
  std::vector<SlotEntry> slots;  // slots[i] is the entry at slot i
};

// The assembler file that takes the blob in with .incbin, which keeps tens of megabytes out
// of the C++ compiler.
std::string blob_assembly(const std::string& symbol, const std::filesystem::path& blob);

// The C++ file that defines the index over the blob and embedded_asset_table().
std::string index_source(const TableLayout& layout);

}  // namespace embed
