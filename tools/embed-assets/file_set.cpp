/*
 * Gathers an asset table's files under their request paths. add_root and add_file can be mixed in
 * any order; each request path is checked for UTF-8 as it is added. finish sorts by request path,
 * rejects duplicates and hands the list out, so it comes last.
 */
#include "file_set.h"

#include <algorithm>
#include <stdexcept>

#include "common/utf8.h"

namespace embed {

namespace fs = std::filesystem;

void FileSet::add_root(const fs::path& root, const std::string& prefix) {
  // A missing root contributes nothing: the page folder may not exist yet in a fresh tree.
  if (!fs::is_directory(root)) return;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    // generic_string uses '/' on every platform: with prefix "/engine", root/js/a.js becomes
    // "/engine/js/a.js", and with no prefix it becomes "/js/a.js".
    std::string rel = fs::relative(item.path(), root).generic_string();
    add_file(prefix + "/" + rel, item.path());
  }
}

void FileSet::add_file(std::string request_path, const fs::path& source) {
  // A path comes through the lossy UTF-8 round trip unchanged only if it was valid UTF-8.
  if (vk::utf8_lossy(request_path) != request_path)
    throw std::runtime_error("request path is not valid UTF-8: " + source.string());
  files_.push_back({std::move(request_path), source});
}

std::vector<SourceFile> FileSet::finish() {
  std::sort(files_.begin(), files_.end(), [](const SourceFile& a, const SourceFile& b) {
    return a.request_path < b.request_path;
  });
  // After sorting, equal paths sit next to each other, so one adjacent scan finds a duplicate and
  // can name both of its sources.
  auto dup = std::adjacent_find(
      files_.begin(), files_.end(),
      [](const SourceFile& a, const SourceFile& b) { return a.request_path == b.request_path; });
  if (dup != files_.end())
    throw std::runtime_error("request path " + dup->request_path + " comes from both " +
                             dup->source.string() + " and " + std::next(dup)->source.string());
  // files_ is moved out rather than copied, so every file has to be added before this call.
  return std::move(files_);
}

}  // namespace embed
