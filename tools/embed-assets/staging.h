#pragma once

#include <filesystem>
#include <vector>

#include "file_set.h"

namespace embed {

// Makes `dir` hold exactly the table's files at their request paths, so that tests can serve
// the same file set over plain HTTP. Files that are already identical are left alone.
void stage_files(const std::filesystem::path& dir, const std::vector<SourceFile>& files);

}  // namespace embed
