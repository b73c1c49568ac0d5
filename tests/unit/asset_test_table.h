#pragma once

// Builds an asset table in memory from (request path, bytes) pairs, the way the generator
// lays one out, so that the serving rules can be tested on files chosen for each case.

#include <brotli/encode.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/asset_table.h"

namespace asset_test {

struct File {
  std::string path;
  std::string bytes;
  bool corrupt = false;  // store bytes that are not a Brotli stream
};

inline std::vector<std::uint8_t> brotli(const std::string& bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             out.data()))
    throw std::runtime_error("brotli");
  out.resize(size);
  return out;
}

class Table {
 public:
  explicit Table(std::vector<File> files) {
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.path);
    auto hash = vk::build_perfect_hash(paths);
    if (!hash) throw std::runtime_error("no perfect hash");
    pairs_ = hash->pairs;
    entries_.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      paths_.push_back(files[i].path);
      stored_.push_back(files[i].corrupt ? std::vector<std::uint8_t>{0x1b, 0xff, 0xff, 0x00}
                                         : brotli(files[i].bytes));
      entries_[hash->slot_of[i]] = {paths_.back(), stored_.back(), files[i].bytes.size()};
    }
    table_ = {hash->hash_key, pairs_, entries_};
  }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const vk::AssetTable& get() const { return table_; }

 private:
  std::deque<std::string> paths_;  // a deque keeps the views into it valid
  std::deque<std::vector<std::uint8_t>> stored_;
  std::vector<vk::DisplacementPair> pairs_;
  std::vector<vk::AssetEntry> entries_;
  vk::AssetTable table_;
};

}  // namespace asset_test
