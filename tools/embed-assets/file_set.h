#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace embed {

struct SourceFile {
  std::string request_path;  // "/" + path below its root, "/"-separated
  std::filesystem::path source;
};

// Collects the table's files: everything below each root, single files under a fixed
// request path, and an overlay folder under "/<prefix>/". Sorted by request path; a path
// given twice, or one that is not valid UTF-8, throws std::runtime_error.
class FileSet {
 public:
  void add_root(const std::filesystem::path& root, const std::string& prefix = "");
  void add_file(std::string request_path, const std::filesystem::path& source);
  std::vector<SourceFile> finish();

 private:
  std::vector<SourceFile> files_;
};

}  // namespace embed
