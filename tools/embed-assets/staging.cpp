/*
 * Mirrors the table's files into a folder at their request paths. A file is copied only when its
 * bytes differ from the staged copy. Afterwards, every file that is not in the table and every
 * folder left empty is deleted.
 */
#include "staging.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <vector>

namespace embed {

namespace fs = std::filesystem;

namespace {

// Returns false when b is missing, is not a regular file or differs in size; otherwise it compares
// the two files in 1 MiB chunks, and they match only if both streams end together.
bool same_content(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (!fs::is_regular_file(b, ec) || fs::file_size(a, ec) != fs::file_size(b, ec)) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
      return false;
  }
  return fa.eof() && fb.eof();
}

}  // namespace

void stage_files(const fs::path& dir, const std::vector<SourceFile>& files) {
  std::set<fs::path> wanted;
  for (const auto& f : files) {
    // The leading '/' is dropped because appending an absolute path to a std::filesystem::path
    // replaces the path, which would copy outside dir.
    const fs::path target = dir / f.request_path.substr(1);
    wanted.insert(target);
    if (same_content(f.source, target)) continue;
    fs::create_directories(target.parent_path());
    fs::copy_file(f.source, target, fs::copy_options::overwrite_existing);
  }
  // When there are no files, nothing has created dir, so it is made here and there is nothing to
  // prune.
  if (!fs::exists(dir)) {
    fs::create_directories(dir);
    return;
  }
  // Remove what the table no longer holds, then the folders that became empty (deepest
  // first, which the reverse of the pre-order walk gives).
  std::vector<fs::path> entries;
  for (const auto& item : fs::recursive_directory_iterator(dir)) entries.push_back(item.path());
  // Walking backwards removes a folder's files before the folder itself is tested for emptiness;
  // dir itself is never removed.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (fs::is_directory(*it)) {
      if (fs::is_empty(*it)) fs::remove(*it);
    } else if (!wanted.count(*it)) {
      fs::remove(*it);
    }
  }
}

}  // namespace embed
